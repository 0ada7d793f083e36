#include "app/Launcher.h"

#include "app/CloudManagerLink.h"
#include "app/ExitDeadline.h"
#include "app/LaunchErrorDialog.h"
#include "app/ProgramEnvironment.h"
#include "app/BreakablePath.h"
#include "app/QueuedSends.h"
#include "app/SignalWatcher.h"
#include "app/WindowedProgram.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/AppDelegateHub.h"
#include "interface/KitAlertService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/audio/IOUnit.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/ui/Application.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AdxFileSystemModel.h"
#include "session/AudioModel.h"
#include "session/RecordedWhileAway.h"
#include "session/SessionRebuild.h"
#include "frame/SettingsKeys.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <QEventLoop>
#include <QWidget>

namespace app {

namespace {

// Says `text` on the terminal headless; in the window, as an alert titled by `alertTitleKey` (or
// not at all, where the window says it in its own place).
std::function<void(const std::string&)> ownerReporter(bool window, std::ostream& err, const char* alertTitleKey) {
    return [window, &err, alertTitleKey](const std::string& text) {
        if (!window) {
            err << "tessivon: " << text << std::endl;
            return;
        }
        if (!alertTitleKey)
            return;
        frame::AlertRequest alert;
        alert.title = platform::localizedString(alertTitleKey);
        // A path has no space to break at and is wider than an alert.
        alert.message = breakablePath(text);
        if (!alert.message.empty())
            alert.message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(alert.message[0])));
        alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    };
}

// The window's answer "Use This Folder": the recordings folder taken as it is, off the main thread
// (the inventory may hold the folders' lock for a while), and what came of it said.
void takeRecordingsFolderAsIs() {
    auto* hub = frame::AppDelegateHub::shared();
    if (!hub)
        return;
    platform::dispatch::async(platform::dispatch::Queue::global(platform::dispatch::Priority::Default), [hub] {
        std::string why;
        const bool taken = session::RecordedWhileAway::takeAsIs(*hub, &why);
        frame::AlertRequest alert;
        alert.title = platform::localizedString(taken ? "FOLDER_TAKEN_AS_IS_ALERT_TITLE" : "FOLDER_NOT_TAKEN_ALERT_TITLE");
        alert.message = breakablePath(
            taken ? "The folder " + hub->appDirSessionRecordings() +
                        " is your recordings folder as it is now: Tessivon wrote its mark on it. Sessions you record "
                        "now are kept there; those kept in " + session::RecordedWhileAway::folderPath(*hub) +
                        " are moved onto it when you open the recordings list or start the program again."
                  : "The folder " + hub->appDirSessionRecordings() + " could not be taken as it is: " + why +
                        ". Nothing was changed.");
        alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    });
}

// What the start tells of the recordings folder: headless on the terminal, with the option that
// takes the folder as it is; in the window an alert titled by what happened, the harmless OK its
// default and "Use This Folder" the way back.
session::RecordedWhileAway::Reporter placeReporter(bool window, std::ostream& err) {
    using session::RecordedWhileAway;
    return [window, &err](RecordedWhileAway::News news, const std::string& text, bool wayBack) {
        if (!window) {
            err << "tessivon: " << text;
            if (wayBack)
                err << " If it is your recordings folder as it is now, start once with "
                    << RecordedWhileAway::kTakeAsIsOption << ".";
            err << std::endl;
            return;
        }
        frame::AlertRequest alert;
        alert.title = platform::localizedString(RecordedWhileAway::titleKey(news));
        const std::string answer = platform::localizedString("USE_THIS_FOLDER_BUTTON_TITLE");
        alert.message = breakablePath(text + (wayBack ? " If it is your recordings folder as it is now, choose " +
                                                            answer + "."
                                                      : std::string()));
        if (!alert.message.empty())
            alert.message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(alert.message[0])));
        alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
        if (wayBack) {
            // Taking the folder replaces the mark the program knew it by: OK, which changes
            // nothing, keeps the keyboard.
            alert.destroys = true;
            alert.otherButtonTitles.push_back(answer);
            alert.clicked = [](int button) {
                if (button == 1)
                    takeRecordingsFolderAsIs();
            };
        }
        frame::AlertService::shared().show(std::move(alert));
    };
}

// The settings store's writer still held by its disk when the program ended.
std::atomic<bool>& storeLeftBehind() {
    static std::atomic<bool> left{false};
    return left;
}

} // namespace

Launcher::Launcher(std::unique_ptr<MainJob> job) : Launcher(std::move(job), std::cout, std::cerr) {}

Launcher::Launcher(std::unique_ptr<MainJob> job, std::ostream& out, std::ostream& err)
    : job_(std::move(job)), out_(out), err_(err), setup_(out, err) {}

