#pragma once
// The application object. It starts the system in a fixed order (crash-recovery check, shared
// singletons, folders, default settings, recordings folder, cloud link, one-time migration,
// storage analysis, root screen), records every lifecycle transition in the crash-recovery keys
// of the settings store, relays memory pressure, turns the first fatal audio problem of a run
// into a restart alert, and is the hub through which the other subsystems reach the folders,
// the cloud, reachability and the shared services (HTTP, confirmation codes, device name,
// orientation rules, memory figures).
//
// The layers above the frame are reached through an AppLaunchEnvironment and a
// CloudManagerAccess (see there); without them the delegate runs as a program with no screens
// and no cloud.
//
// Threads: the launch and the lifecycle on the main thread; the folder properties are set
// there and read from any thread; fatalInteruptionTermination may arrive on any thread.
// Topic files: AppDelegate_folders.cpp (folders and file checks), AppDelegate_services.cpp
// (cloud, connection test, HTTP, codes, device, orientation), AppDelegate_memory.cpp.

#include "frame/AppDelegateHub.h"
#include "frame/AppLaunchEnvironment.h"
#include "frame/HttpClient.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {
class DataFolder;
class UserDefaults;
}

namespace frame {

class CloudManagerAccess;
class Reachability;
class SearchPaths;

class AppDelegate : public AppDelegateHub {
public:
    // A memory warning with more resident bytes than this raises the limit notification.
    static constexpr std::uint64_t kMaxResidentBytes = 120'000'000;
    // Seconds of the platform clock between two looks at the memory.
    static constexpr double kMemoryCheckInterval = 10.0;
    // The tag of the restart alert.
    static constexpr int kFatalInteruptionAlertTag = 100;

