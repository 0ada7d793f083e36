#include "frame/AppDelegate.h"

#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/BuildSettings.h"
#include "frame/CloudManagerAccess.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/Reachability.h"
#include "frame/SearchPaths.h"
#include "frame/SettingsKeys.h"
#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsLog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace frame {
namespace {

using namespace settings_keys;

// The program's own settings are some two hundred; a store far larger is only counted.
constexpr std::size_t kDefaultsLoggedAtMost = 256;

std::string key(std::string_view k) {
    return std::string(k);
}

// Set by the first fatal notification of the process, which is moved to the main thread.
std::atomic<bool> gFatalInteruptionMovedToMain{false};

std::string valueText(const platform::Value& v) {
    if (const auto* a = v.asArray()) {
        std::string out = "(";
        for (std::size_t i = 0; i < a->size(); ++i)
            out += (i ? ", " : "") + valueText((*a)[i]);
        return out + ")";
    }
    if (v.asDictionary())
        return "{...}";
    if (v.asData())
        return "<data>";
    return v.toString();
}

platform::Array stringArray(const std::vector<std::string>& items) {
    platform::Array a;
    for (const auto& s : items)
        a.emplace_back(s);
    return a;
}

std::string joinedForLog(const std::vector<std::string>& items) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out + ")";
}

} // namespace

// Work that uses the delegate from a global queue: it runs only while the delegate lives, and
// the delegate does not go while it runs.
struct AppDelegate::BackgroundWork {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool closed = false;

    bool begin() {
        std::lock_guard lock(m);
        if (closed)
            return false;
        ++running;
        return true;
    }
    void end() {
        std::lock_guard lock(m);
        --running;
        cv.notify_all();
    }
    void closeAndWait() {
        std::unique_lock lock(m);
        closed = true;
        cv.wait(lock, [this] { return running == 0; });
    }
};

AppDelegate::AppDelegate(std::shared_ptr<AppLaunchEnvironment> environment, std::shared_ptr<CloudManagerAccess> cloud)
    : environment_(environment ? std::move(environment) : std::make_shared<AppLaunchEnvironment>()),
      cloud_(cloud ? std::move(cloud) : std::make_shared<CloudManagerAccess>()),
      storageWork_(std::make_shared<BackgroundWork>()) {
    connectionTestURL_ = BuildSettings::connectionTestURL();
}

AppDelegate::~AppDelegate() {
    // No observer call may be under way once the members start to go.
    fatalObserver_.reset();
    if (memoryTimer_)
        memoryTimer_->invalidate();
    storageWork_->closeAndWait();
    if (AppDelegateHub::shared() == this)
        AppDelegateHub::setShared(nullptr);
}

AppDelegate* AppDelegate::sharedInstance() {
    return dynamic_cast<AppDelegate*>(AppDelegateHub::shared());
}

// ---- Before the launch ---------------------------------------------------------------------------

std::optional<std::string> AppDelegate::configureSettingsStore(const SearchPaths& paths,
                                                               std::shared_ptr<const platform::DataFolder> data) {
    const std::string folder = paths.settingsFolder();
    if (folder.empty())
        return std::string("no settings folder can be found (neither HOME nor XDG_CONFIG_HOME is set)");
    const auto relative = data ? data->relativeName(folder) : std::nullopt;
    if (relative) {
        // Made and reached from the data folder's handle by the store itself, no link followed:
        // a link above the data folder is the owner's path and no matter, a swap inside never
        // moves the store.
        platform::UserDefaults::setStandardStore(std::move(data), (fs::path(*relative) / "settings.sqlite").string());
    } else if (!paths.library.empty() && platform::DataFolder::relativeName(paths.library, folder)) {
        return "the settings folder " + folder + " lies in the data folder " + paths.library + ", which is not open";
    } else {
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::error_code looked;
        if (ec && !fs::is_directory(folder, looked))
            return "the settings folder " + folder + " cannot be made: " + ec.message();
        platform::UserDefaults::setStandardPath((fs::path(folder) / "settings.sqlite").string());
    }
    // Opened now: the store holds the mail password, and its folder is made the owner's alone
    // (also when an earlier version made it readable by others) through what was opened, never
    // through a name that may lead elsewhere.
    platform::UserDefaults::standard();
    return std::nullopt;
}

std::vector<std::string> AppDelegate::systemPreferredLanguages() {
    // "en_CA.UTF-8" -> "en-CA"; "C" and "POSIX" name no language.
    auto tag = [](std::string locale) -> std::string {
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX")
            return {};
        for (char& c : locale)
            if (c == '_')
                c = '-';
        return locale;
    };
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string rest = list;
        for (std::size_t start = 0;;) {
            const std::size_t colon = rest.find(':', start);
            if (auto t = tag(rest.substr(start, colon - start)); !t.empty())
                out.push_back(t);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            if (auto t = tag(v); !t.empty())
                out.push_back(t);
            break;
        }
    }
    if (out.empty())
        out.push_back("en");
    return out;
}

void AppDelegate::adjustPreferredLanguages(platform::UserDefaults& store,
                                           const std::vector<std::string>& systemLanguages) {
    std::string dump;
    // A store swollen with rows nobody reads is summed up, not written out row by row.
    std::size_t notListed = 0;
    for (const auto& [k, v] : platform::userDefaultsForLog(store, kDefaultsLoggedAtMost, notListed)) {
        // Passwords stay out of the log.
        const bool secret = k.find("Password") != std::string::npos || k.find("password") != std::string::npos;
        dump += "    " + k + " = " + (secret ? std::string("********") : valueText(v)) + ";\n";
    }
    if (notListed > 0)
        dump += "    (" + std::to_string(notListed) + " keys in the store, far more than the settings: not listed)\n";
    ADX_LOG("\nDefaults Dictionary\n{\n%s}", dump.c_str());

    // The program's own lists go, so that the owner's system-wide list shows through.
    store.removeObject("AppleLanguages");
    std::vector<std::string> appleLanguages = systemLanguages;
    std::vector<std::string> nsLanguages = systemLanguages;
    ADX_LOG("\nApple Languages Defaults Up One Level:\n%s", joinedForLog(appleLanguages).c_str());
    ADX_LOG("\nApple Localisation Languages:\n%s", joinedForLog(nsLanguages).c_str());

    auto canadian = std::find(appleLanguages.begin(), appleLanguages.end(), "en-CA");
    if (canadian == appleLanguages.end())
        return;
    *canadian = "en-US";
    store.setObject("AppleLanguages", stringArray(appleLanguages));
    ADX_LOG("\nApple Languages replaced with:\n%s", joinedForLog(appleLanguages).c_str());
    if (auto second = std::find(nsLanguages.begin(), nsLanguages.end(), "en-CA"); second != nsLanguages.end()) {
        *second = "en-US";
        store.setObject("NSLanguages", stringArray(nsLanguages));
        ADX_LOG("\nApple Localisation Languages replaced with:\n%s", joinedForLog(nsLanguages).c_str());
    }
}

// ---- Launch ------------------------------------------------------------------------------------------

