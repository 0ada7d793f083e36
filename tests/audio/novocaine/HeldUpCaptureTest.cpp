// Sound the capture could not get in time, on a private sound server: the program held up (a
// child stopped with SIGSTOP for 3 s, as a swapping or starved small board is) and the microphone
// suspended by the server for 10 s. The recording must keep step with the session all the same.
//
// The session's time line is the room's: a null sink whose monitor, remapped, is the default
// source. The server's own recorder reads the sink's monitor itself, which nothing suspends, so
// its frames count the room's time. What the capture delivered is compared with it in frames,
// before and after the event: the difference between the two counts may wobble by how late
// either reader is at a given moment, but sound lost shifts it for good. No wall-clock time is
// measured.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include "platform/audio/AudioSessionPlatform.h"
#include "support/ChildProgram.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

using namespace enginetest;
namespace pa = platform::audio;

namespace {


constexpr const char* kChildVariable = "TESSIVON_HELD_UP_CAPTURE_CHILD";
using enginetest::kRate;
class HeldUpCaptureTest : public SoundServerFixture {
protected:
    void TearDown() override {
        if (engine) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
        }
        SoundServerFixture::TearDown();
    }
    int pactl(const std::string& args) {
        return std::system(("pactl -s " + server.address() + " " + args + " >/dev/null").c_str());
    }

    // The child's part: monitors the parent's server and prints how many frames it has
    // received, every 50 ms, until its parent ends it.
    void runChild() {
        platform::Clock::reset();
        pa::AudioSessionPlatform::sharedInstance().installDevice(pa::PortAudioDevice::make("", ""));
        std::atomic<std::int64_t> frames{0};
        if (activate(true, false) != RozeAudioSession::audioSessionStatus_OK) {
            std::printf("not activated: %s\n", wrapper().errorMessage().value_or("").c_str());
            return;
        }
        engine->setInputBlock([&](float*, std::uint32_t n, std::uint32_t) { frames.fetch_add(n); });
        engine->play();
        for (int i = 0; i < 2400; ++i) {
            std::printf("frames %lld\n", static_cast<long long>(frames.load()));
            std::fflush(stdout);
            platform::dispatch::RunLoop::runFor(0.05);
        }
    }

    std::string why_;
};

} // namespace

// The microphone suspended by the server for 10 s: the recording holds silence in its place and
// keeps its length; the stretch is said, with about its length.
TEST_F(HeldUpCaptureTest, HeldUpCaptureOfASuspendedMicrophoneKeepsTheSessionsLength) {
    if (!installDeviceOnServer(&why_, kRoomThroughAMonitor))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address())) << why_;
    std::mutex m;
    std::vector<double> said;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(pa::kAudioSessionCaptureSoundMissingNotification), [&](const platform::Notification& n) {
            std::lock_guard lock(m);
            said.push_back(std::any_cast<double>(n.userInfo.at(std::string(pa::kAudioSessionCaptureSoundMissingSecondsKey))));
        });
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    std::atomic<std::int64_t> frames{0};
    engine->setInputBlock([&](float*, std::uint32_t n, std::uint32_t) { frames.fetch_add(n); });
    engine->play();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return frames.load() > 2 * kRate; }, 30));
    const auto captured = [&] { return frames.load(); };
    const double before = medianLead(captured, room);

    ASSERT_EQ(pactl("suspend-source room_mic 1"), 0);
    // Ten seconds of the room's own time pass while the microphone gives nothing.
    const std::int64_t suspendedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - suspendedAt >= 10 * kRate; }, 60));
    ASSERT_EQ(pactl("suspend-source room_mic 0"), 0);

    const double lost = leadLostAfterCatchingUp(captured, room, before);
    std::printf("Across a suspension of 10 s: the recording is %.3f s short of the session\n", lost);
    EXPECT_LT(std::abs(lost), kTolerance) << "the recording and the session drifted apart";
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] {
            std::lock_guard lock(m);
            return !said.empty();
        },
        10))
        << "the missing stretch was not said";
    std::lock_guard lock(m);
    EXPECT_NEAR(said.front(), 10.0, 1.0);
}

// The program held up for 3 s: the server keeps what the capture did not read, and the capture
// reads it late rather than losing it or passing over it by opening its stream again.
TEST_F(HeldUpCaptureTest, HeldUpCaptureOfAStoppedProgramLosesNothing) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    if (!installDeviceOnServer(&why_, kRoomThroughAMonitor))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address())) << why_;

    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = testsupport::makeTempDir("heldup");
    testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
        {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kChildVariable) + "=1", "PULSE_SERVER=" + server.address()},
        {},
        dir + "/out.txt",
        dir + "/err.txt"});
    ASSERT_GT(child.pid(), 0);
    const auto childFrames = [&]() -> std::int64_t {
        const std::string out = testsupport::ChildProgram::read(dir + "/out.txt");
        const std::size_t end = out.rfind('\n');
        if (end == std::string::npos || end == 0)
            return 0;
        const std::size_t start = out.rfind("frames ", end - 1);
        return start == std::string::npos ? 0 : std::atoll(out.c_str() + start + 7);
    };
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return childFrames() > 2 * kRate; }, 60))
        << testsupport::ChildProgram::read(dir + "/out.txt") << testsupport::ChildProgram::read(dir + "/err.txt");
    const double before = medianLead(childFrames, room);

    ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
    const std::int64_t stoppedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - stoppedAt >= 3 * kRate; }, 60));
    ASSERT_EQ(kill(child.pid(), SIGCONT), 0);

    const double lost = leadLostAfterCatchingUp(childFrames, room, before);
    std::printf("Across a hold-up of 3 s: the recording is %.3f s short of the session\n", lost);
    EXPECT_LT(std::abs(lost), kTolerance) << "the recording and the session drifted apart";
    child.killOutright();
    const std::string log = testsupport::ChildProgram::read(dir + "/err.txt");
    EXPECT_NE(log.find("The program was held up for"), std::string::npos) << "the hold-up was not said";
    EXPECT_EQ(log.find("the stream is opened again"), std::string::npos) << "the stream was opened again";
}
