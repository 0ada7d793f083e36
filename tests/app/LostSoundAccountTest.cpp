// The one account of a session's lost sound, on a private sound server with a tone playing in
// the room the microphone hears: the program (this test program run again as a child, headless)
// is held up past what the server keeps for it, or its analysis is made slow, and the recording
// must still keep every block the server gave, with silence only where the server lost sound;
// every loss is said once, with its cause, and what the analysis passed over is said as not
// analysed. Lengths are compared in frames, as the program counted what its input gave and as
// the recording holds them; no wall-clock time is measured.

#include "LaunchSupport.h"
#include "audio/RozeManager.h"
#include "platform/Dispatch.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/ServerCapture.h"
#include "platform/media/MediaReader.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_LOST_SOUND_CHILD";
constexpr const char* kDataVariable = "TESSIVON_LOST_SOUND_DATA";
constexpr const char* kDepthVariable = "TESSIVON_LOST_SOUND_DEPTH";         // seconds the server holds
constexpr const char* kDelayVariable = "TESSIVON_LOST_SOUND_DELAY";         // analysis seconds a block
constexpr const char* kStopVariable = "TESSIVON_LOST_SOUND_STOP";           // session seconds to stop at
constexpr double kMonitoringRate = 48000.0;
constexpr double kRecordingRate = 16000.0;
// Session seconds before the event (the hold-up, the slow analysis).
constexpr double kBeforeTheEvent = 3.0;

// The room heard through a monitor, a tone playing in it: silence in the recording is then
// silence the program put there.
constexpr const char* kToneInTheRoom =
    "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
    "load-module module-remap-source master=room.monitor source_name=room_mic\n"
    "set-default-sink room\n"
    "set-default-source room_mic\n"
    "load-module module-sine sink=room frequency=440\n";

double environmentSeconds(const char* name, double otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : otherwise;
}

// The child's job: says on stdout how far the session has heard, makes the analysis slow once
// it has heard kBeforeTheEvent seconds (when asked), and stops the session once it has heard
// `stopAt` seconds. At the end it says how many frames the input gave.
class WatchTheSession : public app::MainJob {
public:
    WatchTheSession(double analysisDelay, double stopAt) : delay_(analysisDelay), stopAt_(stopAt) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        stop_ = context.stop;
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK)
            look();
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        // The slow analysis ends with the session: the stop need not wait for it.
        if (auto engine = session::AudioModel::sharedInstance().roze())
            engine->setAnalysisDelayForTesting(0);
        inner_->finalise([done = std::move(done)](Summary s) {
            if (auto engine = session::AudioModel::sharedInstance().roze())
                std::printf("delivered %llu\n", static_cast<unsigned long long>(engine->liveFramesDelivered()));
            done(std::move(s));
        });
    }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    void look() {
        platform::dispatch::afterMain(0.1, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto engine = session::AudioModel::sharedInstance().roze();
            if (!engine)
                return;
            const double heard = double(engine->liveFramesDelivered()) / kMonitoringRate;
            std::printf("heard %.2f\n", heard);
            std::fflush(stdout);
            if (delay_ > 0 && !slowed_ && heard >= kBeforeTheEvent) {
                slowed_ = true;
                engine->setAnalysisDelayForTesting(delay_);
            }
            if (heard >= stopAt_ && stop_) {
                stop_();
                return;
            }
            look();
        });
    }

    double delay_, stopAt_;
    bool slowed_ = false;
    std::function<void()> stop_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void runChild() {
    if (const double depth = environmentSeconds(kDepthVariable, 0); depth > 0)
        platform::audio::ServerCapture::setHeldSeconds(depth);
    {
        std::string error;
        auto device = platform::audio::PortAudioDevice::make("", "", &error);
        if (!error.empty() || device->inputPorts().empty() || device->inputPorts().front().UID.rfind("server:", 0) != 0) {
            std::printf("skip: PortAudio cannot reach the server: %s\n", error.c_str());
            return;
        }
    }
    auto job = std::make_unique<WatchTheSession>(environmentSeconds(kDelayVariable, 0),
                                                 environmentSeconds(kStopVariable, 20));
    const auto run =
        launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir", std::getenv(kDataVariable)});
    std::printf("%s\nexit status: %d\n", run.out.c_str(), run.status);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", run.err.c_str());
}

// What a session left: its recording's frames and the silence in them, the frames its input
// gave, and its summary's note.
struct Outcome {
    std::string text, note, recording;
    std::int64_t recordedFrames = -1, silentFrames = 0;
    double delivered = 0; // frames at the monitoring rate
};

