// Sound the capture could not get in time, on a private sound server: the program held up (a
// child stopped with SIGSTOP for 3 s, as a swapping or starved small board is; or for longer than
// the server holds sound for it) and the microphone suspended by the server for 10 s. The
// recording must keep step with the session all the same.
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
#include "platform/audio/ServerCapture.h"
#include "support/ChildProgram.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace enginetest;
namespace pa = platform::audio;

namespace {


constexpr const char* kChildVariable = "TESSIVON_HELD_UP_CAPTURE_CHILD";
// The seconds the server holds sound for the child's capture, when the test makes it small.
constexpr const char* kDepthVariable = "TESSIVON_HELD_UP_CAPTURE_DEPTH";
using enginetest::kRate;

// The room heard through a monitor, with a tone playing in it: silence in the recording is
// then silence the capture put there.
const std::string kToneInTheRoom =
    std::string(kRoomThroughAMonitor) + "load-module module-sine sink=room frequency=440\n";

double environmentSeconds(const char* name, double otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : otherwise;
}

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

    // The child's part: monitors the parent's server and prints, every 50 ms, how many frames
    // it has received and how many of them were silence (runs of 32 zero samples or more; the
    // room's tone has none), and each stretch of sound the device says is missing, until its
    // parent ends it.
    void runChild() {
        platform::Clock::reset();
        if (const double depth = environmentSeconds(kDepthVariable, 0); depth > 0)
            pa::ServerCapture::setHeldSeconds(depth);
        pa::AudioSessionPlatform::sharedInstance().installDevice(pa::PortAudioDevice::make("", ""));
        std::atomic<std::int64_t> frames{0}, silent{0};
        std::int64_t zeroRun = 0; // the input thread's
        std::mutex m;
        std::vector<double> said;
        const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(pa::kAudioSessionCaptureSoundMissingNotification), [&](const platform::Notification& n) {
                std::lock_guard lock(m);
                said.push_back(
                    std::any_cast<double>(n.userInfo.at(std::string(pa::kAudioSessionCaptureSoundMissingSecondsKey))));
            });
        if (activate(true, false) != RozeAudioSession::audioSessionStatus_OK) {
            std::printf("not activated: %s\n", wrapper().errorMessage().value_or("").c_str());
            return;
        }
        engine->setInputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
            for (std::uint32_t i = 0; i < n; ++i) {
                if (data[i * channels] != 0.0f) {
                    zeroRun = 0;
                } else if (++zeroRun == 32) {
                    silent.fetch_add(32);
                } else if (zeroRun > 32) {
                    silent.fetch_add(1);
                }
            }
            frames.fetch_add(n);
        });
        engine->play();
        for (int i = 0; i < 4800; ++i) {
            {
                std::lock_guard lock(m);
                for (const double seconds : said)
                    std::printf("missing %.4f\n", seconds);
                said.clear();
            }
            std::printf("frames %lld silent %lld\n", static_cast<long long>(frames.load()),
                        static_cast<long long>(silent.load()));
            std::fflush(stdout);
            platform::dispatch::RunLoop::runFor(0.05);
        }
    }

    // Starts this test's own program as the child, on the private server, the server holding
    // `depth` seconds of sound for its capture (0: as it would).
    std::unique_ptr<testsupport::ChildProgram> startChild(double depth) {
        std::string self(4096, '\0');
        self.resize(
            static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        childDir_ = testsupport::makeTempDir("heldup");
        std::vector<std::string> environment = {std::string(kChildVariable) + "=1",
                                                "PULSE_SERVER=" + server.address()};
        if (depth > 0)
            environment.push_back(std::string(kDepthVariable) + "=" + std::to_string(depth));
        return std::make_unique<testsupport::ChildProgram>(testsupport::ChildProgram::Launch{
            {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            environment,
            {},
            childDir_ + "/out.txt",
            childDir_ + "/err.txt"});
    }
    std::string childOutput() const { return testsupport::ChildProgram::read(childDir_ + "/out.txt"); }
    std::string childLog() const { return testsupport::ChildProgram::read(childDir_ + "/err.txt"); }
    // The child's last count of `what` ("frames" or "silent"), 0 before its first line.
    std::int64_t childCount(const std::string& what) const {
        const std::string out = childOutput();
        const std::size_t end = out.rfind('\n');
        if (end == std::string::npos || end == 0)
            return 0;
        const std::size_t line = out.rfind("frames ", end - 1);
        if (line == std::string::npos)
            return 0;
        const std::size_t at = out.find(what + " ", line);
        return at == std::string::npos || at > end ? 0 : std::atoll(out.c_str() + at + what.size() + 1);
    }
    // The seconds the child was told were missing, in all.
    double childSaidMissing() const {
        const std::string out = childOutput();
        double total = 0;
        for (std::size_t at = out.find("missing "); at != std::string::npos; at = out.find("missing ", at + 1))
            total += std::atof(out.c_str() + at + 8);
        return total;
    }

    std::string why_;
    std::string childDir_;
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

    // The suspension begins and ends somewhere inside each command, which a busy machine may
    // take a while to run: the room's time is read on both sides of each.
    const std::int64_t beforeSuspending = room.frames();
    ASSERT_EQ(pactl("suspend-source room_mic 1"), 0);
    // Ten seconds of the room's own time pass while the microphone gives nothing.
    const std::int64_t suspendedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - suspendedAt >= 10 * kRate; }, 60));
    const std::int64_t beforeResuming = room.frames();
    ASSERT_EQ(pactl("suspend-source room_mic 0"), 0);
    const std::int64_t resumedAt = room.frames();
    const double shortest = static_cast<double>(beforeResuming - suspendedAt) / kRate;
    const double longest = static_cast<double>(resumedAt - beforeSuspending) / kRate;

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
    EXPECT_GT(said.front(), shortest - 1.0) << "the suspension lasted at least " << shortest << " s";
    EXPECT_LT(said.front(), longest + 1.0) << "the suspension lasted at most " << longest << " s";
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

    const auto child = startChild(0);
    ASSERT_GT(child->pid(), 0);
    const auto childFrames = [&] { return childCount("frames"); };
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return childFrames() > 2 * kRate; }, 60))
        << childOutput() << childLog();
    const double before = medianLead(childFrames, room);

    ASSERT_EQ(kill(child->pid(), SIGSTOP), 0);
    const std::int64_t stoppedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - stoppedAt >= 3 * kRate; }, 60));
    ASSERT_EQ(kill(child->pid(), SIGCONT), 0);

    const double lost = leadLostAfterCatchingUp(childFrames, room, before);
    std::printf("Across a hold-up of 3 s: the recording is %.3f s short of the session\n", lost);
    EXPECT_LT(std::abs(lost), kTolerance) << "the recording and the session drifted apart";
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return childLog().find("the sound server kept its sound") != std::string::npos; }, 20))
        << "the catching up was not said: " << childLog();
    child->killOutright();
    const std::string log = childLog();
    EXPECT_NE(log.find("The program was held up for"), std::string::npos) << "the hold-up was not said";
    EXPECT_EQ(log.find("the stream is opened again"), std::string::npos) << "the stream was opened again";
    EXPECT_EQ(childSaidMissing(), 0.0) << "sound was said missing though the server kept it";
}

