#pragma once
// The one owner of the system's cloud storage. The cloud container is a folder that a sync
// tool shares between machines (platform::cloud::Container); with none named, the cloud is
// "not available", as a phone signed out of its account, and every per-file operation works
// on the local Documents folder instead.
//
// - Container access finds the folder, makes its layout ("Documents" and the private folder
//   "AppPrivate" with their sub-folders) and starts the metadata query, whose passes keep
//   the list of the container's files (iCloudURLs, under iCloudURLsLock) and tell the
//   delegate.
// - Per-file operations name a file by name and sub-folder of one of the two top folders
//   (SubFolder::inDocuments / SubFolder::inPrivate): paths, state, documents, removal,
//   moves, share links.
// - Bulk transfers move the local Documents files into the container and copy them back.
// - Account (identity) changes and changes of the key-value store made elsewhere reach the
//   delegate.
//
// What a folder cannot do, and what the manager does instead:
// - Files are never "in the cloud only": every listed file is downloaded, current and
//   uploaded; downloads succeed at once and eviction keeps the file (it is the only copy
//   here); upload and download waits end at their first check.
// - Share links are file:// URLs of the file in the folder, with no expiry date; a caller that
//   needs a link a stranger can open gets an error instead.
//
// Threads: the query's passes, waits and delegate calls on the main thread; removals on
// "orlwick.iCloudFileManipulation.bgqueue"; bulk workers on "orlwick.iCloudState.bgqueue";
// the rest callable from any thread.

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/cloud/Container.h"
#include "platform/cloud/MetadataItem.h"
#include "platform/cloud/MetadataQuery.h"
#include "remote/AIXiCloudDelegate.h"
#include "remote/AIXiCloudDocument.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

class AIXiCloudManager {
public:
    using BoolBlock = std::function<void(bool)>;
    using PhotoBlock = std::function<void(std::optional<platform::Data> photo)>;
    using DocumentBlock = std::function<void(std::shared_ptr<AIXiCloudDocument> document)>;
    // A progress display: the fraction done, 0 to 1 (main thread).
    using ProgressIndicator = std::function<void(float fraction)>;
    using URLList = std::vector<std::string>; // absolute file paths
    using URLDictionary = std::map<std::string, platform::cloud::MetadataItem>;

    // A sub-folder (nullopt or "": the top folder itself; may hold several levels joined by
    // "/") of one of the container's two top folders.
    struct SubFolder {
        enum class Top { Documents, AppPrivate };
        Top top = Top::Documents;
        std::optional<std::string> path;
        static SubFolder inDocuments(std::optional<std::string> path = std::nullopt) {
            return {Top::Documents, std::move(path)};
        }
        static SubFolder inPrivate(std::optional<std::string> path = std::nullopt) {
            return {Top::AppPrivate, std::move(path)};
        }
    };

    // The record of a download wait (waitForFileDownload).
    struct DownloadWait {
        BoolBlock block;
        std::string url;
        float nextDelay = 0.3f;
        float waited = 0.0f;
    };
    // The record of an upload wait (waitForFileUpload).
    struct UploadWait {
        std::string url;
        BoolBlock block;
        ProgressIndicator progress;
    };

    static constexpr const char* kDocumentsFolder = "Documents";
    static constexpr const char* kPrivateFolder = "AppPrivate";
    static constexpr const char* kUbiquityIdentityTokenKey = "IndexedLists.UbiquityIdentityToken";
    static constexpr const char* kLastImportKey = "usmTimeIntervalSince1970LastImport";
    // The folder and identity this data folder last used: at a start, that folder without that
    // identity (a share not mounted yet) is waited for, never claimed.
    static constexpr const char* kUbiquityIdentityFolderKey = "IndexedLists.UbiquityIdentityFolder";
    static constexpr const char* kFolderGoneAlertTitle = "The cloud folder is gone";
    // Posted on the main queue, with this manager as its object, once a cloud folder that was
    // waited for (since the start, or since it went mid-session) is there again and usable:
    // whoever waits for it follows at once rather than at its next use.
    static constexpr const char* kCloudFolderBackNotification = "AIXiCloudManagerCloudFolderBack";
    static constexpr const char* kFolderAwaitedAlertTitle = "The cloud folder is not there";
    static constexpr const char* kFolderIdentityAlertTitle = "The cloud folder's identity is not the one last used";
    static constexpr const char* kUploadNotStartedText =
        "The file is not in the cloud folder yet, and nothing says why. Check that your sync tool is running.";
    static constexpr const char* kUploadQuotaText =
        "The file cannot be copied to the cloud folder: its storage is full. Delete some files or get more space.";
    static constexpr const char* kUploadServerText =
        "The file cannot be copied to the cloud folder: it cannot be reached. Please try again later.";
    static constexpr const char* kUploadOtherErrorFormat =
        "The file could not be copied to the cloud folder (error %ld: %s).";