Outcome outcomeOf(const std::string& printed) {
    Outcome o;
    o.text = printed;
    o.note = launch_test::field(printed, "note");
    o.recording = launch_test::field(printed, "recording");
    if (const auto at = printed.rfind("delivered "); at != std::string::npos)
        o.delivered = std::atof(printed.c_str() + at + 10);
    auto opened = platform::media::MediaReader::open(o.recording);
    if (!opened)
        return o;
    o.recordedFrames = opened.reader->lengthFrames();
    // Silence: runs of 64 samples or more that are (all but) zero; the tone has none.
    std::vector<float> block(4096);
    std::int64_t run = 0;
    for (;;) {
        const std::int64_t n = opened.reader->read(block.data(), static_cast<std::int64_t>(block.size()));
        if (n <= 0)
            break;
        for (std::int64_t i = 0; i < n; ++i) {
            if (std::abs(block[std::size_t(i)]) > 1e-4f) {
                run = 0;
            } else if (++run == 64) {
                o.silentFrames += 64;
            } else if (run > 64) {
                ++o.silentFrames;
            }
        }
    }
    return o;
}

// The "Sound missing: X s (...)" part of a note: its total, and the number of its entries.
double saidMissing(const std::string& note) {
    const auto at = note.find("Sound missing: ");
    return at == std::string::npos ? 0.0 : std::atof(note.c_str() + at + 15);
}
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class LostSoundOnAServer : public ::testing::Test {
protected:
    // Runs this test again as a child on the private server; `during(child)` acts while the
    // child's session runs. Empty when there is no server here.
    std::string runSession(const std::vector<std::string>& environment,
                           const std::function<void(testsupport::ChildProgram&)>& during) {
        std::string why;
        if (!server_.start(&why, kToneInTheRoom)) {
            skip_ = "no PulseAudio here: " + why;
            return {};
        }
        const std::string dir = testsupport::makeTempDir("lost-sound");
        std::string self(4096, '\0');
        self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::vector<std::string> env = {std::string(kChildVariable) + "=1", "PULSE_SERVER=" + server_.address(),
                                        std::string(kDataVariable) + "=" + testsupport::makeTempDir("data")};
        env.insert(env.end(), environment.begin(), environment.end());
        testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
            {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            env,
            {},
            dir + "/out.txt",
            dir + "/err.txt"});
        if (child.pid() <= 0)
            return {};
        during(child);
        child.waitForExit();
        const std::string out = testsupport::ChildProgram::read(dir + "/out.txt");
        if (const auto skip = out.find("skip: "); skip != std::string::npos)
            skip_ = out.substr(skip);
        return out + "\nstderr:\n" + testsupport::ChildProgram::read(dir + "/err.txt");
    }
    // The child's latest "heard" seconds.
    static double heard(const std::string& out) {
        const auto at = out.rfind("heard ");
        return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 6);
    }

    testsupport::PulseAudioServer server_;
    std::string skip_;
};

} // namespace

// Held up 45 s while the server kept 20 s, the program placed and said the gap, and then its
// catch-up overflowed the engine queue: 14.6 s more were dropped from the recording and blamed
// on the machine. Here the server keeps 2 s and the program is held up about 25 s while its
// analysis runs at about the block rate (it cannot catch up by itself): the recording lasts as
// long as the session to within a block, the silence in it is only what the server lost, and
// that loss is said once, with its cause.
TEST_F(LostSoundOnAServer, CatchUpAfterALongHoldUpKeepsEveryBlockAndSaysTheLossOnce) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    constexpr double kDepth = 2.0;
    constexpr double kHeldUp = 25.0;
    const std::string printed = runSession(
        {std::string(kDepthVariable) + "=" + std::to_string(kDepth), std::string(kDelayVariable) + "=0.015",
         std::string(kStopVariable) + "=" + std::to_string(kBeforeTheEvent + kHeldUp + 8.0)},
        [&](testsupport::ChildProgram& child) {
            // Held once the session has heard a while (and its analysis is slow).
            child.waitUntil([&] { return heard(child.out()) >= kBeforeTheEvent + 1.0; });
            ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
            std::this_thread::sleep_for(std::chrono::duration<double>(kHeldUp));
            ASSERT_EQ(kill(child.pid(), SIGCONT), 0);
        });
    if (!skip_.empty())
        GTEST_SKIP() << skip_;
    const Outcome o = outcomeOf(printed.substr(0, printed.find("\nstderr:\n")));
    ASSERT_GE(o.recordedFrames, 0) << printed;
    ASSERT_GT(o.delivered, 0) << printed;
    const double said = saidMissing(o.note);
    const double silence = double(o.silentFrames) / kRecordingRate;
    std::printf("Held up %.0f s (the server keeping %.0f s): the input gave %.2f s, the recording holds %.2f s; "
                "%.2f s of silence in it, %.2f s said missing\n  note: %s\n",
                kHeldUp, kDepth, o.delivered / kMonitoringRate, double(o.recordedFrames) / kRecordingRate, silence,
                said, o.note.c_str());
    // Every block the input gave is in the recording, to within a block.
    EXPECT_NEAR(double(o.recordedFrames), o.delivered * kRecordingRate / kMonitoringRate, 1024.0) << printed;
    // The silence is only what the server lost, and that is what is said, once, with its cause.
    EXPECT_GT(said, kHeldUp - kDepth - 5.0) << o.note;
    EXPECT_LT(said, kHeldUp + 1.0) << o.note;
    EXPECT_NEAR(said, silence, 0.3) << o.note;
    EXPECT_EQ(occurrences(o.note, "Sound missing: "), 1u) << o.note;
    EXPECT_EQ(occurrences(o.note, " s at "), 1u) << "more than one loss said\n" << o.note;
    EXPECT_EQ(occurrences(o.note, std::string(platform::audio::lostSoundCauseWords(
                                      platform::audio::LostSoundCause::HeldUp))),
              1u)
        << o.note;
    EXPECT_EQ(o.text.find("dropped:"), std::string::npos) << "a count beside the account\n" << o.text;
}