Launcher::~Launcher() {
    // The job's teardown was the last of the run's own: from here main guards the process's end.
    job_.reset();
    ExitDeadline::endOfRun();
}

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
            session::AdxFileSystemModel::setFindingsReporter(nullptr);
            session::RecordedWhileAway::setReporter(nullptr);
            // A rebuild under way is stopped with the program, within the end's bound: the next
            // start does it again.
            session::SessionRebuild::shared().cancel(ExitDeadline::secondsLeft(5.0, ExitDeadline::kEndReserve));
            session::SessionRebuild::setReporter(nullptr);
            launcher.endWrites();
            launcher.setup_.releaseDataFolder();
        }
    } endOfRun{*this};
    // What the start's scan tells the owner: a file plan's record left alone, a recordings or
    // summaries folder it could not look at (nothing is removed), what it set aside or put back.
    // Headless, the terminal says it; in the window an alert does, and what was set aside is
    // said by the recordings list's strip.
    const bool window = wantsWindow(options);
    session::AdxFileSystemModel::setPlanRecordReporter(
        ownerReporter(window, err_, "PLAN_RECORD_LEFT_ALONE_ALERT_TITLE"));
    session::AdxFileSystemModel::setFolderReporter(ownerReporter(window, err_, "FOLDER_NOT_LOOKED_AT_ALERT_TITLE"));
    session::AdxFileSystemModel::setFindingsReporter(ownerReporter(window, err_, nullptr));
    session::RecordedWhileAway::setReporter(placeReporter(window, err_));
    // The rebuilds of sessions a cut left: said on the terminal headless, on the list's strip in
    // the window.
    session::SessionRebuild::setReporter(ownerReporter(window, err_, nullptr));
    setup_.routeLogToFile();
    lastError_.clear();
    if (!setup_.prepare(options)) {
        lastError_ = setup_.lastError();
        return failLaunch(options, setup_.lastErrorIsUsage() ? LaunchOptions::kUsageExitCode : 1);
    }
    storeFeedChoice(options);
    if (wantsWindow(options))
        return runWindowed(options);
    // No one watches the graph of a program with no window: the capture hands its sound on in
    // larger pieces, fewer wake-ups of every thread downstream for the same work. Before any
    // device is made.
    platform::audio::setCaptureUnseen(true);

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
        waitForTheStartsRebuilds(delegate.storageAnalysesStarted() > 0);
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
        SignalWatcher watcher([this, &program](int) {
            // An ordinary stop ends in a moment: no bound is said unless a disk does not answer.
            if (ExitDeadline::begin())
                err_ << "tessivon: stopping" << std::endl;
            program.shutdown();
        });
        const platform::ObserverToken diskSilent = sayTheBoundWhenADiskDoesNotAnswer();
        status = program.exec();
        // However the window closed, what is left of the program's end is bounded from here.
        ExitDeadline::begin();
    }
    platform::Clock::setSpeed(1.0);
    return status;
}

