// The launcher's main job: started on the chosen input, ended by the job or the input, finalised,
// its summary printed; and the exits of a job that is not there, an unusable input and bad options.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/UnavailableMainJob.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// What the job saw; it outlives the job, which the launcher owns.
struct Seen {
    bool started = false, finalised = false, sawFileInput = false, hubDuringSession = false;
    bool terminalQuietDuringSession = false;
    std::string logFileDuringSession;
    double speed = 0;
};

// A session that ends itself shortly after it starts and reports a fixed summary.
class FakeJob : public app::MainJob {
public:
    explicit FakeJob(std::shared_ptr<Seen> seen = std::make_shared<Seen>()) : seen_(std::move(seen)) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        seen_->started = true;
        seen_->sawFileInput = context.fileInput != nullptr;
        seen_->speed = context.speed;
        seen_->hubDuringSession = frame::AppDelegateHub::shared() != nullptr;
        seen_->terminalQuietDuringSession = platform::Log::isQuiet();
        seen_->logFileDuringSession = platform::LogFile::path();
        auto stop = context.stop;
        platform::dispatch::afterMain(0.01, [stop] { stop(); });
        frame::AdxCallOutcome ok;
        ok.isOK = true;
        return ok;
    }
    void finalise(std::function<void(Summary)> done) override {
        seen_->finalised = true;
        Summary s;
        s.recordingPath = "/r/20240101-100000.000 (0-01).m4a";
        s.durationSeconds = 72.4;
        s.hills = 30;
        s.barks = 25.2;
        s.reprimands = 1;
        s.praises = 1;
        s.companionFiles = {"/s/x.his", "/s/x.sob", "/s/x[000].arl"};
        platform::dispatch::asyncMain([done, s] { done(s); });
    }

private:
    std::shared_ptr<Seen> seen_;
};

using Run = launch_test::Launched;
using launch_test::launch;

std::string sampleInput() {
    return "file:" + app::Launcher::packagedSamplePath();
}

} // namespace

