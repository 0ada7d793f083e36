#include "app/ProgramSetup.h"

#include <algorithm>
#include <chrono>

#include "app/DataFolderLock.h"
#include "app/NoMicrophone.h"
#include "app/ExitDeadline.h"
#include "app/ReporterEnvironment.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "frame/SearchPaths.h"
#include "platform/DataFolder.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/DeviceNames.h"
#include "platform/audio/FileAudioDevice.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/setup/MonitorSetupRules.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "session/ReprimandNotifier.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace fs = std::filesystem;

namespace app {
namespace {

// Whether files can be made in the open `folder`: a probe made new there, written and removed,
// through the folder as it was opened (never a link followed); the reason when not.
std::optional<std::string> unwritableIn(const platform::FolderHandle& folder) {
    const std::string probe = ".write-test-" + std::to_string(getpid());
    const int fd = folder.openFile(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return std::string("files cannot be written in it (") + std::strerror(errno) + ")";
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    // Removed whether or not the write went through (a full disk leaves an empty probe).
    folder.unlink(probe);
    if (!written)
        return std::string("files cannot be written in it");
    return std::nullopt;
}

// The microphone named on the command line is the owner's choice, as a row ticked in Monitor
// Set-up is: the route keys that a session's start replays name it (with its selected
// microphone option), so that a choice stored earlier does not take the session elsewhere.
void keepNamedMicrophone(platform::audio::AudioDevice& device) {
    using screens::MonitorSetupRules;
    const auto inputs = device.inputPorts();
    if (inputs.empty())
        return;
    platform::audio::AudioRouteDescription route;
    route.inputs.push_back(inputs.front());
    const auto model = MonitorSetupRules::buildRouteModel(inputs, route, std::nullopt, false);
    auto& store = platform::UserDefaults::standard();
    MonitorSetupRules::storeInputRouteKeys(model, store);
    store.synchronize();
    ADX_LOG("The microphone named at the launch is '%s'", inputs.front().portName.c_str());
}

// Whether files can be made in `folder` (made when missing); the reason when not. For a folder
// outside the data folder (the owner's own Documents, named on its own).
std::optional<std::string> unwritable(const std::string& folder) {
    if (folder.empty())
        return std::string("no folder can be found (neither HOME nor XDG_DATA_HOME is set)");
    std::error_code ec, looked;
    fs::create_directories(folder, ec);
    // A name that cannot be looked at (a link that leads round in a loop) is said, not thrown.
    if (!fs::is_directory(folder, looked))
        return ec ? ec.message() : looked ? looked.message() : std::string("it is not a folder");
    auto opened = platform::FolderHandle::openFollowingLinks(folder);
    if (!opened)
        return std::string(std::strerror(errno));
    return unwritableIn(*opened);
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
class ProgramSetup::LogRoute {
public:
    LogRoute(bool verbose, std::ostream& err) : err_(err), wasQuiet_(platform::Log::isQuiet()) {
        const std::string path = logFilePath();
        if (auto why = platform::LogFile::open(path)) {
            err << "tessivon: the log cannot be written to " << path << " (" << *why << "); it stays here"
                << std::endl;
            return;
        }
        opened_ = true;
        if (!verbose)
            platform::Log::setQuiet(true);
        // A log whose disk refuses it (full, failing) is said once, on the terminal, where the
        // owner reads the program's errors; the session's end line says it too.
        platform::LogFile::setFailureReporter([&err, alive = std::weak_ptr<int>(alive_)](const std::string& words) {
            platform::dispatch::asyncMain([&err, alive, words] {
                if (alive.lock())
                    err << "tessivon: " << words << std::endl;
            });
        });
    }
    ~LogRoute() { close(platform::LogFile::kMostSecondsAtClose); }
    // Ends the route, waiting at most `seconds` for the lines handed in.
    void close(double seconds) {
        if (!opened_)
            return;
        opened_ = false;
        platform::LogFile::setFailureReporter(nullptr);
        platform::Log::setQuiet(wasQuiet_);
        // A disk that does not answer keeps the last lines, not the program.
        if (const auto lost = platform::LogFile::close(
                std::chrono::milliseconds(static_cast<long>(std::max(0.0, seconds) * 1000.0))))
            err_ << "tessivon: " << *lost << std::endl;
    }
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;

private:
    std::ostream& err_;
    bool wasQuiet_;
    bool opened_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

ProgramSetup::ProgramSetup(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

ProgramSetup::~ProgramSetup() {
    if (saysStoreWaits_)
        platform::UserDefaults::setWaitReporter(nullptr);
    releaseDataFolder();
}

bool ProgramSetup::waitForTheSettingsStore() {
    // Its share of what is left of the program's end once a stop has begun, the log's after it.
    const double seconds = ExitDeadline::secondsLeft(
        std::chrono::duration<double>(platform::UserDefaults::diskBounds().exitWaits).count(), ExitDeadline::kLogReserve);
    // The store's own bound on the whole wait, cut to `seconds` for this wait alone.
    const auto bounds = platform::UserDefaults::diskBounds();
    auto cut = bounds;
    cut.exitWaits = std::min(bounds.exitWaits,
                             std::chrono::milliseconds(static_cast<long>(std::max(0.0, seconds) * 1000.0)));
    platform::UserDefaults::setDiskBounds(cut);
    const auto unwritten = platform::UserDefaults::waitForWritersAtExit();
    platform::UserDefaults::setDiskBounds(bounds);
    if (unwritten)
        err_ << "tessivon: " << *unwritten << std::endl;
    if (saysStoreWaits_) {
        platform::UserDefaults::setWaitReporter(nullptr);
        saysStoreWaits_.reset();
    }
    return unwritten.has_value();
}

void ProgramSetup::closeLog() {
    if (logRoute_)
        logRoute_->close(ExitDeadline::secondsLeft(platform::LogFile::kMostSecondsAtClose, 0.5));
    logRoute_.reset();
    routeLog_ = false;
}

void ProgramSetup::releaseDataFolder() {
    if (folderLock_ && platform::DataFolder::shared() == folderLock_->dataFolder())
        platform::DataFolder::setShared(nullptr);
    folderLock_.reset();
}

std::string ProgramSetup::logFilePath() {
    return (fs::path(frame::SearchPaths::current().library) / "Logs" / "tessivon.log").string();
}

void ProgramSetup::markPackagedSampleSessions(bool on, bool sayAtTheEnd) {
    auto& model = session::AudioModel::sharedInstance();
    model.setInputNote(on && sayAtTheEnd ? kSampleSessionMark : "");
    model.setSessionInput(on ? std::string(session::AdxStatusObject::kPackagedSampleInput) : std::string());
}

std::string ProgramSetup::packagedSamplePath() {
    const std::string folder = platform::Resources::path("Sample Files");
    return folder.empty() ? std::string() : (fs::path(folder) / kPackagedSample).string();
}

void ProgramSetup::error(const std::string& line) {
    lastError_ = line;
    err_ << line << std::endl;
}

bool ProgramSetup::prepareFolders(const LaunchOptions& options) {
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
    // root folder) what it cannot write there: it stops before it starts anything. The folder
    // the owner named is made by that name; everything inside it is reached from the folder as
    // the lock opens it.
    if (paths.library.empty()) {
        error("tessivon: the data folder cannot be used: no folder can be found (neither HOME nor XDG_DATA_HOME "
              "is set)");
        return false;
    }
    {
        std::error_code ec, looked;
        fs::create_directories(paths.library, ec);
        if (!fs::is_directory(paths.library, looked)) {
            error("tessivon: the data folder " + paths.library + " cannot be used: " +
                  (ec ? ec.message() : looked ? looked.message() : std::string("it is not a folder")));
            return false;
        }
    }
    // Before anything else looks at the folder: a second program would finish or undo the
    // first one's plans, scan and purge the recordings under it, rotate its log and write its
    // settings.
    if (!folderLock_ || folderLock_->folder() != paths.library) {
        releaseDataFolder();
        auto taken = DataFolderLock::take(paths.library);
        if (auto* inUse = std::get_if<DataFolderLock::InUse>(&taken)) {
            error(inUse->message);
            return false;
        }
        // A start that cannot be sure it is alone on the folder does not run either.
        if (auto* unsure = std::get_if<DataFolderLock::Unsure>(&taken)) {
            error(unsure->message);
            return false;
        }
        folderLock_ = std::move(std::get<std::unique_ptr<DataFolderLock>>(taken));
    }
    const platform::DataFolder& data = *folderLock_->dataFolder();
    // The cloud folder is another machine's to change at any moment: inside the data folder its
    // sync would move and remove the program's own files under it.
    if (options.cloudDir && insideDataFolder(data, *options.cloudDir)) {
        error("tessivon: --cloud-dir " + *options.cloudDir + " lies inside the data folder " + data.path() +
              ": choose a cloud folder outside it");
        usageError_ = true;
        releaseDataFolder();
        return false;
    }
    if (auto root = data.openFolder(".")) {
        if (auto why = unwritableIn(*root)) {
            error("tessivon: the data folder " + paths.library + " cannot be used: " + *why);
            releaseDataFolder();
            return false;
        }
    }
    // A folder of the program's that is a link would take its tidying, its recordings and its
    // settings to wherever the link leads.
    if (auto linked = linkedFolder(data, usedFolders(paths))) {
        error(*linked);
        releaseDataFolder();
        return false;
    }
    // The one open data folder, for every part of the program that reaches inside it.
    platform::DataFolder::setShared(folderLock_->dataFolder());
    // The log's and the settings' folders are made from it (no link followed) before the log and
    // the store, which name them by path, look for them.
    for (const std::string& folder : {paths.library + "/Logs", paths.settingsFolder()})
        if (const auto relative = data.relativeName(folder); relative && *relative != ".")
            data.makeFolders(*relative);
    if (!platform::DataFolder::relativeName(paths.library, paths.documents)) {
        if (auto why = unwritable(paths.documents)) {
            error("tessivon: the data folder " + paths.documents + " cannot be used: " + *why);
            releaseDataFolder();
            return false;
        }
    }
    if (routeLog_ && !logRoute_)
        logRoute_ = std::make_unique<LogRoute>(options.verbose, err_);
    // A settings disk that does not answer holds up the start and the stop: they say what they
    // wait for, on the terminal and (during a session) in the window's status line.
    saysStoreWaits_ = std::make_shared<int>(0);
    platform::UserDefaults::setWaitReporter(
        [&err = err_, alive = std::weak_ptr<int>(saysStoreWaits_)](const std::string& text) {
            platform::NotificationCenter::defaultCenter().postOnMainQueue(
                std::string(notifications::kAudioModelNotificationStatusMessage), text);
            // The terminal takes a line from any thread; another stream only from the main one (a
            // waiting opening holds the main thread: it reaches the terminal all the same).
            if (platform::dispatch::isMainThread() || &err == &std::cerr) {
                if (alive.lock())
                    err << "tessivon: " << text << std::endl;
                return;
            }
            platform::dispatch::asyncMain([&err, alive, text] {
                if (alive.lock())
                    err << "tessivon: " << text << std::endl;
            });
        });
    if (auto why = frame::AppDelegate::configureSettingsStore(paths, folderLock_->dataFolder()))
        err_ << "tessivon: " << *why << "; the settings may not be kept." << std::endl;
    // The owner's settings may all be in a store the program may not open: it does not run on
    // defaults that would later take their place.
    if (const auto refusal = platform::UserDefaults::standard().refusal()) {
        error("tessivon: " + *refusal);
        return false;
    }
    if (const auto damage = platform::UserDefaults::standard().damage())
        err_ << "tessivon: your settings are lost (" << damage->reason
             << "); the default settings are used from now on. The damaged settings store is kept at "
             << damage->keptAt << std::endl;
    return true;
}

bool ProgramSetup::prepare(const LaunchOptions& options) {
    lastError_.clear();
    usageError_ = false;
    platform::dispatch::setMainThread();
    if (!prepareFolders(options))
        return false;
    frame::AppDelegate::adjustPreferredLanguages(platform::UserDefaults::standard(),
                                                 frame::AppDelegate::systemPreferredLanguages());
    ADX_LOG("Tessivon %s started", TESSIVON_VERSION);
    if (folderLock_ && folderLock_->notDurable())
        ADX_LOG("%s", folderLock_->notDurable()->c_str());
    if (options.cloudDir)
        AIXiCloudManager::setContainerFolder(*options.cloudDir);
    takeFoldersAsIs(options);
    return true;
}

std::optional<ProgramSetup::Devices> ProgramSetup::makeDevices(const LaunchOptions& options, bool& usageError,
                                                               bool monitoringWithoutWindow) {
    using platform::audio::AudioDeviceFactory;
    const std::string input = options.audioInput.value_or("");
    const std::string output = options.audioOutput.value_or("");
    Devices devices;

    if (!options.audioInput && monitoringWithoutWindow) {
        // The system's capture device; with none, no session (nothing stands in for it unasked).
        auto real = AudioDeviceFactory::make("", output);
        if (real && !real.device->inputPorts().empty()) {
            devices.device = real.device;
        } else if (platform::audio::DeviceNames::isRefusal(real.error)) {
            // There are devices, and the output named is not one of them: said as such, not as
            // a missing microphone. A name that is not there is a fault of the command line.
            error("tessivon: " + real.error);
            usageError = true;
            return std::nullopt;
        } else {
            // Asked while what stands in the way is still there; the device's own account is the
            // log's.
            const auto problem = real && real.device ? real.device->whyCaptureCannotStart() : std::nullopt;
            ADX_LOG("No microphone is heard (%s): no session is started",
                    real.error.empty() ? "no capture device" : real.error.c_str());
            error("tessivon: " + no_microphone::refusal(problem, packagedSamplePath()));
            return std::nullopt;
        }
    }
    const bool fileInput = input.rfind(AudioDeviceFactory::kFilePrefix, 0) == 0;
    if (options.speed != 1.0 && !fileInput) {
        error("tessivon: --speed needs a recording as the input (--audio-input file:PATH)");
        usageError = true;
        return std::nullopt;
    }
    if (!devices.device) {
        auto made = AudioDeviceFactory::make(input, fileInput && output.empty() ? "none" : output);
        if (!made) {
            // A wrong name says so itself, with the names there are, and is a fault of the
            // command line (as --help gives its status); a device that fails is the job's.
            const bool refused = platform::audio::DeviceNames::isRefusal(made.error);
            error(refused ? "tessivon: " + made.error
                          : "tessivon: the audio input or output cannot be used: " + made.error);
            usageError = refused;
            return std::nullopt;
        }
        devices.device = made.device;
        devices.fileInput = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device);
        devices.packagedSample = devices.fileInput && no_microphone::namesPackagedSample(input, packagedSamplePath());
    }
    if (options.audioInput && !fileInput && input != "default")
        keepNamedMicrophone(*devices.device);
    // A WAV file that cannot be written would lose every correction the session plays, with
    // nothing but a log line to say so: the run stops before it starts, as for the input.
    if (output.rfind(AudioDeviceFactory::kFilePrefix, 0) == 0) {
        const std::string path = output.substr(std::char_traits<char>::length(AudioDeviceFactory::kFilePrefix));
        if (auto why = cannotWriteFile(path)) {
            error("tessivon: the audio output cannot be used: " + path + " cannot be written (" + *why + ")");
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
void ProgramSetup::connectReporters() {
    ReporterEnvironment::install();
    auto& scoring = session::AdxReprimandManager::sharedInstance();
    scoring.setEmailAlertNotifier(session::unownedNotifier(AdxEmailAlertManager::sharedInstance()));
    scoring.setRemoteMonitoringNotifier(session::unownedNotifier(AdxRemoteMonitoringManager::sharedInstance()));
    // The closing summary says how many alerts and feed updates went out.
    auto& model = session::AudioModel::sharedInstance();
    model.setEmailAlertReporter(&AdxEmailAlertManager::sharedInstance());
    model.setRemoteMonitoringReporter(&AdxRemoteMonitoringManager::sharedInstance());
}

void ProgramSetup::disconnectReporters() {
    auto& scoring = session::AdxReprimandManager::sharedInstance();
    scoring.setEmailAlertNotifier(nullptr);
    scoring.setRemoteMonitoringNotifier(nullptr);
    auto& model = session::AudioModel::sharedInstance();
    model.setEmailAlertReporter(nullptr);
    model.setRemoteMonitoringReporter(nullptr);
    ReporterEnvironment::uninstall();
}

} // namespace app