// The program held up longer than the server holds sound for its capture: the server drops the
// newest sound, saying nothing of it but its account of the stream. The recording keeps the
// session's length all the same, counted in frames against the room's, with silence where the
// sound is missing, and the missing stretch is said, as long as that silence.
//
// The server's depth is made small here (2 s, the program held up 6 s). To see what a server's
// own depth does, run this test alone with TESSIVON_HELD_UP_CAPTURE_SECONDS=45 and
// TESSIVON_HELD_UP_CAPTURE_DEPTH=0 in its environment.
TEST_F(HeldUpCaptureTest, HeldUpPastWhatTheServerHoldsKeepsTheSessionsLengthAndSaysTheGap) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    const double depth = environmentSeconds(kDepthVariable, 2.0);
    const double heldUp = environmentSeconds("TESSIVON_HELD_UP_CAPTURE_SECONDS", 6.0);
    if (!installDeviceOnServer(&why_, kToneInTheRoom))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address())) << why_;
    const auto child = startChild(depth);
    ASSERT_GT(child->pid(), 0);
    const auto childFrames = [&] { return childCount("frames"); };
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return childFrames() > 2 * kRate; }, 60))
        << childOutput() << childLog();
    const double before = medianLead(childFrames, room);
    const std::int64_t silentBefore = childCount("silent");

    ASSERT_EQ(kill(child->pid(), SIGSTOP), 0);
    const std::int64_t stoppedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return static_cast<double>(room.frames() - stoppedAt) >= heldUp * kRate; }, 3 * heldUp + 30));
    ASSERT_EQ(kill(child->pid(), SIGCONT), 0);

    const double lost = leadLostAfterCatchingUp(childFrames, room, before);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return childSaidMissing() > 0; }, 20))
        << "the missing stretch was not said";
    // A last word may follow the first.
    platform::dispatch::RunLoop::runFor(1.0);
    const double silence = static_cast<double>(childCount("silent") - silentBefore) / kRate;
    const double said = childSaidMissing();
    child->killOutright();
    const std::string log = childLog();
    std::printf("Across a hold-up of %.1f s, the server holding %.1f s: the recording is %.3f s short of the session; "
                "%.3f s of silence in it, %.3f s said missing\n",
                heldUp, depth > 0 ? depth : pa::ServerCapture::kHeldSeconds, lost, silence, said);
    EXPECT_LT(std::abs(lost), kTolerance) << "the recording and the session drifted apart";
    EXPECT_GT(silence, 0.5) << "no silence where the server dropped the sound";
    EXPECT_NEAR(said, silence, 0.1) << "what was said missing is not the silence recorded";
    for (std::size_t at = log.find("held up"); at != std::string::npos; at = log.find("held up", at + 1)) {
        const std::size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::size_t end = log.find('\n', at);
        std::printf("  %s\n", log.substr(start, end - start).c_str());
        at = end == std::string::npos ? log.size() : end;
    }
    EXPECT_NE(log.find("longer than the sound server keeps sound"), std::string::npos) << "the loss was not logged";
    EXPECT_EQ(log.find("the sound server kept its sound"), std::string::npos) << "the log claims nothing was lost";
}