    // The process's manager, on the process's container (Container::shared(); when that names
    // no folder, the folder of the settings key kSettingName_CloudContainerFolder, if any).
    static AIXiCloudManager& getSharedSingleton();
    // Names the process's container folder (the launcher's folder option). Before the first
    // getSharedSingleton(); later calls change nothing for the shared manager.
    static void setContainerFolder(std::optional<std::string> folder);

    // A manager of its own on `container` (tests; the shared one uses the shared container).
    explicit AIXiCloudManager(std::shared_ptr<platform::cloud::Container> container);
    ~AIXiCloudManager();
    AIXiCloudManager(const AIXiCloudManager&) = delete;
    AIXiCloudManager& operator=(const AIXiCloudManager&) = delete;

    // The launch's configuration: the extensions "png", "jpg", "m4a" and "gpx", the Documents
    // folder without sub-folders, the private folder with "MonitorTrace" and
    // "PrivateRecordings", and ".jpg" files downloaded at once. The launch then sets the
    // delegate and calls initializeiCloudAccessWithCompletion.
    void applyStandardConfiguration();

    // Account and container (state).
    bool isiCloudEnabled() const { return isiCloudEnabled_.load(); }
    bool iCloudIsOn() const { return iCloudIsOn_.load(); }
    void setICloudIsOn(bool on) { iCloudIsOn_.store(on); }
    bool iCloudURLsReady() const { return iCloudURLsReady_.load(); }
    std::optional<std::string> iCloudRoot() const;
    // The local Documents folder: the one set, else the application's, else one under the
    // program's data folder. Kept after the first use.
    std::string localRoot() const;
    void setLocalRoot(std::string path);
    std::optional<std::string> iCloudDirDocuments() const;
    std::optional<std::string> iCloudDirAppPrivate() const;
    std::optional<std::string> currentiCloudToken() const;
    const std::shared_ptr<platform::cloud::Container>& container() const { return container_; }
    // The key-value store of the container (the default store).
    platform::cloud::KeyValueStore& keyValueStore() const { return container_->keyValueStore(); }

    // Configuration (set before container access).
    void setDocumentFolders(std::optional<std::vector<std::string>> folders);
    std::optional<std::vector<std::string>> documentFolders() const;
    void setPrivateFolders(std::optional<std::vector<std::string>> folders);
    std::optional<std::vector<std::string>> privateFolders() const;
    void setFilePatternsToDownloadImmediately(std::vector<std::string> patterns);
    std::vector<std::string> filePatternsToDownloadImmediately() const;
    void setICloudFileExtensions(std::map<std::string, std::string> extensions);
    std::map<std::string, std::string> iCloudFileExtensions() const;

    void setDelegate(std::weak_ptr<AIXiCloudDelegate> delegate);
    std::shared_ptr<AIXiCloudDelegate> delegate() const;

    // The file list. Users hold iCloudURLsLock around reading it (the accessors take the
    // recursive lock themselves too); the list is replaced whole, never changed in place.
    std::recursive_mutex& iCloudURLsLock() const { return iCloudURLsLock_; }
    std::shared_ptr<const URLList> iCloudURLs() const;
    std::shared_ptr<const URLDictionary> iCloudURLDictionary() const;

