// A capture on a private sound server that is late while its microphone delivers, as a program
// starved of its core on a loaded machine is: the capture's stream reads nothing for longer than
// a silent stream is given (made short here), and the server queues the microphone's sound for
// it meanwhile. Before the session is ended for a silent microphone, the server's account is
// asked: the sound still comes, so the program is late, not the microphone silent. The session
// goes on and the capture catches up with everything the server kept. The time is the room's
// own (RoomClock), in frames.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include "platform/audio/ServerCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace enginetest;
namespace pa = platform::audio;

namespace {

class LateCaptureTest : public SoundServerFixture {
protected:
    void TearDown() override {
        pa::ServerCapture::setLateForTesting(false);
        pa::PortAudioDevice::setStallReopenSeconds(pa::PortAudioDevice::kStallReopenSeconds);
        if (engine) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
        }
        // The watchdog is gone with the audio units: nothing runs what a test set any more.
        pa::PortAudioDevice::setBeforeLateQuestionForTesting(nullptr);
        lost_ = {};
        SoundServerFixture::TearDown();
    }
    std::atomic<std::int64_t> frames_{0};
    std::atomic<int> lostPosts_{0};
    platform::ObserverToken lost_;
    // The room running and the capture on the server beside it, a silent stream given 1 s past
    // the stall and the session's ends counted; before_ is then the capture's lead on the room.
    void captureTheRoom() {
        std::string why;
        ASSERT_TRUE(room_.start(&why, server.address())) << why;
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room_.frames() >= 2 * kRate; }, 30));
        pa::PortAudioDevice::setStallReopenSeconds(1.0);
        lost_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(pa::kAudioSessionMediaServicesWereLostNotification),
            [this](const platform::Notification&) { ++lostPosts_; });
        ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        engine->setInputBlock([this](float*, std::uint32_t n, std::uint32_t) { frames_ += n; });
        engine->play();
        ASSERT_TRUE(engine->playing());
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames_.load() >= 2 * kRate; }, 30));
        before_ = medianLead(captured(), room_);
    }
    std::function<std::int64_t()> captured() {
        return [this] { return frames_.load(); };
    }
    // The room's time, and the hook's progress (the watchdog's thread runs it, up to the end of
    // the test).
    RoomClock room_;
    double before_ = 0;
    std::atomic<bool> asked_{false};
    std::atomic<bool> caughtUp_{false};
};

} // namespace

TEST_F(LateCaptureTest, LateCaptureWhoseMicrophoneDeliversIsNotEndedAsASilentMicrophone) {
    std::string why;
    if (!installDeviceOnServer(&why, kRoomThroughAMonitor))
        GTEST_SKIP() << why;
    // A silent stream is ended after kStallSeconds and 1 s: 3 s late would end it.
    ASSERT_NO_FATAL_FAILURE(captureTheRoom());

    // Late for 6 s of the room's time: twice what a silent stream is given.
    pa::ServerCapture::setLateForTesting(true);
    const std::int64_t lateAt = room_.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room_.frames() - lateAt >= 6 * kRate; }, 60));
    pa::ServerCapture::setLateForTesting(false);
    const std::int64_t caughtFrom = frames_.load();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames_.load() >= caughtFrom + 8 * kRate; }, 60))
        << "the capture did not go on after it was late";
    const double lost = leadLostAfterCatchingUp(captured(), room_, before_);
    std::printf("After the capture was late for 6 s: the recording is %.3f s short of the room's time\n", lost);

    EXPECT_EQ(lostPosts_.load(), 0) << "the session was ended as if its microphone were silent";
    EXPECT_LT(std::abs(lost), kTolerance) << "sound the server kept for the late capture was passed over";
}

// The capture, late while its microphone delivers, catches up at the very moment the watchdog asks
// the server about it: by the server's answer nothing waits for the capture any more, but it is
// no silent microphone either, for its periods came meanwhile. The session goes on. (The watchdog
// judged by how long it had been quiet before it asked, and ended the session.)
TEST_F(LateCaptureTest, LateCaptureThatCatchesUpWhileTheServerIsAskedIsNotEndedAsASilentMicrophone) {
    std::string why;
    if (!installDeviceOnServer(&why, kRoomThroughAMonitor))
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(captureTheRoom());

    // On the watchdog's first question the capture is let go, and the question waits until it
    // has read what the server kept for it (the lead back where it was).
    pa::PortAudioDevice::setBeforeLateQuestionForTesting([this] {
        if (asked_.exchange(true))
            return;
        pa::ServerCapture::setLateForTesting(false);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            const double lead = static_cast<double>(frames_.load() - room_.frames()) / kRate;
            if (lead >= before_ - 0.1) {
                caughtUp_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    pa::ServerCapture::setLateForTesting(true);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return asked_.load(); }, 60))
        << "the watchdog never asked the server about the quiet capture";
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return caughtUp_.load(); }, 90))
        << "the capture did not catch up once let go";
    const std::int64_t caughtFrom = frames_.load();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames_.load() >= caughtFrom + 4 * kRate; }, 60))
        << "the capture did not go on after it caught up";

    EXPECT_EQ(lostPosts_.load(), 0) << "the session was ended as if its microphone were silent";
}
