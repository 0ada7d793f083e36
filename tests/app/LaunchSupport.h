#pragma once
// Running the launcher inside a test: its output and exit status, the summary's lines, and a
// speed for recordings used as the input.

#include "app/Launcher.h"
#include "app/MainJob.h"
#include "app/ScreensMainJob.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"
#include "platform/audio/PortAudioDevice.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace launch_test {

// How fast a recording as the input may be read. The recording drives the clock, so a build
// or a machine that cannot keep up reads it more slowly with the same result; the cap keeps an
// instrumented build's session in step with its slower finalisation and screens.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kSpeed = "8";
#else
inline constexpr const char* kSpeed = "40";
#endif

// A sanitizer's shadow memory counts as the program's own: under AddressSanitizer the memory
// guard would end every session on the screens within seconds, so it is stopped there.
inline void stopMemoryGuardUnderSanitizer(const app::MainJob::Context& context) {
#if defined(__SANITIZE_ADDRESS__)
    if (context.program && context.program->appDelegate())
        context.program->appDelegate()->startMemoryWarningChecks(0);
#else
    (void)context;
#endif
}

// The main job the program runs: its session goes through the screens, built where nobody
// sees them.
class ProgramJob : public app::MainJob {
public:
    bool runsOnScreens() const override { return true; }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        stopMemoryGuardUnderSanitizer(context);
        return inner_.startMonitoring(context);
    }
    void finalise(std::function<void(Summary)> done) override { inner_.finalise(std::move(done)); }
    void stopAtOnce() override { inner_.stopAtOnce(); }
    app::ScreensMainJob& inner() { return inner_; }

private:
    app::ScreensMainJob inner_;
};

inline std::unique_ptr<app::MainJob> programJob() {
    return std::make_unique<ProgramJob>();
}

// The program's own job, wrapped: it does what the program does, and monitoringStarted() runs
// once a session has started. What a test schedules holds `alive_` weakly, so that nothing of it
// runs once the job is gone.
class AroundTheProgramJob : public app::MainJob {
public:
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK)
            monitoringStarted();
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override { inner_->finalise(std::move(done)); }
    void stopAtOnce() override { inner_->stopAtOnce(); }

protected:
    virtual void monitoringStarted() {}

    std::unique_ptr<app::MainJob> inner_ = programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Runs `action` after `seconds` of the platform clock, while the job lives.
class ActAfter : public AroundTheProgramJob {
public:
    ActAfter(double seconds, std::function<void()> action) : seconds_(seconds), action_(std::move(action)) {}

private:
    void monitoringStarted() override {
        platform::dispatch::afterMain(seconds_, [action = action_, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                action();
        });
    }

    double seconds_;
    std::function<void()> action_;
};

// Runs `action` once the session has recorded `seconds`, while the job lives.
class ActWhenRecorded : public AroundTheProgramJob {
public:
    ActWhenRecorded(double seconds, std::function<void()> action) : seconds_(seconds), action_(std::move(action)) {}

private:
    void monitoringStarted() override { look(); }
    void look() {
        platform::dispatch::afterMain(0.25, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            if (model.audioState() != session::AudioModel::kMonitoring)
                return;
            if (model.audioCurrentTimeIntoRecording() < seconds_) {
                look();
                return;
            }
            action_();
        });
    }

    double seconds_;
    std::function<void()> action_;
};

struct Launched {
    int status;
    std::string out, err;
};

inline Launched launch(std::unique_ptr<app::MainJob> job, std::vector<std::string> args) {
    std::ostringstream out, err;
    std::vector<char*> argv{const_cast<char*>("tessivon")};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    app::Launcher launcher(std::move(job), out, err);
    const int status = launcher.run(static_cast<int>(argv.size() - 1), argv.data());
    return {status, out.str(), err.str()};
}

// A child that ran the program tells its parent what it printed, its exit status and the lines
// it `seen`, in `path`; then it ends as the program's main does after its run.
inline void printForTheParentAndEnd(const std::string& path, const Launched& run, const std::vector<std::string>& seen) {
    {
        std::ofstream printed(path);
        printed << run.out << "\nexit status: " << run.status << "\n";
        for (const std::string& line : seen)
            printed << "seen " << line << "\n";
        printed << "stderr:\n" << run.err;
    }
    app::Launcher::endAtOnceWhenAWriterIsLeft(run.status);
}

// A new data folder whose owner has switched on the whistle before the reprimand: the
// corrections the rules ask for sound (a new folder has nothing recorded to play).
inline std::string dataFolderWithAWhistle() {
    const std::string data = testsupport::makeTempDir("data");
    std::filesystem::create_directories(std::filesystem::path(data) / "settings");
    platform::UserDefaults store((std::filesystem::path(data) / "settings" / "settings.sqlite").string());
    store.setBool(std::string(settings_keys::kSetting_BeforeWhistleEnabled), true);
    store.synchronize();
    return data;
}

// A summary line's value ("" when the line is missing).
inline std::string field(const std::string& summary, const std::string& name) {
    const std::string label = "\n  " + name + ":";
    const auto at = summary.find(label);
    if (at == std::string::npos)
        return {};
    const auto from = summary.find_first_not_of(' ', at + label.size());
    const auto to = summary.find('\n', from);
    return from == std::string::npos ? std::string() : summary.substr(from, to - from);
}

// A child's private sound server, started and named to the program, reached as the program
// reaches it (through PortAudio and ALSA). False, with a "skip:" line on stdout for the parent,
// where it cannot be.
inline bool startPrivateSoundServer(testsupport::PulseAudioServer& server,
                                    const std::string& modules = testsupport::PulseAudioServer::kNullSinkAndSource) {
    std::string why;
    if (!server.start(&why, modules)) {
        std::printf("skip: no PulseAudio here: %s\n", why.c_str());
        return false;
    }
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    std::string error;
    auto device = platform::audio::PortAudioDevice::make("", "", &error);
    if (!error.empty() || device->inputPorts().empty() || device->inputPorts().front().UID.rfind("server:", 0) != 0) {
        std::printf("skip: PortAudio cannot reach the server through ALSA: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace launch_test
