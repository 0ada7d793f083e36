// The packets handed over on a thread that waits for their work anyway (the thread that reads a
// recording driving the clock) or that has nothing else to do (a live capture's feeder): that
// thread does the work itself while the packet queue is idle, as the queue, rather than wake the
// queue's thread. A finalisation that holds the model's finalisation lock (and may wait for that
// thread) never holds it up: the packets then wait on the queue, in order. Any other thread
// leaves the work to the queue.

#include "ModelTestSupport.h"
#include "MonitoringFixture.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "session/AudioModel_notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace session {
std::mutex& finalisationToken();
}

using namespace model_test;

namespace {

// A graph point's three blocks (the last closes it) and a hill after them, from `t` on.
std::vector<std::pair<std::shared_ptr<audio::RozeSamplePacket>, bool>> pointAndHill(double t) {
    std::vector<std::pair<std::shared_ptr<audio::RozeSamplePacket>, bool>> out;
    for (int i = 1; i <= 3; ++i) {
        auto p = makePacket(t + 0.0213 * i, 0.0213);
        p->setMagMeanOfFrequencyBinsAccumulationInterval(static_cast<float>(0.0213 * i));
        out.emplace_back(p, false);
    }
    auto bark = makePacket(t + 0.064, 0.0213);
    audio::RozeHillPeaks hill;
    hill.numberOfPeaks = 1.0f;
    hill.peakData.resize(1);
    bark->setTfrHillPeaks(hill);
    bark->setTfrHillTotalDuration(0.25);
    out.emplace_back(bark, true);
    return out;
}

// The kinds of thread that hand the packets over.
enum class HandingThread { DrivesTheClock, PassesWorkOn, Other };

struct HandOverCase {
    const char* name;
    HandingThread thread;
    bool worksHere; // the packets are worked on the handing thread while the queue is idle
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
    *os << c.name;
}

class PacketHandOverTest : public MonitoringTest, public ::testing::WithParamInterface<HandOverCase> {};

} // namespace

TEST_P(PacketHandOverTest, PacketsAreWorkedOnTheHandingThreadOnlyWhereItWaitsOrIdlesAndNeverPastAFinalisationsLock) {
    const HandOverCase c = GetParam();
    start();
    // Hills reach the bark marks on the thread that worked them.
    std::mutex seenM;
    std::vector<std::thread::id> hillThreads;
    platform::ObserverToken marks(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(session::kAudioNotificationMonitorTargettedData), [&](const platform::Notification&) {
            std::lock_guard lock(seenM);
            hillThreads.push_back(std::this_thread::get_id());
        }));
    const auto hillsSeen = [&] {
        std::lock_guard lock(seenM);
        return hillThreads;
    };

    // The reading thread takes the clock from the manual one, as a recording read at real speed.
    platform::Clock::setManual(false);
    std::mutex stepM;
    std::condition_variable stepCv;
    int step = 0; // the test's: 1 hand over the first point, 3 the second, 5 end
    int done = 0; // the reader's: 2 after the first point, 4 after the second
    double plottedAtOnce = -1;
    std::thread::id reader;
    std::thread thread([&] {
        reader = std::this_thread::get_id();
        const bool drives = c.thread == HandingThread::DrivesTheClock && platform::Clock::beginDriving();
        if (c.thread == HandingThread::PassesWorkOn)
            platform::dispatch::markThreadPassesWorkOn();
        const auto waitFor = [&](int s) {
            std::unique_lock lock(stepM);
            stepCv.wait(lock, [&] { return step >= s; });
        };
        const auto tell = [&](int d) {
            {
                std::lock_guard lock(stepM);
                done = d;
            }
            stepCv.notify_all();
        };
        waitFor(1);
        for (auto& [packet, hill] : pointAndHill(0.0))
            hill ? model().packetForAudioHill(packet) : model().packetForAudioNode(packet);
        plottedAtOnce = model().timeIntoRecording();
        tell(2);
        waitFor(3);
        for (auto& [packet, hill] : pointAndHill(0.0853))
            hill ? model().packetForAudioHill(packet) : model().packetForAudioNode(packet);
        tell(4);
        waitFor(5);
        if (drives)
            platform::Clock::endDriving();
    });
    const auto go = [&](int s, int until) {
        {
            std::lock_guard lock(stepM);
            step = s;
        }
        stepCv.notify_all();
        std::unique_lock lock(stepM);
        // A bound only against a reader that never comes back (the fault this test looks for).
        return stepCv.wait_for(lock, std::chrono::seconds(60), [&] { return done >= until; });
    };

    ASSERT_TRUE(go(1, 2));
    if (c.worksHere) {
        EXPECT_DOUBLE_EQ(plottedAtOnce, 0.0 + 0.0213 * 3) << "the point was plotted before the hand-over returned";
    } else {
        model().backgroundQueue()->sync([] {});
    }
    ASSERT_EQ(hillsSeen().size(), 1u);
    if (c.worksHere) {
        EXPECT_EQ(hillsSeen()[0], reader) << "the hill was worked on the handing thread";
    } else {
        EXPECT_NE(hillsSeen()[0], reader) << "the hill was left to the queue";
    }

    bool readerCameBack = false;
    {
        // A finalisation holds the lock: the reader hands the packets on and goes on reading.
        std::lock_guard token(session::finalisationToken());
        readerCameBack = go(3, 4);
        EXPECT_DOUBLE_EQ(model().timeIntoRecording(), 0.0 + 0.0213 * 3) << "nothing is plotted past the lock";
    }
    go(5, 4);
    thread.join();
    ASSERT_TRUE(readerCameBack) << "the handing thread waited for the finalisation's lock";
    model().backgroundQueue()->sync([] {});
    EXPECT_DOUBLE_EQ(model().timeIntoRecording(), 0.0853 + 0.0213 * 3) << "the waiting packets were plotted once it was free";
    ASSERT_EQ(hillsSeen().size(), 2u);
    EXPECT_NE(hillsSeen()[1], reader) << "the packets behind the lock went to the queue";
    EXPECT_EQ(model().audioNodeThreadQueueCount(), 0);
    EXPECT_EQ(model().audioHillThreadQueueCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, PacketHandOverTest,
                         ::testing::Values(HandOverCase{"DrivesTheClock", HandingThread::DrivesTheClock, true},
                                           HandOverCase{"PassesWorkOn", HandingThread::PassesWorkOn, true},
                                           HandOverCase{"Other", HandingThread::Other, false}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });
