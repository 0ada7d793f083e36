#include "app/Launcher.h"

#include "app/CloudManagerLink.h"
#include "app/LaunchErrorDialog.h"
#include "app/ProgramEnvironment.h"
#include "app/QueuedSends.h"
#include "app/ReporterEnvironment.h"
#include "app/SignalWatcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/SearchPaths.h"
#include "interface/KitAlertService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/ui/Application.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "session/ReprimandNotifier.h"
#include "frame/SettingsKeys.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <QEventLoop>
#include <QWidget>
#include <unistd.h>

namespace fs = std::filesystem;

namespace app {
namespace {

// Whether files can be made in `folder` (made when missing); the reason when not.
std::optional<std::string> unwritable(const std::string& folder) {
    if (folder.empty())
        return std::string("no folder can be found (neither HOME nor XDG_DATA_HOME is set)");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
        return ec ? ec.message() : std::string("it is not a folder");
    const fs::path probe = fs::path(folder) / (".write-test-" + std::to_string(getpid()));
    bool written = false;
    {
        std::ofstream out(probe);
        written = out && (out << "x") && out.flush();
    }
    // Removed whether or not the write went through (a full disk leaves an empty probe).
    fs::remove(probe, ec);
    if (!written)
        return std::string("files cannot be written in it");
    return std::nullopt;
}

// Whether the file at `path` can be written (it is made when missing, and removed again); the
// reason when not.
std::optional<std::string> cannotWriteFile(const std::string& path) {
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::close(fd);
    if (!existed)
        fs::remove(path, ec);
    return std::nullopt;
}

} // namespace

// The log in its file for the time of one run; the terminal as it was afterwards (tests run the
// launcher many times in one process).
class Launcher::LogRoute {
public:
    LogRoute(bool verbose, std::ostream& err) : wasQuiet_(platform::Log::isQuiet()) {
        const std::string path = logFilePath();
        if (auto why = platform::LogFile::open(path)) {
            err << "tessivon: the log cannot be written to " << path << " (" << *why << "); it stays here"
                << std::endl;
            return;
        }
        opened_ = true;
        if (!verbose)
            platform::Log::setQuiet(true);
    }
    ~LogRoute() {
        if (!opened_)
            return;
        platform::Log::setQuiet(wasQuiet_);
        platform::LogFile::close();
    }
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;

private:
    bool wasQuiet_;
    bool opened_ = false;
};

Launcher::Launcher(std::unique_ptr<MainJob> job) : Launcher(std::move(job), std::cout, std::cerr) {}

Launcher::Launcher(std::unique_ptr<MainJob> job, std::ostream& out, std::ostream& err)
    : job_(std::move(job)), out_(out), err_(err) {}

Launcher::~Launcher() = default;

std::string Launcher::logFilePath() {
    return (fs::path(frame::SearchPaths::current().library) / "Logs" / "tessivon.log").string();
}

void Launcher::launchError(const std::string& line) {
    lastError_ = line;
    err_ << line << std::endl;
}

int Launcher::failLaunch(const LaunchOptions& options, int status) {
    if (wantsWindow(options) && !lastError_.empty()) {
        const auto application = makeApplication();
        LaunchErrorDialog::show(lastError_);
    }
    return status;
}

std::string Launcher::packagedSamplePath() {
    const std::string folder = platform::Resources::path("Sample Files");
    return folder.empty() ? std::string() : (fs::path(folder) / kPackagedSample).string();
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

bool Launcher::prepareFolders(const LaunchOptions& options) {
    if (options.dataDir) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(*options.dataDir, ec);
        const std::string root = ec ? *options.dataDir : absolute.lexically_normal().string();
        // Every layer that falls back to its own default place follows the same root.
        setenv("TESSIVON_HOME", root.c_str(), 1);
    }
    const auto paths = frame::SearchPaths::fromEnvironment();
    frame::SearchPaths::setCurrent(paths);
    // Without its data folder the program would keep nothing, and would write elsewhere (the
    // root folder) what it cannot write there: it stops before it starts anything.
    for (const std::string* folder : {&paths.library, &paths.documents}) {
        if (auto why = unwritable(*folder)) {
            launchError("tessivon: the data folder " + *folder + " cannot be used: " + *why);
            return false;
        }
    }
    if (routeLog_ && !logRoute_)
        logRoute_ = std::make_unique<LogRoute>(options.verbose, err_);
    if (auto why = frame::AppDelegate::configureSettingsStore(paths))
        err_ << "tessivon: " << *why << "; the settings may not be kept." << std::endl;
    return true;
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
    // The log's file is closed, and the terminal given back, however the run ends.
    struct EndOfRun {
        Launcher& launcher;
        ~EndOfRun() {
            launcher.logRoute_.reset();
            launcher.routeLog_ = false;
        }
    } endOfRun{*this};
    routeLog_ = true;
    lastError_.clear();
    if (!prepare(options))
        return failLaunch(options, 1);
    storeFeedChoice(options);
    if (wantsWindow(options))
        return runWindowed(options);

    std::optional<Devices> devices;
    if (options.monitor) {
        bool usageError = false;
        devices = makeDevices(options, usageError);
        if (!devices)
            return usageError ? LaunchOptions::kUsageExitCode : 1;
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
    connectReporters();
    delegate.didFinishLaunchingWithOptions();
    delegate.applicationDidBecomeActive();

    int status = 0;
    if (options.monitor) {
        status = runMainJob(options, *devices);
    } else {
        out_ << "tessivon: nothing to do without a window; start a monitoring session with --monitor." << std::endl;
    }

    delegate.applicationWillTerminate();
    disconnectReporters();
    link->clearDelegate();
    platform::Clock::setSpeed(1.0);
    return status;
}

bool Launcher::prepare(const LaunchOptions& options) {
    platform::dispatch::setMainThread();
    if (!prepareFolders(options))
        return false;
    frame::AppDelegate::adjustPreferredLanguages(platform::UserDefaults::standard(),
                                                 frame::AppDelegate::systemPreferredLanguages());
    ADX_LOG("Tessivon %s started", TESSIVON_VERSION);
    if (options.cloudDir)
        AIXiCloudManager::setContainerFolder(*options.cloudDir);
    return true;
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
        // SIGINT and SIGTERM end the run: a running session is finalised without a question
        // nobody may be there to answer.
        SignalWatcher watcher([&program](int) { program.shutdown(); });
        status = program.exec();
    }
    platform::Clock::setSpeed(1.0);
    return status;
}

std::optional<Launcher::Devices> Launcher::makeDevices(const LaunchOptions& options, bool& usageError,
                                                      bool sampleWithoutCapture) {
    using platform::audio::AudioDeviceFactory;
    std::string input = options.audioInput.value_or("");
    const std::string output = options.audioOutput.value_or("");
    Devices devices;

    if (!options.audioInput && sampleWithoutCapture) {
        // The system's capture device, when there is one; else the packaged sample.
        auto real = AudioDeviceFactory::make("", output);
        if (real && !real.device->inputPorts().empty()) {
            devices.device = real.device;
        } else {
            const std::string sample = packagedSamplePath();
            out_ << "tessivon: there is no capture device; the packaged sample is the input: " << sample << std::endl;
            input = std::string(AudioDeviceFactory::kFilePrefix) + sample;
        }
    }
    const bool fileInput = input.rfind(AudioDeviceFactory::kFilePrefix, 0) == 0;
    if (options.speed != 1.0 && !fileInput) {
        launchError("tessivon: --speed needs a recording as the input (--audio-input file:PATH)");
        usageError = true;
        return std::nullopt;
    }
    if (!devices.device) {
        auto made = AudioDeviceFactory::make(input, fileInput && output.empty() ? "none" : output);
        if (!made) {
            launchError("tessivon: the audio input or output cannot be used: " + made.error);
            return std::nullopt;
        }
        devices.device = made.device;
        devices.fileInput = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device);
    }
    // A WAV file that cannot be written would lose every correction the session plays, with
    // nothing but a log line to say so: the run stops before it starts, as for the input.
    if (output.rfind(AudioDeviceFactory::kFilePrefix, 0) == 0) {
        const std::string path = output.substr(std::char_traits<char>::length(AudioDeviceFactory::kFilePrefix));
        if (auto why = cannotWriteFile(path)) {
            launchError("tessivon: the audio output cannot be used: " + path + " cannot be written (" + *why + ")");
            return std::nullopt;
        }
    }
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(devices.device);
    ADX_LOG("Audio device: %s", devices.device->description().c_str());
    return devices;
}

