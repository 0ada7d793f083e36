#include "app/Launcher.h"

#include "app/CloudManagerLink.h"
#include "app/LaunchErrorDialog.h"
#include "app/ProgramEnvironment.h"
#include "app/BreakablePath.h"
#include "app/QueuedSends.h"
#include "app/SignalWatcher.h"
#include "app/WindowedProgram.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "interface/KitAlertService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/ui/Application.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AdxFileSystemModel.h"
#include "frame/SettingsKeys.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <QEventLoop>
#include <QWidget>

namespace app {

Launcher::Launcher(std::unique_ptr<MainJob> job) : Launcher(std::move(job), std::cout, std::cerr) {}

Launcher::Launcher(std::unique_ptr<MainJob> job, std::ostream& out, std::ostream& err)
    : job_(std::move(job)), out_(out), err_(err), setup_(out, err) {}

Launcher::~Launcher() = default;

int Launcher::failLaunch(const LaunchOptions& options, int status) {
    if (wantsWindow(options) && !lastError_.empty()) {
        const auto application = makeApplication();
        LaunchErrorDialog::show(lastError_);
    }
    return status;
}

int Launcher::run(int argc, char** argv) {
    qtArgc_ = argc;
    qtArgv_ = argv;
    // Before any thread exists, so that every thread inherits the mask and the signals reach
    // only the watcher.
    SignalWatcher::blockTerminationSignals();
    auto parsed = LaunchOptions::parse(argc, argv);
    if (auto* error = std::get_if<LaunchOptions::UsageError>(&parsed)) {
        err_ << error->message << std::endl;
        return LaunchOptions::kUsageExitCode;
    }
    return run(std::get<LaunchOptions>(parsed));
}

int Launcher::run(const LaunchOptions& options) {
    if (options.help) {
        out_ << LaunchOptions::usage();
        return 0;
    }
    if (options.version) {
        out_ << LaunchOptions::versionText() << std::endl;
        return 0;
    }
    // The settings are waited for (within their bound), the log's file is closed, the terminal
    // given back and the data folder let go, however the run ends.
    struct EndOfRun {
        Launcher& launcher;
        ~EndOfRun() {
            session::AdxFileSystemModel::setPlanRecordReporter(nullptr);
            session::AdxFileSystemModel::setFolderReporter(nullptr);
            launcher.setup_.waitForTheSettingsStore();
            launcher.setup_.closeLog();
            launcher.setup_.releaseDataFolder();
        }
    } endOfRun{*this};
    // A file plan's record that the start leaves alone is the owner's to look at.
    session::AdxFileSystemModel::setPlanRecordReporter(
        [window = wantsWindow(options), &err = err_](const std::string& text) {
            if (!window) {
                err << "tessivon: " << text << std::endl;
                return;
            }
            frame::AlertRequest alert;
            alert.title = platform::localizedString("PLAN_RECORD_LEFT_ALONE_ALERT_TITLE");
            // The record's path has no space to break at and is wider than an alert.
            alert.message = breakablePath(text);
            if (!alert.message.empty())
                alert.message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(alert.message[0])));
            alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
            frame::AlertService::shared().show(std::move(alert));
        });
    // So is a recordings or summaries folder the start could not look at (nothing is removed).
    session::AdxFileSystemModel::setFolderReporter(
        [window = wantsWindow(options), &err = err_](const std::string& text) {
            if (!window) {
                err << "tessivon: " << text << std::endl;
                return;
            }
            frame::AlertRequest alert;
            alert.title = platform::localizedString("FOLDER_NOT_LOOKED_AT_ALERT_TITLE");
            alert.message = breakablePath(text);
            if (!alert.message.empty())
                alert.message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(alert.message[0])));
            alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
            frame::AlertService::shared().show(std::move(alert));
        });
    setup_.routeLogToFile();
    lastError_.clear();
    if (!setup_.prepare(options)) {
        lastError_ = setup_.lastError();
        return failLaunch(options, setup_.lastErrorIsUsage() ? LaunchOptions::kUsageExitCode : 1);
    }
    storeFeedChoice(options);
    if (wantsWindow(options))
        return runWindowed(options);

    std::optional<Devices> devices;
    if (options.monitor) {
        bool usageError = false;
        devices = setup_.makeDevices(options, usageError);
        if (!devices) {
            lastError_ = setup_.lastError();
            return usageError ? LaunchOptions::kUsageExitCode : 1;
        }
        if (options.cloudDir || options.feed)
            out_ << "tessivon: the snapshot feed to the viewer is " << feedState(options) << std::endl;
    } else if (options.speed != 1.0) {
        err_ << "tessivon: --speed applies to a monitoring session (--monitor); it is ignored" << std::endl;
    }

    const bool withWindow = false;
    if (!options.headless) {
        out_ << (options.monitor ? "tessivon: a monitoring session started at launch runs without a window."
                                 : "tessivon: there is no display (DISPLAY or WAYLAND_DISPLAY); it runs without a window.")
             << std::endl;
    }
    if (options.monitor && job_ && job_->runsOnScreens())
        return runOnScreens(options, *devices);

    // With a window, alerts are the interface kit's; without one the frame's logging service
    // stays.
    if (withWindow)
        interface::installAlertService();

    auto link = std::make_shared<CloudManagerLink>(AIXiCloudManager::getSharedSingleton());
    auto environment = std::make_shared<ProgramEnvironment>(withWindow, link);
    frame::AppDelegate delegate(environment, link);
    ProgramSetup::connectReporters();
    delegate.didFinishLaunchingWithOptions();
    delegate.applicationDidBecomeActive();

    int status = 0;
    if (options.monitor) {
        status = runMainJob(options, *devices);
    } else {
        out_ << "tessivon: nothing to do without a window; start a monitoring session with --monitor." << std::endl;
    }

    delegate.applicationWillTerminate();
    ProgramSetup::disconnectReporters();
    link->clearDelegate();
    platform::Clock::setSpeed(1.0);
    return status;
}