    AppDelegate(std::shared_ptr<AppLaunchEnvironment> environment = nullptr,
                std::shared_ptr<CloudManagerAccess> cloud = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The application delegate of the process (the one registered as the hub), or nullptr.
    static AppDelegate* sharedInstance();

    // ---- Before the launch (the program's main) --------------------------------------------
    // Makes the settings folder of `paths`, points the settings store at it and opens it (its
    // damage() and refusal() then tell what was found). A settings folder inside the data folder
    // is made and reached from `data`, the data folder as the start opened it, no link followed;
    // one outside (the owner's configuration folder) by its path, once. The reason, when the
    // folder cannot be made, or lies inside a data folder that is not open (the store then stays
    // where it was).
    static std::optional<std::string> configureSettingsStore(const SearchPaths& paths,
                                                             std::shared_ptr<const platform::DataFolder> data);
    // The owner's preferred languages, most wanted first, as language tags ("en-CA"), from
    // LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
    static std::vector<std::string> systemPreferredLanguages();
    // Puts "en-US" in place of the first "en-CA" of "AppleLanguages" (and of "NSLanguages")
    // so that Canadian English reads the US texts; writes the lists back only when changed.
    static void adjustPreferredLanguages(platform::UserDefaults& store,
                                         const std::vector<std::string>& systemLanguages);

    // ---- Launch and lifecycle (main thread) ----------------------------------------------------
    struct LaunchOptions {
        // A URL the program was asked to open. Opening URLs is not a feature of this program:
        // it is logged and the program starts as usual.
        std::optional<std::string> url;
    };
    bool didFinishLaunchingWithOptions(const LaunchOptions& options = {});

    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    void applicationDidReceiveMemoryWarning();
    void prepareToEnterBackground();
    void prepareToEnterForeground();

    // Observer of "kAudioNotificationFatalInteruption" (object: the failure text); any thread.
    void fatalInteruptionTermination(const platform::Notification& notification);
    // The sound system failed in a way that needs the program restarted (its alert is up or
    // was answered): no session can start in this run. Any thread.
    bool soundNeedsRestart() const { return haveProcessedFatalInteruption_.load(); }
    // The message key and text of the restart alert for a failure text.
    struct RestartAlertText {
        std::string messageKey;
        std::string message;
    };
    static RestartAlertText fatalInteruptionAlertText(const std::string& failureText);

    // Looks at the memory every `interval` seconds of the platform clock on the main queue and
    // raises a memory warning when the machine runs short or this process grows past
    // kMaxResidentBytes. Started by the launch; 0 stops it.
    void startMemoryWarningChecks(double interval = kMemoryCheckInterval);
    void checkMemory();

    // ---- Folders (AppDelegate_folders.cpp) -------------------------------------------------------
    void getApplicationFolderFixedPaths();
    void getApplicationFolderVariablePaths();
    void assignAppDirSessionRecordings();
    void switchSessionRecordingsToAPrivateDirectory();
    void switchSessionRecordingsBackToDocumentsDirectory();
    static bool doesFile(const std::string& name, const std::string& existAtPath);
    static bool removeZeroLengthFile(const std::string& name, const std::string& atPath);

    std::string appDirSamples() const override;
    std::string appDirSettings() const;
    std::string appDirTemporary() const;
    std::string appDirDocuments() const override;
    std::string appDirRecordedCommands() const override;
    std::string appDirSessionRecordings() const override;
    std::string appDirHiddenSessionRecordings() const override;
    std::string appDirSessionSummaries() const override;
    // The first start of the installation: the session-summaries folder was made by this launch.
    bool isInitialRun() const { return isInitialRun_.load(); }

    // ---- Cloud (AppDelegate_services.cpp) ----------------------------------------------------------
    void initialiseiCloudManager();
    // What the access completion does: record the outcome, then meet the launch.
    void iCloudAccessCompleted(bool success);
    void showiCloudUnavailabilityAlert();
    // The cloud manager's callbacks (main thread).
    void iCloudURLsAreAvailable();
    void iCloudKeyValueStoreWasUpdated();
    void didGetURLForUbiquityContainerWithIdentifier();
    void fileTransferFromiCloudToLocalIsComplete();
    void filesQueuedToMoveFromLocalToiCloudIsComplete();

    // ---- Connection test, HTTP, codes, device ------------------------------------------------------
    // Reaches the build's connection-test page once and calls `completion` on the main queue
    // with the answer; without a configured page it logs "not configured" and never calls it.
    // Leaves a reachability monitor behind in any case.
    void testInternetConnectionWithCompletion(std::function<void(bool)> completion);
    void setConnectionTestURL(std::string url) { connectionTestURL_ = std::move(url); }
    std::shared_ptr<Reachability> internetReachableFoo() const;
    bool isWiFiAvailable() const;

    // GET of `fromURL` with the parameters as a percent-encoded query; `completion` (on the HTTP
    // queue) gets the parsed JSON (nullopt when the body is not JSON) and the error text
    // (transport or parse), nullopt when there was none.
    using JsonCompletion = std::function<void(std::optional<nlohmann::json> json, std::optional<std::string> error)>;
    std::shared_ptr<HttpClient::Task> httpGetCall(const std::map<std::string, std::string>& parameters,
                                                  const std::string& fromURL, JsonCompletion completion);

    // The 23-character confirmation code of a text; nullopt for an empty text.
    static std::optional<std::string> generateUUIDStringFromString(const std::string& text);
    // The hardware model of this machine, and the public name of a model identifier (an
    // identifier the table does not know answers itself).
    static std::string platform();
    static std::string platformString(const std::string& identifier);
    const std::string& platformString() const { return platformString_; }

    // ---- Orientation (main thread) ---------------------------------------------------------------
    unsigned long supportedInterfaceOrientationsForWindow() { return supportedInterfaceOrientationsForTopController(); }
    unsigned long supportedInterfaceOrientationsForTopController();

    // ---- Problem report (AppDelegate_report.cpp) ----------------------------------------------------
    // Writes the owner's problem report (what it is about, this run's crash-recovery notes, the
    // recent log) into the data folder and tells the owner where it is; main thread.
    void submitUserProblemReport(const std::optional<std::string>& about = std::nullopt);

    // ---- Memory ------------------------------------------------------------------------------------
    // Resident bytes, logged with the virtual size; 0 when the memory cannot be read.
    std::uint64_t log_memory_usage();
    // "Resident = %.1fMb, Virtual = %.1fMb", or "Unavailable".
    std::string get_memory_usage_string();

    // ---- State -------------------------------------------------------------------------------------
    bool isBackground() const { return isBackground_.load(); }
    bool wasMonitoringAbortedByAppUpdate() const { return wasMonitoringAbortedByAppUpdate_; }
    const std::string& appVersionUpdateDetails() const { return appVersionUpdateDetails_; }
    std::optional<std::string> audioInteruptionFeedLostMessage() const { return std::nullopt; }
    const std::vector<std::string>& interfaceOrientationTextArray() const { return interfaceOrientationTextArray_; }
    bool hasRequiredPriorActivityFinishedForFileSystemCheck() const {
        return hasRequiredPriorActivityFinishedForFileSystemCheck_.load();
    }
    // How many storage analyses of the recordings this delegate has started (one per launch).
    int storageAnalysesStarted() const { return storageAnalysesStarted_.load(); }
    bool iCloudIsOn() const { return iCloudIsOn_.load(); }
    bool iCloudIsEnabled() const { return iCloudIsEnabled_.load(); }
    std::optional<std::string> iCloudDirDocuments() const;
    std::optional<std::string> iCloudDirAppPrivate() const;
    std::string iCloudDeviceName() const;
    const std::string& settings_PhotoFormat() const { return settings_PhotoFormat_; }
    std::int64_t settings_PhotoQualityInt() const { return settings_PhotoQualityInt_; }
    AppLaunchEnvironment& environment() const { return *environment_; }
    CloudManagerAccess& iCloudManager() const { return *cloud_; }

private:
    void recordLifecycle(std::string_view key, const std::string& text);
    void startStorageAnalysis();
    void fileSystemRendezvous();
    void showFatalInteruptionAlert(const std::string& failureText);
    void setFolder(std::string& field, const std::string& value);
    std::string folder(const std::string& field) const;

    std::shared_ptr<AppLaunchEnvironment> environment_;
    std::shared_ptr<CloudManagerAccess> cloud_;

    std::atomic<bool> isBackground_{false};
    std::atomic<bool> isInitialRun_{false};
    std::atomic<bool> hasRequiredPriorActivityFinishedForFileSystemCheck_{false};
    std::atomic<bool> haveProcessedFatalInteruption_{false};
    std::atomic<bool> iCloudIsOn_{false};
    std::atomic<bool> iCloudIsEnabled_{false};
    std::atomic<bool> iCloudAccessStarted_{false};
    std::atomic<int> storageAnalysesStarted_{0};
    bool iCloudManagerSet_ = false; // main thread
    bool wasMonitoringAbortedByAppUpdate_ = false;
    std::string appVersionUpdateDetails_;
    std::string fatalInteruptMessage_;
    std::string platformString_;
    std::string settings_PhotoFormat_ = "jpg";
    std::int64_t settings_PhotoQualityInt_ = 60;
    std::vector<std::string> interfaceOrientationTextArray_;
    std::string connectionTestURL_;

    mutable std::mutex m_; // the folders, the cloud folders, the device name, the monitor
    std::string appDirSamples_, appDirSettings_, appDirTemporary_, appDirDocuments_, appDirRecordedCommands_,
        appDirSessionRecordings_, appDirHiddenSessionRecordings_, appDirSessionSummaries_;
    std::optional<std::string> iCloudDirDocuments_, iCloudDirAppPrivate_;
    std::string iCloudDeviceName_;
    std::shared_ptr<Reachability> internetReachableFoo_;

    // Memory checks: the timer, and whether the last look was above the limit.
    platform::dispatch::TimerPtr memoryTimer_;
    bool wasAboveMemoryLimit_ = false;

    // Orientation log memory (main thread).
    std::optional<unsigned long> lastOrientationMask_;
    std::string lastTopControllerClass_;

    // Storage analyses queued or running; the destructor waits for them.
    struct BackgroundWork;
    std::shared_ptr<BackgroundWork> storageWork_;

    platform::ObserverToken fatalObserver_;
    // Blocks queued for later hold this weakly, so nothing runs for a delegate that has gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace frame