bool AppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options) {
    if (options.url)
        ADX_LOG("Launched to open %s: this program opens no URLs; it starts as usual", options.url->c_str());

    // 1. State, the lock and the rendezvous flag; the hub is this object from now on.
    isBackground_ = false;
    hasRequiredPriorActivityFinishedForFileSystemCheck_ = false;
    wasMonitoringAbortedByAppUpdate_ = false;
    AppDelegateHub::setShared(this);

    // 2. The orderly failure path for the main thread.
    AdxAssertionHandler::install();

    // 3. The audio session's set-up log.
    environment_->logAudioSessionSetup();

    // 4. How the previous run ended.
    const auto check = ActivityInProgress::checkForUnloggedTermination();
    wasMonitoringAbortedByAppUpdate_ = check.wasMonitoringAbortedByAppUpdate;
    appVersionUpdateDetails_ = check.appVersionUpdateDetails;

    // 5. The connection test; its answer is only logged.
    testInternetConnectionWithCompletion([](bool reachable) {
        ADX_LOG("Connection test: the Internet is %s", reachable ? "reachable" : "not reachable");
    });

    // 6. Memory warnings. Not in a build under the address checker: its shadow memory and the
    // freed blocks it holds back count as resident too, and would end every session at once.
#if !defined(__SANITIZE_ADDRESS__)
    startMemoryWarningChecks();
#endif

    // 7. The interface kit's singletons and the device's public name.
    environment_->makeInterfaceSingletons();
    platformString_ = platformString(platform());
    ADX_LOG("platformString: %s", platformString_.c_str());

    // 8. The set-up and inventory singletons, the feed's picture settings, orientation texts.
    environment_->makeFileSystemModel();
    haveProcessedFatalInteruption_ = false;
    settings_PhotoFormat_ = "jpg";
    settings_PhotoQualityInt_ = 60;
    interfaceOrientationTextArray_ = {"Unknown", "UIInterfaceOrientationPortrait",
                                      "UIInterfaceOrientationPortraitUpsideDown",
                                      "UIInterfaceOrientationLandscapeRight", "UIInterfaceOrientationLandscapeLeft"};

    // 9 - 11. Folders, default settings, the recordings folder.
    getApplicationFolderFixedPaths();
    environment_->initialiseDefaultSettings(isInitialRun_);
    getApplicationFolderVariablePaths();

    // 12. The name that tags this machine's remote-monitoring feed.
    {
        std::string name = environment_->deviceName();
        if (name.empty())
            name = platform::Device::vendorIdentifier(platform::DataFolder::shared().get());
        if (name.empty())
            name = "Unidentified Device";
        std::lock_guard lock(m_);
        iCloudDeviceName_ = name;
    }

    // 13 - 14. The cloud.
    cloud_->synchronizeKeyValueStore();
    initialiseiCloudManager();

    // 15. The one-time organisation of the files.
    environment_->organiseFileSystem();

    // 16. The storage analysis, once both the folders and the cloud's folders are known. With
    // no cloud access started no completion will come, so the launch plays both parts.
    {
        std::lock_guard lock(fileSystemSyncLock());
        if (hasRequiredPriorActivityFinishedForFileSystemCheck_ || !iCloudAccessStarted_)
            startStorageAnalysis();
        hasRequiredPriorActivityFinishedForFileSystemCheck_ = true;
    }

    // 17. The restart alert.
    {
        std::weak_ptr<int> life = life_;
        fatalObserver_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::kAudioNotificationFatalInteruption),
            [this, life](const platform::Notification& n) {
                if (life.lock())
                    fatalInteruptionTermination(n);
            }));
    }

    // 18 - 19. The root screen, the rating prompt.
    if (!environment_->makeRootScreen())
        ADX_LOG("No screens: the program runs without a window");
    environment_->initialiseAppirater();
    return true;
}

// ---- Lifecycle ---------------------------------------------------------------------------------------

void AppDelegate::recordLifecycle(std::string_view k, const std::string& text) {
    auto& store = platform::UserDefaults::standard();
    store.setString(key(k), text);
    store.synchronize();
}

void AppDelegate::applicationWillResignActive() {
    recordLifecycle(kActivityInProgressBackgroundState,
                    "WillResignActive: " + Common::getShortDateAndTimeString() + ", ");
    ADX_LOG("BACKGROUND: applicationWillResignActive");
    prepareToEnterBackground();
}

void AppDelegate::applicationDidEnterBackground() {
    recordLifecycle(kActivityInProgressBackgroundState,
                    "DidEnterBackground: " + Common::getShortDateAndTimeString() + ", ");
    environment_->finishGraphics();
    ADX_LOG("BACKGROUND: after: glFinish();");
}

void AppDelegate::applicationWillEnterForeground() {
    recordLifecycle(kActivityInProgressBackgroundState,
                    "WillEnterForeground: " + Common::getShortDateAndTimeString() + ", ");
    ADX_LOG("FOREGROUND: applicationWillEnterForeground");
}

void AppDelegate::applicationDidBecomeActive() {
    recordLifecycle(kActivityInProgressBackgroundState,
                    "DidBecomeActive: " + Common::getShortDateAndTimeString() + ", ");
    prepareToEnterForeground();
}

void AppDelegate::applicationWillTerminate() {
    const auto memory = environment_->memoryUsage();
    const double megabytes = memory ? static_cast<double>(memory->residentBytes) / 1e6 : 0.0;
    const auto states = environment_->engineStates();
    char text[256];
    const std::string now = Common::getShortDateAndTimeString();
    std::snprintf(text, sizeof text, "ApplicationWillTerminate: %s Mem: %.1fMb PrimaryState: %lld SecondaryState: %lld",
                  now.c_str(), megabytes, static_cast<long long>(states.primaryState),
                  static_cast<long long>(states.secondaryState));
    auto& store = platform::UserDefaults::standard();
    store.setString(key(kActivityInProgressAppWillTerminate), text);
    store.setString(key(kActivityInProgressLastTimestamp), now);
    store.synchronize();
    if (memoryTimer_)
        memoryTimer_->invalidate();
}