    // Container access and the query (Part of the manager's start).
    void initializeiCloudAccessWithCompletion(BoolBlock completion);
    void createDocumentPathsIfRequired();
    std::optional<std::string> makeFolder(const std::string& name, const std::string& parent);
    std::shared_ptr<platform::cloud::MetadataQuery> documentQuery();
    void startQuery();
    void stopQuery();
    void pauseiCloudFileUpdates() { stopQuery(); }
    void resumeiCloudFileUpdates() { startQuery(); }
    void processiCloudFiles();
    void downloadAllThumbnails();
    bool downloadFileIfNotAvailable(const std::string& url);
    bool isThumbnailsDownloadInProgress() const { return isThumbnailsDownloadInProgress_.load(); }
    // Seconds between rescans of the container (0: inotify only). Before startQuery.
    void setQueryPollInterval(double seconds) { queryPollInterval_ = seconds; }

    // Account changes.
    void iCloudAccountAvailabilityChanged();
    void iCloudKeyValueStoreDidChange();
    std::optional<std::string> saveiCloudAccountInUse();
    void updateiCloudAccountInUse() { saveiCloudAccountInUse(); }
    bool checkRequirediCloudAccountIsInUse();
    void resetiCloud();

    // Paths.
    std::string getDocURL(const std::string& name, const SubFolder& folder) const;
    // Whether the cloud folder is there now (always, with the cloud off). One that went away
    // mid-session (a share unmounted, a folder moved) is never made again: nothing is written
    // where it was until it is back.
    bool isCloudFolderPresent() const;
    // The cloud folder did not hold the identity this data folder last used there at the start
    // (a share not mounted yet): nothing is written into it, and the start's layout, key-value
    // store and file list wait until the identity is there.
    bool isCloudFolderAwaited() const;
    // The launch's words for the shared container's folder when it is waited for so; nullopt
    // when it is not.
    static std::optional<std::string> sharedCloudFolderAwaited();
    static std::string cloudFolderAwaitedText(const std::string& folder);
    // What the folder, where the identity last used there is awaited, holds instead: nothing of
    // the cloud's (a share not mounted yet?), the cloud's files without that identity (removed by
    // hand?), or another identity (the share made anew?); in the owner's words, said as a guess.
    static std::string foundInsteadOfIdentity(const std::string& folder);
    // Whether those words tell of a folder that is there (the cloud's files, another identity),
    // not of one that is gone or not mounted yet.
    static bool foundFolderIsThere(const std::string& found);
    // The way back: the shared container's folder taken as it is (the identity it holds, or one
    // written on it, is the one used from now on). The folder, or nullopt with why.
    static std::optional<std::string> takeSharedCloudFolderAsIs(std::string* why);
    static std::optional<std::string> takeFolderAsIs(platform::cloud::Container& container, std::string* why);
    static constexpr const char* kTakeAsIsOption = "--use-folder cloud";
    // Makes `folder` (a folder of a getDocURL path) and the missing levels above it, up to the
    // cloud folder with the cloud on (never the cloud folder itself), else up to the local
    // Documents folder's parent; each owner-only. False, with `ec` set, when that base is gone.
    bool makeOwnFolders(const std::string& folder, std::error_code& ec) const;
    std::string getLocalDocURL(const std::string& name, const std::optional<std::string>& subFolder) const;
    std::optional<std::string> getDocumentsSubFolderPath(const std::string& url) const;
    std::string getFileNameForLogging(const std::string& url) const;

    // Existence and state.
    bool doesFileExistInStore(const std::string& name, const SubFolder& folder);
    bool doesDirectoryExistInStore(const std::string& name, const std::optional<std::string>& subFolder);
    bool doesDocNameExistsIniCloudURLs(const std::string& name, const std::optional<std::string>& subFolder);
    bool isFileNameUnique(const std::string& name, const std::optional<std::string>& subFolder);
    bool isFileAvailableInCloud(const std::string& name, const SubFolder& folder);
    bool hasFileBeenDownloadedFromCloud(const std::string& name, const SubFolder& folder);
    bool hasFileBeenUploadedToCloud(const std::string& name, const SubFolder& folder);
    bool getStatusOfFileUploadToCloud(const std::string& name, const SubFolder& folder, std::string& errorText);
    bool getStatusOfFileUploadToCloud(const std::string& url, std::string& errorText);
    std::optional<platform::Date> getFileCreationDate(const std::string& name, const SubFolder& folder);

