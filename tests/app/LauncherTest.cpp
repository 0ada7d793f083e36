// The launcher's main job: started on the chosen input, ended by the job or the input, finalised,
// its summary printed; and the exits of a job that is not there, an unusable input and bad options.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/UnavailableMainJob.h"
#include "frame/AppDelegateHub.h"
#include "platform/Dispatch.h"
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
          "barks:       25.2", "reprimands:  1", "praises:     1", "    /s/x.his", "    /s/x[000].arl"})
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
        const char* says;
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