// The e-mail alerts and the snapshot feed see the application delegate through the reporters'
// environment, and the bark scoring reaches them through its notifiers. This is the one place
// where they are connected, before anything can make the shared managers (they keep the
// environment they are made with).
void Launcher::connectReporters() {
    ReporterEnvironment::install();
    auto& scoring = session::AdxReprimandManager::sharedInstance();
    scoring.setEmailAlertNotifier(session::unownedNotifier(AdxEmailAlertManager::sharedInstance()));
    scoring.setRemoteMonitoringNotifier(session::unownedNotifier(AdxRemoteMonitoringManager::sharedInstance()));
    // The closing summary says how many alerts and feed updates went out.
    auto& model = session::AudioModel::sharedInstance();
    model.setEmailAlertReporter(&AdxEmailAlertManager::sharedInstance());
    model.setRemoteMonitoringReporter(&AdxRemoteMonitoringManager::sharedInstance());
}

void Launcher::disconnectReporters() {
    auto& scoring = session::AdxReprimandManager::sharedInstance();
    scoring.setEmailAlertNotifier(nullptr);
    scoring.setRemoteMonitoringNotifier(nullptr);
    auto& model = session::AudioModel::sharedInstance();
    model.setEmailAlertReporter(nullptr);
    model.setRemoteMonitoringReporter(nullptr);
    ReporterEnvironment::uninstall();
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

    waitForTheSessionsEnd(program != nullptr);
    if (devices.fileInput)
        devices.fileInput->setFinishedHandler(nullptr);
    ADX_LOG("The session ends: %s", inputEnded_ ? "the input has ended" : "a stop was asked for");

    finalising_ = true;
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