platform::ObserverToken Launcher::sayTheBoundWhenADiskDoesNotAnswer() {
    return platform::NotificationCenter::defaultCenter().addObserver(
        std::string(audio::kAudioFileWriterNotificationWaitingForTheDisk), [this](const platform::Notification&) {
            if (!ExitDeadline::begun())
                return;
            if (const std::string bound = ExitDeadline::boundLineOnce(); !bound.empty())
                err_ << "tessivon: the recordings disk does not answer: " << bound << std::endl;
        });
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
    if (ownerAskedToStop_) {
        // A second signal after the owner's own: the owner does not want to wait for the
        // finalisation.
        err_ << "tessivon: stopping at once (signal " << signal << ")" << std::endl;
        job_->stopAtOnce();
        std::_Exit(128 + signal);
    }
    // One signal is one request to finalise, whoever began the finalisation: a session that
    // ends by itself (its input played, a fault) is finalising already, and the owner's first
    // signal only asks for what is under way.
    ownerAskedToStop_ = true;
    ExitDeadline::begin();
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

    // A session of the packaged sample carries a mark among the owner's own sessions: in its
    // summary, and in its status objects for its row and its replay.
    struct InputNote {
        bool set;
        explicit InputNote(bool sample) : set(sample) {
            if (set)
                ProgramSetup::markPackagedSampleSessions(true);
        }
        ~InputNote() {
            if (set)
                ProgramSetup::markPackagedSampleSessions(false);
        }
    } inputNote{devices.packagedSample};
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
    // The session's end, by a signal or by itself, counts towards the program's end from here.
    ExitDeadline::begin();
    // A stop that waits for a recordings disk that does not answer says so, and for how long;
    // one that reached that limit says what could not be written (and the summary says it).
    const platform::ObserverToken waitingForTheDisk = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(audio::kAudioFileWriterNotificationWaitingForTheDisk), [this](const platform::Notification& n) {
            if (const auto* text = std::any_cast<std::string>(&n.object))
                out_ << "tessivon: " << *text << std::endl;
        });
    const platform::ObserverToken diskSilent = sayTheBoundWhenADiskDoesNotAnswer();
    auto notWritten = std::make_shared<std::string>();
    const platform::ObserverToken diskGaveUp = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(audio::kAudioFileWriterNotificationStopGaveUp), [this, notWritten](const platform::Notification& n) {
            if (const auto* text = std::any_cast<std::string>(&n.object)) {
                out_ << "tessivon: " << *text << std::endl;
                *notWritten += (notWritten->empty() ? "" : " ") + *text;
            }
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
    // The bound is real time: a sped-up clock does not speed up the finalisation's own work. It
    // is longer than the stop's wait for the recordings disk, which the stop keeps itself, and
    // leaves the writers' ends their share of the program's end.
    if (!platform::dispatch::RunLoop::runUntilRealTime([finalised] { return finalised->done; },
                                                       WindowedProgram::finaliseTimeout())) {
        err_ << "tessivon: the session was not finalised in time" << std::endl;
        WindowedProgram::noteFinalisationLeftBehind();
        return 1;
    }
    if (!notWritten->empty() && finalised->summary.message.find(*notWritten) == std::string::npos)
        finalised->summary.message += (finalised->summary.message.empty() ? "" : " ") + *notWritten;
    // A log its disk refused is said once on the terminal as it happens, and in the end line.
    if (const auto logLost = platform::LogFile::failure()) {
        std::string words = *logLost;
        words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
        finalised->summary.message += (finalised->summary.message.empty() ? "" : " ") + words + ".";
    }
    // The closing alert and the last feed picture are still queued: they go before the program
    // ends (for a bounded time), and the summary says what they came to.
    QueuedSends::waitForOutcome(ExitDeadline::secondsLeft(QueuedSends::kWaitLimitSeconds, ExitDeadline::kEndReserve))
        .updateSummary(finalised->summary);
    // The feed as it went, once the session has tried it.
    finalised->summary.feed = MainJob::feedState(options.cloudDir, &AdxRemoteMonitoringManager::sharedInstance());
    out_ << MainJob::formatSummary(finalised->summary) << std::flush;
    return MainJob::exitStatus(finalised->summary);
}

void Launcher::waitForTheStartsRebuilds(bool scanStarted) {
    if (!scanStarted)
        return;
    // With nothing else to do, the program ends once the sessions a cut left are rebuilt; a
    // signal stops the rebuild (the next start does it again).
    // The signal watcher's handler runs on the main queue, which this thread serves meanwhile.
    platform::dispatch::MainQueueServed served;
    bool stop = false;
    SignalWatcher watcher([this, &stop](int) {
        ExitDeadline::begin();
        err_ << "tessivon: stopping" << std::endl;
        stop = true;
    });
    auto& rebuild = session::SessionRebuild::shared();
    const auto ended = [&] { return stop || (rebuild.started() && !rebuild.running()); };
    while (!ended())
        platform::dispatch::RunLoop::runUntilRealTime(ended, 0.1);
}

void Launcher::endWrites() {
    // The settings store's writer is waited for first, here (bounded, and said when the bound
    // is reached), so that its last words still reach the log. Then the log itself.
    // Each takes its share of what is left of the program's end once a stop has begun.
    if (setup_.waitForTheSettingsStore())
        storeLeftBehind().store(true);
    setup_.closeLog();
    // A thread inside a write to a disk that does not answer cannot be ended by anyone, not even
    // by a kill, until that disk answers: the program's own work is over, and this is what may
    // keep its process.
    if (platform::LogFile::writeHeldUp() || audio::AudioFileWriter::anyEncoderHeldInAWrite() ||
        WindowedProgram::finalisationLeftBehind() || storeLeftBehind().load())
        err_ << "tessivon: the program has ended; a write to a disk that does not answer may keep its process until "
                "that disk answers"
             << std::endl;
}

void Launcher::endAtOnceWhenAWriterIsLeft(int status) {
    if (!platform::LogFile::writerLeftBehind() && !audio::AudioFileWriter::anyWriterLeftBehind() &&
        !WindowedProgram::finalisationLeftBehind() && !storeLeftBehind().load()) {
        // Nothing known to be held: the process ends as usual (the static objects' teardown),
        // guarded by what is left of the stop's bound.
        ExitDeadline::guardTheProcessEnd(status);
        return;
    }
    // The exit's clean-up (the destructors of static objects) could wait for the thread left
    // behind, or pull its state from under it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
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