    // Downloads and waits (main thread; blocks on the calling queue).
    void downloadFileIfNotAvailable(const std::string& name, const SubFolder& folder, BoolBlock completion);
    void waitForFileDownload(std::shared_ptr<DownloadWait> wait);
    bool waitForFileUploadedToCloud(const std::string& name, const SubFolder& folder, ProgressIndicator progress,
                                    BoolBlock completion);
    void waitForFileUpload(std::shared_ptr<UploadWait> wait);

    // Documents (blocks on the main queue).
    void saveFile(const std::string& name, const SubFolder& folder, std::optional<platform::Data> content,
                  BoolBlock completion);
    // A local item (file or folder) removed with the cloud off, through the held local folder.
    bool removeLocalItem(const std::string& url) const;
    // saveFile with the cloud off: into the local folder, reached from the data folder's handle.
    void saveLocalFile(const std::string& name, const SubFolder& folder, std::optional<platform::Data> content,
                       BoolBlock completion);
    void updateFile(const std::string& name, const std::optional<std::string>& subFolder,
                    std::optional<platform::Data> content, BoolBlock completion);
    void loadFile(const std::string& name, const std::optional<std::string>& subFolder, PhotoBlock completion);
    void loadDoc(const std::string& name, const SubFolder& folder, DocumentBlock completion);
    void updateDoc(const std::shared_ptr<AIXiCloudDocument>& document, BoolBlock completion);

    // Removal. With iCloud on the block runs on the file-manipulation queue (directories: the
    // default global queue); otherwise at once on the caller's thread.
    void removeFile(const std::string& name, const SubFolder& folder, bool immediately, BoolBlock completion);
    void removeDirectory(const std::string& name, const std::optional<std::string>& subFolder, BoolBlock completion);
    std::error_code lastErrorOccurrence() const;

    // The file:// URL of the file in the folder; `dateValidTo` (when given) gets nullopt: the
    // link lasts as long as the file. With `publicLinkRequired`, or when the file is missing,
    // nullopt with the reason in `errorText` (logged).
    std::optional<std::string> getURLForPublishingItem(const std::string& name, const SubFolder& folder,
                                                       std::optional<platform::Date>* dateValidTo,
                                                       bool publicLinkRequired = false,
                                                       std::string* errorText = nullptr);
    // Moves a local file into the container under `name`; never replaces a file there.
    bool setUbiquitousForFile(const std::string& name, const SubFolder& folder, const std::string& sourceURL,
                              std::error_code& error);
    // Renames by replacing `replacing` with `with` in the name. A name that is taken is refused
    // and both files stay. Returns whether the file was renamed.
    bool modifyFileName(const std::string& name, const std::optional<std::string>& subFolder,
                        const std::string& replacing, const std::string& with);
    static std::string stringForState(int state);

    // Bulk transfers.
    void localToiCloud();
    void localToiCloudImpl();
    void localToiCloudImpl2();
    void checkFilesMovedToiCloud(std::vector<std::string> targets);
    void iCloudToLocal();
    void iCloudToLocalImpl();
    void iCloudToLocalImpl2();
    void checkFilesCopiedLocally(std::vector<std::string> copied);
    void downloadAllFiles();
    void evictAllFiles();
    // The direct contents of the local Documents folder and its configured sub-folders.
    std::vector<std::string> localFileSet() const;
    // The file at `source` (in the container) copied as `local`, in a local folder reached from
    // the data folder's handle; a file already there is kept (EEXIST in `error`).
    bool copyIntoLocalFolder(const std::string& source, const std::string& local, std::error_code& error) const;
    bool isMoveLocalToiCloudInProgress() const { return moveLocalToiCloudIsInProgress_.load(); }
    bool isCopyiCloudToLocalInProgress() const { return copyiCloudToLocalIsInProgress_.load(); }
    // Seconds a move or copy wait goes on without any file arriving before it gives up.
    void setTransferStallLimit(double seconds) { transferStallLimit_ = seconds; }