void AppDelegate::prepareToEnterBackground() {
    if (isBackground_.exchange(true))
        return;
    environment_->setIsBackground(true);
}

void AppDelegate::prepareToEnterForeground() {
    if (!isBackground_.exchange(false))
        return;
    environment_->setIsBackground(false);
}

// ---- The first fatal interruption ------------------------------------------------------------------

void AppDelegate::fatalInteruptionTermination(const platform::Notification& notification) {
    if (!gFatalInteruptionMovedToMain.exchange(true)) {
        // The first of the process goes to the main thread, whatever thread it came on.
        std::weak_ptr<int> life = life_;
        platform::dispatch::asyncMain([this, life, notification] {
            if (life.lock())
                fatalInteruptionTermination(notification);
        });
        return;
    }
    if (haveProcessedFatalInteruption_.exchange(true))
        return; // one alert per run

    std::string text;
    if (const auto* s = notification.objectAs<std::string>())
        text = *s;
    else if (const auto* c = notification.objectAs<const char*>())
        text = *c ? *c : "";
    {
        std::lock_guard lock(m_);
        fatalInteruptMessage_ = text;
    }
    ADX_LOG("ALERT:: Audio Issues: The application is experiencing audio problems and needs to be restarted:\n\t'%s'",
            text.c_str());
    showFatalInteruptionAlert(text);
}

AppDelegate::RestartAlertText AppDelegate::fatalInteruptionAlertText(const std::string& failureText) {
    RestartAlertText out;
    if (failureText.find("OSStatus: -50 Input#Frames:") != std::string::npos)
        out.messageKey = "AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50_FRAMES";
    else if (failureText.find("OSStatus: -50") != std::string::npos)
        out.messageKey = "AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50";
    else
        out.messageKey = "AUDIO_ISSUE_RESTART_ALERT_MESSAGE";
    const std::string localised = platform::localizedString(out.messageKey, "Localizable");

    static const std::string kDetailMarker = ":~: ";
    if (const auto at = failureText.rfind(kDetailMarker); at != std::string::npos) {
        out.message = localised + "\n\n(" + failureText.substr(at + kDetailMarker.size()) +
                      ")\n\nAfter quitting please restart the app to automatically submit an error report.";
    } else if (failureText.find("-50") == std::string::npos) {
        out.message = localised + "\n\n(" + failureText + ")";
    } else {
        out.message = localised;
    }
    return out;
}

void AppDelegate::showFatalInteruptionAlert(const std::string& failureText) {
    AlertRequest request;
    request.title = platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_TITLE", "Localizable");
    request.message = fatalInteruptionAlertText(failureText).message;
    request.cancelButtonTitle = platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_BUTTON", "Localizable");
    request.tag = kFatalInteruptionAlertTag;
    // The alert tells the owner to quit, and its button does (Return, Space or Esc as well as a
    // click): the session model abandons a running session on the same notification, the window
    // closes as when its owner closes it (after a session being finalised), and the owner starts
    // the program again.
    std::weak_ptr<int> life = life_;
    request.clicked = [this, life](int) {
        if (life.lock())
            environment_->closeProgramWindow();
    };
    AlertService::shared().show(std::move(request));
}

// ---- Storage analysis ----------------------------------------------------------------------------------

void AppDelegate::startStorageAnalysis() {
    ++storageAnalysesStarted_;
    auto environment = environment_;
    auto work = storageWork_;
    platform::dispatch::Queue::global(platform::dispatch::Priority::High)->async([environment, work] {
        if (!work->begin())
            return;
        struct Ended {
            BackgroundWork& work;
            ~Ended() { work.end(); }
        } ended{*work};
        AdxAssertionHandler::install();
        environment->analyzeStorageForRecordings();
    });
}

void AppDelegate::fileSystemRendezvous() {
    std::lock_guard lock(fileSystemSyncLock());
    if (hasRequiredPriorActivityFinishedForFileSystemCheck_)
        startStorageAnalysis();
    else
        hasRequiredPriorActivityFinishedForFileSystemCheck_ = true;
}

} // namespace frame