bool Launcher::wantsWindow(const LaunchOptions& options) {
    if (options.headless || options.monitor)
        return false;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::unique_ptr<platform::ui::Application> Launcher::makeApplication() {
    static char programName[] = "tessivon";
    static char* defaultArgv[] = {programName, nullptr};
    if (platform::ui::Application::instance())
        return nullptr;
    if (!qtArgv_) {
        qtArgc_ = 1;
        qtArgv_ = defaultArgv;
    }
    return std::make_unique<platform::ui::Application>(qtArgc_, qtArgv_);
}

int Launcher::runOnScreens(const LaunchOptions& options, const Devices& devices) {
    // Nobody sees these screens: they draw on Qt's offscreen platform, with a display or without.
    if (!platform::ui::Application::instance())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto application = makeApplication();
    int status = 1;
    {
        WindowedProgram program(options, out_, err_);
        program.setPrepared();
        program.setHeadless();
        if (program.start())
            status = runMainJob(options, devices, &program);
        // Leaving the scope ends the program as the window's closing would.
    }
    platform::Clock::setSpeed(1.0);
    return status;
}

int Launcher::runWindowed(const LaunchOptions& options) {
    const auto application = makeApplication();
    int status = 0;
    {
        WindowedProgram program(options, out_, err_);
        program.setPrepared();
        if (!program.start()) {
            lastError_ = program.launchError();
            return failLaunch(options, program.launchExitStatus());
        }
        // A stopping signal ends the run: a running session is finalised without a question
        // nobody may be there to answer.
        SignalWatcher watcher([&program](int) { program.shutdown(); });
        status = program.exec();
    }
    platform::Clock::setSpeed(1.0);
    return status;
}

void Launcher::requestStop() {
    stopRequested_ = true;
    holdTimeUntilFinalising();
    wakeFromWait();
}

void Launcher::holdTimeUntilFinalising() {
    if (!inMainJob_ || finalising_ || timeHeld_)
        return;
    timeHeld_ = true;
    platform::Clock::beginWork();
}

void Launcher::releaseTime() {
    if (!timeHeld_)
        return;
    timeHeld_ = false;
    platform::Clock::endWork();
}

void Launcher::wakeFromWait() {
    if (waitLoop_)
        waitLoop_->quit();
}

void Launcher::waitForTheSessionsEnd(bool onScreens) {
    const auto ended = [this] { return stopRequested_ || inputEnded_; };
    if (!onScreens) {
        while (!ended())
            platform::dispatch::RunLoop::runUntil(ended, 3600.0);
        return;
    }
    // The toolkit's event loop sleeps until there is work, and the main queue's blocks reach it:
    // a session of hours wakes the main thread only for what the session does. (Waiting on the
    // main queue instead would look at the toolkit's events many times a second.)
    QEventLoop loop;
    waitLoop_ = &loop;
    while (!ended())
        loop.exec();
    waitLoop_ = nullptr;
}

void Launcher::onSignal(int signal) {
    if (finalising_ || stopRequested_) {
        // A second signal: the owner does not want to wait for the finalisation.
        err_ << "tessivon: stopping at once (signal " << signal << ")" << std::endl;
        job_->stopAtOnce();
        std::_Exit(128 + signal);
    }
    ADX_LOG("Signal %d: the session is finalised and the program ends", signal);
    err_ << "tessivon: stopping; the session is being finalised (signal again to stop at once)" << std::endl;
    requestStop();
}

int Launcher::runMainJob(const LaunchOptions& options, const Devices& devices, WindowedProgram* program) {
    SignalWatcher watcher([this](int signal) { onSignal(signal); });
    if (devices.fileInput) {
        devices.fileInput->setFinishedHandler(
            [this] { platform::dispatch::asyncMain([this] {
                inputEnded_ = true;
                holdTimeUntilFinalising();
                wakeFromWait();
            }); });
    }
    if (options.speed != 1.0)
        platform::Clock::setSpeed(options.speed);

    MainJob::Context context{devices.device, devices.fileInput, options.speed, [this] { requestStop(); }, program};
    inMainJob_ = true;
    // This thread runs the main queue until the session is finalised.
    platform::dispatch::MainQueueServed served;
    struct EndOfMainJob {
        Launcher& launcher;
        ~EndOfMainJob() {
            launcher.releaseTime();
            launcher.inMainJob_ = false;
        }
    } endOfMainJob{*this};
    const frame::AdxCallOutcome started = job_->startMonitoring(context);
    if (!started.isOK) {
        if (devices.fileInput)
            devices.fileInput->setFinishedHandler(nullptr);
        const std::string message = started.message.value_or("tessivon: monitoring could not be started");
        if (started.code == MainJob::kNotAvailable) {
            out_ << message << std::endl;
            return 0;
        }
        err_ << message << std::endl;
        return 1;
    }
    // What the job has to tell about the session it started (its corrections).
    if (started.message)
        out_ << *started.message << std::endl;

    waitForTheSessionsEnd(program != nullptr);
    if (devices.fileInput)
        devices.fileInput->setFinishedHandler(nullptr);
    ADX_LOG("The session ends: %s", inputEnded_ ? "the input has ended" : "a stop was asked for");

    finalising_ = true;
    // A stop that waits for a recordings disk that does not answer says so, and for how long.
    static_assert(kFinaliseTimeout >= audio::AudioFileWriter::kMostSecondsAStopWaitsForTheDisk);
    const platform::ObserverToken waitingForTheDisk = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(audio::kAudioFileWriterNotificationWaitingForTheDisk), [this](const platform::Notification& n) {
            if (const auto* text = std::any_cast<std::string>(&n.object))
                out_ << "tessivon: " << *text << std::endl;
        });
    // Shared with the completion, which may come after a time-out.
    struct Finalised {
        bool done = false;
        MainJob::Summary summary;
    };
    auto finalised = std::make_shared<Finalised>();
    job_->finalise([finalised](MainJob::Summary s) {
        finalised->summary = std::move(s);
        finalised->done = true;
    });
    // The stop is on its way (what it waits for runs on the clock): time may move on.
    releaseTime();
    // The bound is real time: a sped-up clock does not speed up the finalisation's own work.
    if (!platform::dispatch::RunLoop::runUntilRealTime([finalised] { return finalised->done; }, kFinaliseTimeout)) {
        err_ << "tessivon: the session was not finalised in time" << std::endl;
        return 1;
    }
    // The closing alert and the last feed picture are still queued: they go before the program
    // ends (for a bounded time), and the summary says what they came to.
    QueuedSends::waitForOutcome().updateSummary(finalised->summary);
    // The feed as it went, once the session has tried it.
    finalised->summary.feed = MainJob::feedState(options.cloudDir, &AdxRemoteMonitoringManager::sharedInstance());
    out_ << MainJob::formatSummary(finalised->summary) << std::flush;
    return MainJob::exitStatus(finalised->summary);
}

void Launcher::storeFeedChoice(const LaunchOptions& options) {
    if (!options.feed)
        return;
    auto& store = platform::UserDefaults::standard();
    store.setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), *options.feed);
    store.synchronize();
    ADX_LOG("The snapshot feed is switched %s from the command line", *options.feed ? "on" : "off");
}

std::string Launcher::feedState(const LaunchOptions& options) {
    return MainJob::feedState(options.cloudDir, nullptr);
}

} // namespace app