// The analysis made slow (a block takes about ten times its interval to analyse) for the rest of a
// session: the engine queue fell behind, the ring filled and whole slices were dropped before
// the recording, counted only on the headless end line. The recording keeps every block the
// server gave; nothing is said missing; what the analysis passed over is said as not analysed,
// in the note (the window's end line and the headless one) and in the stored summary.
class MachineCannotKeepUp : public LostSoundOnAServer {};

TEST_F(MachineCannotKeepUp, TheAnalysisBehindKeepsEveryBlockAndSaysWhatWasNotAnalysed) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    // Long enough to be kept.
    constexpr double kSession = 36.0;
    const std::string printed =
        runSession({std::string(kDelayVariable) + "=0.2", std::string(kStopVariable) + "=" + std::to_string(kSession)},
                   [](testsupport::ChildProgram&) {});
    if (!skip_.empty())
        GTEST_SKIP() << skip_;
    const Outcome o = outcomeOf(printed.substr(0, printed.find("\nstderr:\n")));
    ASSERT_GE(o.recordedFrames, 0) << printed;
    std::printf("The analysis slow: the input gave %.2f s, the recording holds %.2f s, %.2f s of silence\n  note: %s\n",
                o.delivered / kMonitoringRate, double(o.recordedFrames) / kRecordingRate,
                double(o.silentFrames) / kRecordingRate, o.note.c_str());
    EXPECT_GE(o.delivered / kMonitoringRate, kSession - 1.0) << printed;
    EXPECT_NEAR(double(o.recordedFrames), o.delivered * kRecordingRate / kMonitoringRate, 1024.0) << printed;
    EXPECT_LT(double(o.silentFrames) / kRecordingRate, 0.2) << "silence where nothing was lost";
    EXPECT_EQ(o.note.find("Sound missing"), std::string::npos) << o.note;
    const auto at = o.note.find("Not analysed: ");
    ASSERT_NE(at, std::string::npos) << o.note;
    EXPECT_GT(std::atof(o.note.c_str() + at + 14), 10.0) << o.note;
    EXPECT_NE(o.note.find("the analysis fell behind"), std::string::npos) << o.note;
    EXPECT_EQ(o.text.find("dropped:"), std::string::npos) << "a count beside the account\n" << o.text;
}

// The microphone suspended by the sound server for a few seconds of a session: the stretch is
// recorded as silence at its place and said in the end line with its own cause, in the owner's
// words (not as the program held up), as long as the silence recorded.
TEST_F(LostSoundOnAServer, ASuspendedMicrophoneIsSaidWithItsOwnCauseInTheEndLine) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    constexpr double kSuspended = 4.0;
    const std::string printed = runSession(
        // Long enough to be kept: the end line of a session too short to keep has no recording.
        {std::string(kStopVariable) + "=" + std::to_string(kBeforeTheEvent + kSuspended + 30.0)},
        [&](testsupport::ChildProgram& child) {
            child.waitUntil([&] { return heard(child.out()) >= kBeforeTheEvent; });
            const std::string pactl = "pactl -s " + server_.address() + " suspend-source room_mic ";
            ASSERT_EQ(std::system((pactl + "1 >/dev/null").c_str()), 0);
            // The suspension lasts at least this long, however busy the machine.
            std::this_thread::sleep_for(std::chrono::duration<double>(kSuspended));
            ASSERT_EQ(std::system((pactl + "0 >/dev/null").c_str()), 0);
        });
    if (!skip_.empty())
        GTEST_SKIP() << skip_;
    const Outcome o = outcomeOf(printed.substr(0, printed.find("\nstderr:\n")));
    ASSERT_GE(o.recordedFrames, 0) << printed;
    const double said = saidMissing(o.note);
    const double silence = double(o.silentFrames) / kRecordingRate;
    std::printf("Suspended %.0f s: %.2f s of silence in the recording, %.2f s said missing\n  note: %s\n", kSuspended,
                silence, said, o.note.c_str());
    const std::string suspended(platform::audio::lostSoundCauseWords(platform::audio::LostSoundCause::Suspended));
    const std::string heldUp(platform::audio::lostSoundCauseWords(platform::audio::LostSoundCause::HeldUp));
    EXPECT_EQ(occurrences(o.note, suspended), 1u) << "the cause is not said in the end line\n" << o.note;
    EXPECT_EQ(o.note.find(heldUp), std::string::npos) << o.note;
    EXPECT_GT(said, kSuspended - 0.5) << o.note;
    EXPECT_NEAR(said, silence, 0.3) << o.note;
}
