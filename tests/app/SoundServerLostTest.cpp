// A headless session on a private sound server whose sound goes away under it: the server
// killed, the server killed and started again once the loss was seen, and a microphone that
// stays silent past the limit while the server still answers. The program says in the owner's
// words what ended the session, keeps what was recorded with its companion files, and fails as
// for the other early ends. Each session runs in a child process (this test program run again
// with the one test): the loss leaves the audio session behind it, which must not reach the
// other tests.

#include "LaunchSupport.h"
#include "platform/Dispatch.h"
#include "platform/audio/PortAudioDevice.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_SOUND_SERVER_LOST_CHILD";
constexpr const char* kDataVariable = "TESSIVON_SOUND_SERVER_LOST_DATA";
// Recorded seconds before the sound goes: enough to keep the session.
constexpr double kRecordedBeforeTheLoss = 36.0;
// The silent capture's limit in the child: the session need not wait a minute for its end.
constexpr double kShortStallLimit = 3.0;

enum class Loss { ServerKilled, ServerKilledAndBack, MicrophoneSilent };

// The room whose microphone is the speaker's monitor: suspending the speaker silences it while
// the server answers.
constexpr const char* kRoomHeardThroughTheMonitor =
    "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
    "set-default-sink room\n"
    "set-default-source room.monitor\n";

// Back once the program has seen the server go, as a server restarted by hand would be.
void startAgainOnceTheSessionHasEnded(testsupport::PulseAudioServer& server) {
    platform::dispatch::afterMain(0.05, [&server] {
        if (session::AudioModel::sharedInstance().audioState() == session::AudioModel::kMonitoring) {
            startAgainOnceTheSessionHasEnded(server);
            return;
        }
        std::string why;
        if (server.startAgain(&why))
            std::printf("the server is back\n");
        else
            std::printf("the server did not start again: %s\n", why.c_str());
        std::fflush(stdout);
    });
}

// The child's part: one session on its own sound server, which loses its sound after
// kRecordedBeforeTheLoss seconds; the summary and the exit status on stdout.
void runChild(Loss loss) {
    testsupport::PulseAudioServer server;
    if (!launch_test::startPrivateSoundServer(server, loss == Loss::MicrophoneSilent
                                                          ? kRoomHeardThroughTheMonitor
                                                          : testsupport::PulseAudioServer::kNullSinkAndSource))
        return;
    platform::audio::PortAudioDevice::setStallReopenSeconds(kShortStallLimit);
    auto job = std::make_unique<launch_test::ActWhenRecorded>(kRecordedBeforeTheLoss, [&server, loss] {
        if (loss == Loss::MicrophoneSilent) {
            const std::string suspend = "pactl -s " + server.address() + " suspend-sink room 1";
            if (std::system(suspend.c_str()) != 0)
                std::printf("the speaker could not be suspended\n");
            return;
        }
        server.killNow();
        if (loss == Loss::ServerKilledAndBack)
            startAgainOnceTheSessionHasEnded(server);
    });
    const auto run = launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir", std::getenv(kDataVariable)});
    std::printf("%s\nexit status: %d\nstderr:\n%s\n", run.out.c_str(), run.status, run.err.c_str());
    std::fflush(stdout);
    unsetenv("PULSE_SERVER");
}

struct Case {
    Loss loss;
    const char* name;
    const char* said; // how the note begins
};

class SoundServerLost : public ::testing::TestWithParam<Case> {};

} // namespace

// The session ended at once and kept its recording with all its files, but the program exited
// 0 with no word of an early end, and the note gave the platform's name of the event.
TEST_P(SoundServerLost, TheEndIsSaidInTheOwnersWordsWhatWasRecordedIsKeptAndTheProgramFails) {
    const Case& c = GetParam();
    if (std::getenv(kChildVariable)) {
        runChild(c.loss);
        return;
    }
    const std::string data = testsupport::makeTempDir("data");
    // Bounded: only a hung child gets to the end of it.
    const std::string printed = testsupport::runThisTestInChild(
        {std::string(kChildVariable) + "=1", std::string(kDataVariable) + "=" + data}, 480);
    if (const auto skip = printed.find("skip: "); skip != std::string::npos)
        GTEST_SKIP() << printed.substr(skip);
    // What the program said (its log and library messages, on stderr, are not the owner's).
    const std::string text = printed.substr(0, printed.find("\nstderr:\n"));
    if (c.loss == Loss::ServerKilledAndBack) {
        EXPECT_NE(text.find("the server is back"), std::string::npos) << text;
    }

    EXPECT_NE(text.find("exit status: 1"), std::string::npos) << printed;
    EXPECT_EQ(launch_test::field(text, "sound"), "lost: monitoring ended early; what was recorded up to then is kept")
        << text;
    const std::string note = launch_test::field(text, "note");
    EXPECT_EQ(note.rfind(c.said, 0), 0u) << text;
    for (const char* internal : {"Media Services", "AVAudioSession", "Notification", "%@", "could not be saved"})
        EXPECT_EQ(text.find(internal), std::string::npos) << internal << "\n" << printed;

    // The recording up to the loss, under its duration name, with every companion.
    const std::string recording = launch_test::field(text, "recording");
    ASSERT_TRUE(fs::exists(recording)) << text;
    const std::string duration = launch_test::field(text, "duration");
    const double seconds = std::atof(duration.substr(duration.find('(') + 1).c_str());
    EXPECT_GE(seconds, kRecordedBeforeTheLoss - 1.0) << text;
    const std::string stem = fs::path(recording).stem().string();
    const fs::path summaries = fs::path(data) / "Private Documents" / "Session Summaries";
    for (const fs::path& file : {summaries / (stem + ".his"), summaries / (stem + ".sob"),
                                 summaries / (stem + "[000].arl"), fs::path(recording).replace_extension(".jpg")}) {
        EXPECT_TRUE(fs::exists(file)) << file << "\n" << text;
        std::error_code ec;
        EXPECT_GT(fs::file_size(file, ec), 0u) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , SoundServerLost,
    ::testing::Values(Case{Loss::ServerKilled, "ServerKilled", "The sound server went away at "},
                      Case{Loss::ServerKilledAndBack, "ServerKilledAndBack", "The sound server went away at "},
                      Case{Loss::MicrophoneSilent, "MicrophoneSilentPastTheLimit",
                           "The microphone stopped giving sound, and by "}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