    // Counters.
    std::int64_t numberOfFilesToBeCopiedToiCloud() const { return numberOfFilesToBeCopiedToiCloud_.load(); }
    std::int64_t numberOfFilesCopiedToiCloud() const { return numberOfFilesCopiedToiCloud_.load(); }
    std::int64_t numberOfFilesToBeMovedToLocal() const { return numberOfFilesToBeMovedToLocal_.load(); }
    void setNumberOfFilesToBeMovedToLocal(std::int64_t v) { numberOfFilesToBeMovedToLocal_ = v; }
    std::int64_t numberOfFilesMovedToLocal() const { return numberOfFilesMovedToLocal_.load(); }
    void setNumberOfFilesMovedToLocal(std::int64_t v) { numberOfFilesMovedToLocal_ = v; }

private:
    std::string topFolderPath(SubFolder::Top top) const;
    void processOnMain(std::function<void()> work, double delay = 0);
    void background(const platform::dispatch::QueuePtr& queue, std::function<void()> work);
    // Waits `seconds` on the platform clock; false when the manager is going away.
    bool pause(double seconds);
    void notifyDelegate(const std::function<void(AIXiCloudDelegate&)>& call);
    void assertMainThread(const char* function) const;

    // Hands the container the identity this data folder last used in it, if any.
    static void expectRememberedIdentity(platform::cloud::Container& container);
    // Keeps the folder's identity as the one to wait for at the next start (not on main).
    void rememberIdentityInUse();
    void showCloudFolderAlert(bool atStart);
    // kCloudFolderBackNotification (main thread).
    void postFolderBack();
    // The window's answer "Use This Folder" to the folder awaited at the start.
    void takeCloudFolderAsIs();

    std::shared_ptr<platform::cloud::Container> container_;
    std::atomic<bool> awaitingFolder_{false};

    std::atomic<bool> isiCloudEnabled_{false};
    std::atomic<bool> iCloudIsOn_{false};
    std::atomic<bool> iCloudURLsReady_{false};
    std::atomic<bool> isThumbnailsDownloadInProgress_{false};
    std::atomic<bool> moveLocalToiCloud_{false};
    std::atomic<bool> copyiCloudToLocal_{false};
    std::atomic<bool> moveLocalToiCloudIsInProgress_{false};
    std::atomic<bool> copyiCloudToLocalIsInProgress_{false};

    mutable std::mutex stateM_;
    std::optional<std::string> currentiCloudToken_;
    std::optional<std::string> iCloudRoot_;
    mutable std::optional<std::string> localRoot_;
    std::optional<std::string> iCloudDirDocuments_;
    std::optional<std::string> iCloudDirAppPrivate_;
    std::optional<std::vector<std::string>> documentFolders_;
    std::optional<std::vector<std::string>> privateFolders_;
    std::vector<std::string> filePatternsToDownloadImmediately_;
    std::map<std::string, std::string> iCloudFileExtensions_;
    std::weak_ptr<AIXiCloudDelegate> delegate_;
    std::error_code lastErrorOccurrence_;
    std::map<std::string, platform::Date> filesCheckedAlreadyForDownloading_;

    mutable std::recursive_mutex iCloudURLsLock_;
    std::shared_ptr<const URLList> iCloudURLs_;
    std::shared_ptr<const URLDictionary> iCloudURLDictionary_;

    std::shared_ptr<platform::cloud::MetadataQuery> query_; // main thread
    double queryPollInterval_ = 2.0;
    double transferStallLimit_ = 60.0;
    // Targets of the move worker whose move failed: they never reach the file list.
    std::mutex failedMovesM_;
    std::set<std::string> failedMoves_;

    platform::dispatch::QueuePtr iCloudStateChangeProcessingQueue_;
    platform::dispatch::QueuePtr downloadThumbnailsProcessingQueue_;
    platform::dispatch::QueuePtr fileManipulationSerialQueue_;

    std::atomic<std::int64_t> numberOfFilesToBeCopiedToiCloud_{0};
    std::atomic<std::int64_t> numberOfFilesCopiedToiCloud_{0};
    std::atomic<std::int64_t> numberOfFilesToBeMovedToLocal_{0};
    std::atomic<std::int64_t> numberOfFilesMovedToLocal_{0};

    platform::ObserverToken identityObserver_;
    platform::ObserverToken keyValueObserver_;

    // Background work in flight; the destructor waits for it. Main-queue steps hold `life_`
    // weakly, so nothing runs for a manager that has gone.
    std::atomic<bool> alive_{true};
    std::mutex workM_;
    std::condition_variable workCv_;
    int inFlight_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