TEST(Launcher, RunsTheMainJobAndPrintsItsSummary) {
    auto seen = std::make_shared<Seen>();
    const std::string data = testsupport::makeTempDir("data");
    const auto run = launch(std::make_unique<FakeJob>(seen), {"--headless", "--monitor", "--data-dir", data,
                                                              "--audio-input", sampleInput(), "--speed", "20"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(seen->started && seen->finalised);
    EXPECT_TRUE(seen->sawFileInput);
    EXPECT_TRUE(seen->hubDuringSession);
    EXPECT_DOUBLE_EQ(seen->speed, 20.0);
    for (const char* line :
         {"recording:   /r/20240101-100000.000 (0-01).m4a", "duration:    1:12 (72.4 s)", "hills:       30",
          "barks:       25\n", "reprimands:  1", "praises:     1", "    /s/x.his", "    /s/x[000].arl"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    // The data folder holds the settings and the application folders.
    EXPECT_TRUE(fs::exists(fs::path(data) / "settings" / "settings.sqlite"));
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "Private Documents" / "Session Summaries"));
    EXPECT_EQ(frame::AppDelegateHub::shared(), nullptr);
}

TEST(Launcher, SaysSoWhenMonitoringIsNotAvailable) {
    const auto run = launch(
        std::make_unique<app::UnavailableMainJob>(),
        {"--headless", "--monitor", "--data-dir", testsupport::makeTempDir("data"), "--audio-input", sampleInput()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("monitoring is not available yet"), std::string::npos) << run.out;
}

// A data folder that cannot be used went on with "will not be kept", wrote the session into
// the root folder and exited 0: it is an error that names the folder, before anything starts.
TEST(Launcher, AnUnusableDataFolderIsAnErrorBeforeMonitoring) {
    const std::string parent = testsupport::makeTempDir("data");
    const std::string file = parent + "/a-file";
    std::ofstream(file) << "not a folder";
    for (const std::string& data : {file, file + "/below"}) {
        SCOPED_TRACE(data);
        auto seen = std::make_shared<Seen>();
        const auto run = launch(std::make_unique<FakeJob>(seen), {"--headless", "--monitor", "--data-dir", data,
                                                                  "--audio-input", sampleInput()});
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(seen->started);
        EXPECT_NE(run.err.find("the data folder " + file), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Monitoring"), std::string::npos) << run.out;
    }
    // Nothing was made beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a-file"});
}

TEST(Launcher, ExitsClearlyOnUnusableInputAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string data = testsupport::makeTempDir("data");
    const Case cases[] = {
        {{"--monitor", "--headless", "--data-dir", data, "--audio-input", "file:/no/such/recording.wav"},
         1,
         "cannot be used"},
        {{"--monitor", "--headless", "--data-dir", data, "--audio-input", "file:" + data}, 1, "cannot be used"},
        {{"--monitor", "--headless", "--data-dir", data, "--audio-input", "some-device", "--speed", "4"},
         2,
         "--speed needs a recording"},
        {{"--monitor", "--headless", "--data-dir", data, "--audio-input", sampleInput(), "--audio-output",
          "file:/tmp/x.mp3"},
         1,
         ".wav"},
        // A WAV file that cannot be written lost every correction with only a log line, and the
        // run exited 0.
        {{"--monitor", "--headless", "--data-dir", data, "--audio-input", sampleInput(), "--audio-output",
          "file:" + data + "/no/such/folder/out.wav"},
         1,
         "the audio output cannot be used: " + data + "/no/such/folder/out.wav cannot be written"},
        {{"--frobnicate"}, 2, "unknown option"},
    };
    for (const auto& c : cases) {
        const auto run = launch(std::make_unique<FakeJob>(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    const auto help = launch(std::make_unique<FakeJob>(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tessivon"), std::string::npos);
}

// One headless session wrote 620 log lines on the terminal: the log goes to an owner-only file
// in the data folder and the terminal keeps the summary; --verbose shows the log there too. The
// terminal is given back when the run ends.
TEST(Launcher, TheLogGoesToItsFileAndTheTerminalKeepsTheSummary) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "default");
        auto seen = std::make_shared<Seen>();
        const std::string data = testsupport::makeTempDir("data");
        std::vector<std::string> args{"--headless", "--monitor", "--data-dir", data, "--audio-input", sampleInput()};
        if (verbose)
            args.push_back("--verbose");
        const bool quietBefore = platform::Log::isQuiet();
        const auto run = launch(std::make_unique<FakeJob>(seen), args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string log = (fs::path(data) / "Logs" / "tessivon.log").string();
        EXPECT_EQ(seen->logFileDuringSession, log);
        EXPECT_EQ(seen->terminalQuietDuringSession, !verbose);
        EXPECT_EQ(platform::Log::isQuiet(), quietBefore);
        EXPECT_EQ(platform::LogFile::path(), "");
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("Tessivon " TESSIVON_VERSION " started"), std::string::npos);
        EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_NE(run.out.find("Monitoring session"), std::string::npos) << run.out;
    }
}

// With a cloud folder the feed stayed off unless ticked in a window, and nothing said so: the
// run and the summary say whether it is on, and --feed switches it as the tick box does.
TEST(Launcher, TheFeedIsSaidAndCanBeSwitchedWithoutAWindow) {
    const std::string data = testsupport::makeTempDir("data");
    const std::string cloud = testsupport::makeTempDir("cloud");
    auto common = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"--headless", "--monitor", "--data-dir", data, "--cloud-dir", cloud,
                                      "--audio-input", sampleInput()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const auto off = launch(std::make_unique<FakeJob>(), common({}));
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("snapshot feed to the viewer is off (switch it on with --feed on"), std::string::npos)
        << off.out;
    EXPECT_NE(launch_test::field(off.out, "feed").find("off"), std::string::npos) << off.out;

    const auto on = launch(std::make_unique<FakeJob>(), common({"--feed", "on"}));
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(launch_test::field(on.out, "feed"), "on, through " + cloud) << on.out;
    // Stored, as the tick box would: the next run without the option keeps it on.
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kSetting_iCloudRemoteMonitoring)));
    const auto again = launch(std::make_unique<FakeJob>(), common({}));
    EXPECT_EQ(launch_test::field(again.out, "feed"), "on, through " + cloud) << again.out;
}

// A cloud folder that does not exist feeds nothing: the run and the summary said "on, through
// DIR" all the same. They say it is not fed, and why.
TEST(Launcher, FeedWithoutCloudFolderIsSaidNotFed) {
    const std::string data = testsupport::makeTempDir("data");
    const std::string cloud = testsupport::makeTempDir("cloud") + "/not-there";
    const auto run = launch(std::make_unique<FakeJob>(), {"--headless", "--monitor", "--data-dir", data, "--cloud-dir",
                                                          cloud, "--feed", "on", "--audio-input", sampleInput()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string notFed = "on, but not fed: the cloud folder " + cloud + " does not exist";
    EXPECT_NE(run.out.find("the snapshot feed to the viewer is " + notFed), std::string::npos) << run.out;
    EXPECT_EQ(launch_test::field(run.out, "feed"), notFed) << run.out;
}
