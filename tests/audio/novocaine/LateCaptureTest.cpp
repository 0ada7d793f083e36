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
#include <cstdio>
#include <string>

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
        lost_ = {};
        SoundServerFixture::TearDown();
    }
    std::atomic<std::int64_t> frames_{0};
    std::atomic<int> lostPosts_{0};
    platform::ObserverToken lost_;
};

} // namespace

TEST_F(LateCaptureTest, LateCaptureWhoseMicrophoneDeliversIsNotEndedAsASilentMicrophone) {
    std::string why;
    if (!installDeviceOnServer(&why, kRoomThroughAMonitor))
        GTEST_SKIP() << why;
    RoomClock room;
    ASSERT_TRUE(room.start(&why, server.address())) << why;
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() >= 2 * kRate; }, 30));
    // A silent stream is ended after kStallSeconds and this: 1 s, so 3 s late would end it.
    pa::PortAudioDevice::setStallReopenSeconds(1.0);
    lost_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(pa::kAudioSessionMediaServicesWereLostNotification),
        [this](const platform::Notification&) { ++lostPosts_; });

    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    engine->setInputBlock([this](float*, std::uint32_t n, std::uint32_t) { frames_ += n; });
    engine->play();
    ASSERT_TRUE(engine->playing());
    const std::function<std::int64_t()> captured = [this] { return frames_.load(); };
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames_.load() >= 2 * kRate; }, 30));
    const double before = medianLead(captured, room);

    // Late for 6 s of the room's time: twice what a silent stream is given.
    pa::ServerCapture::setLateForTesting(true);
    const std::int64_t lateAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - lateAt >= 6 * kRate; }, 60));
    pa::ServerCapture::setLateForTesting(false);
    const std::int64_t caughtFrom = frames_.load();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames_.load() >= caughtFrom + 8 * kRate; }, 60))
        << "the capture did not go on after it was late";
    const double lost = leadLostAfterCatchingUp(captured, room, before);
    std::printf("After the capture was late for 6 s: the recording is %.3f s short of the room's time\n", lost);

    EXPECT_EQ(lostPosts_.load(), 0) << "the session was ended as if its microphone were silent";
    EXPECT_LT(std::abs(lost), kTolerance) << "sound the server kept for the late capture was passed over";
}
