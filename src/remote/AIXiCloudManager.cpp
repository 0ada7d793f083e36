/*
 * Finds the cloud container's folder, lays it out and watches it, then publishes what the watch
 * finds. Start-up looks for the folder on a background queue, makes the sub-folders there and
 * starts the query on the main thread. Each pass of that query switches its updates off, swaps in
 * a new file list, tells the delegate and starts at most one follow-up: a move, a copy or a
 * download pass, after which updates go on again. stateM_ guards paths and configuration,
 * iCloudURLsLock_ the published list, and workM_ the count of background work that the destructor
 * waits for. Configuration has to be set before start-up, because layout and query read it then.
 */
#include "remote/AIXiCloudManager.h"
#include "remote/OwnerOnlyFolders.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/UbiquitousItem.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;
using platform::cloud::FileCoordinator;
using platform::cloud::MetadataQuery;

namespace {

// The folder of the settings, for a program started without a folder option.
std::optional<std::string> folderFromSettings() {
    // An empty setting counts as no setting, so the caller sees either a usable folder name or
    // nullopt.
    auto s = UserDefaults::standard().optionalStringForKey(std::string(settings_keys::kSetting_CloudContainerFolder));
    if (s && !s->empty())
        return s;
    return std::nullopt;
}

// Takes the first source that gives a non-empty value: the application's own folder,
// TESSIVON_HOME, XDG_DATA_HOME, HOME, then /tmp. The suffix differs: TESSIVON_HOME=/data gives
// /data/Documents, while HOME=/home/u alone gives /home/u/.local/share/tessivon/Documents.
std::string defaultLocalRoot() {
    if (auto* hub = frame::AppDelegateHub::shared()) {
        std::string d = hub->appDirDocuments();
        if (!d.empty())
            return d;
    }
    if (const char* home = std::getenv("TESSIVON_HOME"); home && *home)
        return std::string(home) + "/Documents";
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.local/share";
    else
        base = "/tmp";
    return base + "/tessivon/Documents";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

AIXiCloudManager& AIXiCloudManager::getSharedSingleton() {
    // Made once, under the lock of the function-local static; never destroyed (queued work
    // may still reach it while the process exits).
    static AIXiCloudManager* shared = [] {
        // The settings are asked only when the shared container names no folder, so a folder given
        // at launch wins over the stored one.
        auto container = platform::cloud::Container::shared();
        if (!container->folder()) {
            if (auto folder = folderFromSettings()) {
                container = std::make_shared<platform::cloud::Container>(folder);
                // The replacement becomes the shared container too; otherwise other users of
                // Container::shared() would work on a different object than this manager.
                platform::cloud::Container::setShared(container);
            }
        }
        return new AIXiCloudManager(container);
    }();
    return *shared;
}

// With nullopt the new container names no folder, so getSharedSingleton still turns to the
// settings afterwards.
void AIXiCloudManager::setContainerFolder(std::optional<std::string> folder) {
    auto container = std::make_shared<platform::cloud::Container>(std::move(folder));
    // Before anything reads the identity: the launch says at once when the folder is waited for.
    expectRememberedIdentity(*container);
    platform::cloud::Container::setShared(std::move(container));
}

// A null container is replaced by one without a folder, so container_ is never null and the other
// methods use it unchecked.
AIXiCloudManager::AIXiCloudManager(std::shared_ptr<platform::cloud::Container> container)
    : container_(container ? std::move(container) : std::make_shared<platform::cloud::Container>(std::nullopt)) {
    // Before the first reading, which claims a folder without an identity.
    expectRememberedIdentity(*container_);
    currentiCloudToken_ = container_->ubiquityIdentityToken();
    // A folder waited for (a share not mounted yet) is the cloud all the same: the start goes on
    // without writing into it, as when the folder goes mid-session.
    isiCloudEnabled_ = currentiCloudToken_.has_value() || container_->identityAwaited();

    // Each serial queue keeps its own work in order, but work on two different queues may overlap.
    // All three run at low priority through the same global queue.
    auto lowGlobal = dispatch::Queue::global(dispatch::Priority::Low);
    iCloudStateChangeProcessingQueue_ = dispatch::Queue::createSerial("orlwick.iCloudState.bgqueue", lowGlobal);
    downloadThumbnailsProcessingQueue_ = dispatch::Queue::createSerial("orlwick.iCloudTNs.bgqueue", lowGlobal);
    fileManipulationSerialQueue_ = dispatch::Queue::createSerial("orlwick.iCloudFileManipulation.bgqueue", lowGlobal);

    auto& center = NotificationCenter::defaultCenter();
    // The handlers hold life_ weakly and test it first, so a notification that arrives after the
    // manager has gone does not touch `self`.
    std::weak_ptr<int> life = life_;
    auto* self = this;
    auto* c = container_.get();
    identityObserver_ =
        ObserverToken(center.addObserver(std::string(platform::cloud::Container::kIdentityDidChangeNotification),
                                         [self, c, life](const Notification& n) {
                                             // Every container posts under the same notification
                                             // name, so the sender's address decides whether the
                                             // change concerns this manager.
                                             auto* who = n.objectAs<platform::cloud::Container*>();
                                             if (!who || *who != c || !life.lock())
                                                 return;
                                             self->iCloudAccountAvailabilityChanged();
                                         }));
    auto* store = &container_->keyValueStore();
    keyValueObserver_ =
        ObserverToken(center.addObserver(std::string(platform::cloud::KeyValueStore::kDidChangeExternallyNotification),
                                         [self, store, life](const Notification& n) {
                                             auto* who = n.objectAs<platform::cloud::KeyValueStore*>();
                                             if (!who || *who != store || !life.lock())
                                                 return;
                                             self->iCloudKeyValueStoreDidChange();
                                         }));
    // Watching starts last, once both observers are registered, so that the first change it
    // reports already has a listener. Without a folder there is nothing to watch.
    if (container_->folder()) {
        container_->startIdentityMonitoring(2.0);
        container_->keyValueStore().startWatching(1.0);
    }
}

// Order matters here: work is told to end, then the observers and the query go so that they bring
// no new work, and only then does the wait for running work begin. The members that work uses are
// destroyed after this body, so they outlive the wait.
AIXiCloudManager::~AIXiCloudManager() {
    alive_ = false;
    workCv_.notify_all();
    identityObserver_.reset();
    keyValueObserver_.reset();
    if (query_)
        query_->stopQuery();
    // Background work checks alive_ and ends soon; wait for it, but not for ever.
    std::unique_lock lock(workM_);
    // inFlight_ also counts work still queued, not just work that is running. After 30 seconds the
    // destructor logs and goes on regardless.
    if (!workCv_.wait_for(lock, std::chrono::seconds(30), [this] { return inFlight_ == 0; }))
        ADX_LOG("Cloud work still running while its manager goes");
    container_->stopIdentityMonitoring();
    container_->keyValueStore().stopWatching();
}

// The four extensions are the most that documentQuery turns into a filter; a fifth would make it
// list every file. The "" entries stand for the top folder itself and are skipped when sub-folders
// are made, but the lists must be present, since nullopt means that the top folder is not made at
// all.
void AIXiCloudManager::applyStandardConfiguration() {
    setICloudFileExtensions({{"png", "png"}, {"jpg", "jpg"}, {"m4a", "m4a"}, {"gpx", "gpx"}});
    setDocumentFolders(std::vector<std::string>{""});
    setPrivateFolders(std::vector<std::string>{"", "MonitorTrace", "PrivateRecordings"});
    setFilePatternsToDownloadImmediately({".jpg"});
}

// ---------------------------------------------------------------------------------------------
// State and configuration

std::optional<std::string> AIXiCloudManager::iCloudRoot() const {
    std::lock_guard lock(stateM_);
    return iCloudRoot_;
}

std::string AIXiCloudManager::localRoot() const {
    std::lock_guard lock(stateM_);
    // The default is worked out once and kept, so later changes of the environment have no effect.
    // It is computed while stateM_ is held, and that mutex is not recursive: defaultLocalRoot must
    // not lead back into the accessors here.
    if (!localRoot_)
        localRoot_ = defaultLocalRoot();
    return *localRoot_;
}

void AIXiCloudManager::setLocalRoot(std::string path) {
    std::lock_guard lock(stateM_);
    localRoot_ = std::move(path);
}

std::optional<std::string> AIXiCloudManager::iCloudDirDocuments() const {
    std::lock_guard lock(stateM_);
    return iCloudDirDocuments_;
}

std::optional<std::string> AIXiCloudManager::iCloudDirAppPrivate() const {
    std::lock_guard lock(stateM_);
    return iCloudDirAppPrivate_;
}

std::optional<std::string> AIXiCloudManager::currentiCloudToken() const {
    std::lock_guard lock(stateM_);
    return currentiCloudToken_;
}

void AIXiCloudManager::setDocumentFolders(std::optional<std::vector<std::string>> folders) {
    std::lock_guard lock(stateM_);
    documentFolders_ = std::move(folders);
}

std::optional<std::vector<std::string>> AIXiCloudManager::documentFolders() const {
    std::lock_guard lock(stateM_);
    return documentFolders_;
}

void AIXiCloudManager::setPrivateFolders(std::optional<std::vector<std::string>> folders) {
    std::lock_guard lock(stateM_);
    privateFolders_ = std::move(folders);
}

std::optional<std::vector<std::string>> AIXiCloudManager::privateFolders() const {
    std::lock_guard lock(stateM_);
    return privateFolders_;
}

void AIXiCloudManager::setFilePatternsToDownloadImmediately(std::vector<std::string> patterns) {
    std::lock_guard lock(stateM_);
    filePatternsToDownloadImmediately_ = std::move(patterns);
}

std::vector<std::string> AIXiCloudManager::filePatternsToDownloadImmediately() const {
    std::lock_guard lock(stateM_);
    return filePatternsToDownloadImmediately_;
}

void AIXiCloudManager::setICloudFileExtensions(std::map<std::string, std::string> extensions) {
    std::lock_guard lock(stateM_);
    iCloudFileExtensions_ = std::move(extensions);
}

std::map<std::string, std::string> AIXiCloudManager::iCloudFileExtensions() const {
    std::lock_guard lock(stateM_);
    return iCloudFileExtensions_;
}

void AIXiCloudManager::setDelegate(std::weak_ptr<AIXiCloudDelegate> delegate) {
    std::lock_guard lock(stateM_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<AIXiCloudDelegate> AIXiCloudManager::delegate() const {
    std::lock_guard lock(stateM_);
    // The delegate is not owned. A caller gets null once it has gone, and otherwise keeps it alive
    // for as long as it holds the returned pointer.
    return delegate_.lock();
}

std::shared_ptr<const AIXiCloudManager::URLList> AIXiCloudManager::iCloudURLs() const {
    std::lock_guard lock(iCloudURLsLock_);
    // The caller gets a snapshot: a later pass puts a new list in place and leaves this one
    // unchanged. Before the first pass it is null.
    return iCloudURLs_;
}

std::shared_ptr<const AIXiCloudManager::URLDictionary> AIXiCloudManager::iCloudURLDictionary() const {
    std::lock_guard lock(iCloudURLsLock_);
    return iCloudURLDictionary_;
}

// ---------------------------------------------------------------------------------------------
// Helpers

void AIXiCloudManager::processOnMain(std::function<void()> work, double delay) {
    // Work for a manager that has gone is dropped whole, so a completion called from inside it is
    // then not called either.
    std::weak_ptr<int> life = life_;
    auto block = [life, work = std::move(work)] {
        if (life.lock())
            work();
    };
    if (delay > 0)
        dispatch::afterMain(delay, std::move(block));
    else
        dispatch::asyncMain(std::move(block));
}

void AIXiCloudManager::background(const dispatch::QueuePtr& queue, std::function<void()> work) {
    {
        // Counted before it is queued; otherwise the destructor could see zero while work that
        // uses `this` still waits in the queue.
        std::lock_guard lock(workM_);
        ++inFlight_;
    }
    queue->async([this, work = std::move(work)] {
        frame::AdxAssertionHandler::install();
        // Work whose turn comes after the destructor has begun is skipped, but it is still counted
        // down below.
        if (alive_)
            work();
        // The wake-up is sent with the lock held, so the destructor cannot see zero and destroy
        // workCv_ between the count and the notify.
        std::lock_guard lock(workM_);
        --inFlight_;
        workCv_.notify_all();
    });
}

bool AIXiCloudManager::pause(double seconds) {
    std::unique_lock lock(workM_);
    // The condition variable is shared with the in-flight count, so finished work wakes this wait
    // as well; the predicate lets only the manager's end cut it short.
    Clock::waitUntil(workCv_, lock, Clock::mediaTime() + seconds, [this] { return !alive_.load(); });
    return alive_.load();
}

void AIXiCloudManager::notifyDelegate(const std::function<void(AIXiCloudDelegate&)>& call) {
    // delegate() has released stateM_ by now, so the delegate may call the manager's accessors
    // from inside the call. The local pointer keeps it alive until the call returns.
    if (auto d = delegate())
        call(*d);
}

void AIXiCloudManager::assertMainThread(const char* function) const {
    if (!dispatch::isMainThread())
        frame::AdxAssertionHandler::reportFunctionFailure(function, __FILE__, __LINE__, "%s",
                                                          std::string(frame::kRequireMainThreadForOperation).c_str());
}

bool AIXiCloudManager::isCloudFolderPresent() const {
    const auto root = iCloudRoot();
    // Also true while no root is known yet, so a true answer does not mean that iCloudRoot() has a
    // value.
    if (!iCloudIsOn() || !root)
        return true;
    // The error_code form does not throw: a folder that cannot be reached simply counts as not
    // present.
    std::error_code ec;
    // A folder whose identity went (an unmounted share's mount point) is gone as well.
    return fs::is_directory(*root, ec) && !container_->identityGone();
}

bool AIXiCloudManager::makeOwnFolders(const std::string& folder, std::error_code& ec) const {
    const auto root = iCloudRoot();
    // An unmounted share leaves its mount point: a folder that exists, and is not the cloud's.
    if (iCloudIsOn() && root && !isCloudFolderPresent()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        ADX_LOG("The folder %s was not made: the cloud folder is gone", folder.c_str());
        return false;
    }
    // Locally the base is one level above the Documents folder, so that Documents itself can be
    // made when missing: /data/Documents gives the base /data.
    const std::string base =
        iCloudIsOn() && root ? *root : fs::path(localRoot()).lexically_normal().parent_path().string();
    if (remote::makeOwnerOnlyFolders(base, folder, ec))
        return true;
    // Presence is looked at again because the folder may have gone after the first check, and the
    // log should then give that as the cause.
    ADX_LOG("The folder %s was not made: %s%s", folder.c_str(), ec.message().c_str(),
            iCloudIsOn() && root && !isCloudFolderPresent() ? " (the cloud folder is gone)" : "");
    return false;
}

std::string AIXiCloudManager::topFolderPath(SubFolder::Top top) const {
    auto root = iCloudRoot();
    // With the cloud off, or before a root is known, both top folders map to the same local
    // folder. With the root /cloud they are /cloud/Documents and /cloud/AppPrivate.
    if (!iCloudIsOn() || !root)
        return localRoot();
    return (fs::path(*root) / (top == SubFolder::Top::Documents ? kDocumentsFolder : kPrivateFolder)).string();
}

// ---------------------------------------------------------------------------------------------
// Container access and folders

void AIXiCloudManager::initializeiCloudAccessWithCompletion(BoolBlock completion) {
    // Once the root is known, the completion runs at once on the caller's thread; in the other
    // cases it comes later on the main queue.
    if (iCloudRoot()) {
        if (completion)
            completion(true);
        return;
    }
    background(dispatch::Queue::global(dispatch::Priority::Default), [this, completion] {
        auto root = container_->urlForUbiquityContainer();
        {
            // A failed search stores nullopt, so the next call looks again instead of taking the
            // short way out above.
            std::lock_guard lock(stateM_);
            iCloudRoot_ = root;
        }
        // Set before the look: an identity that comes meanwhile finishes the start here or in
        // iCloudAccountAvailabilityChanged (both may: the steps can be done twice).
        if (root)
            awaitingFolder_ = true;
        const bool awaited = root && container_->identityAwaited();
        if (root && !awaited)
            awaitingFolder_ = false;
        if (awaited) {
            // A share not mounted yet: nothing is made or written in its mount point.
            ADX_LOG("The cloud folder %s does not hold the identity last used there: it is waited for",
                    root->c_str());
            // A folder that is waited for completes with true although no layout was made and no
            // query runs. The root is already stored, so calling this method again does not catch
            // up on those steps.
            processOnMain([this, completion] {
                showCloudFolderAlert(true);
                if (completion)
                    completion(true);
            });
        } else if (root) {
            ADX_LOG("iCloud available at: %s", root->c_str());
            // The layout is made before startQuery is queued, so the first scan finds the folders
            // in place and leftovers of interrupted writes already cleared.
            rememberIdentityInUse();
            container_->keyValueStore().synchronize();
            createDocumentPathsIfRequired();
            processOnMain([this, completion] {
                startQuery();
                if (completion)
                    completion(true);
            });
        } else {
            ADX_LOG("iCloud not available");
            processOnMain([completion] {
                if (completion)
                    completion(false);
            });
        }
    });
}

// Returns the folder's path whether it was there or has just been made, and nullopt when it cannot
// be had. An empty name means the parent itself.
std::optional<std::string> AIXiCloudManager::makeFolder(const std::string& name, const std::string& parent) {
    fs::path p = name.empty() ? fs::path(parent) : fs::path(parent) / name;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        // One made by an earlier version followed the umask: others may write to it.
        struct stat st {};
        // Only a write bit for group or others triggers the change: 0775 & 022 is 020, so the mode
        // becomes 0700, while 0755 & 022 is 0 and stays as it is. If the change fails, that is
        // logged and the folder is used all the same.
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 022) != 0 && ::chmod(p.c_str(), 0700) != 0)
            ADX_LOG("The cloud folder %s can be written by others and its mode cannot be changed: %s", p.c_str(),
                    std::strerror(errno));
        return p.string();
    }
    if (fs::exists(p, ec)) {
        // A failure the owner can mend (a file where the folder must be): reported, and the
        // cloud goes on without that folder.
        ADX_LOG("Logic Error. %s is a file not a directory", p.c_str());
        return std::nullopt;
    }
    // Only inside the folder it belongs to: a parent that is gone is not made again.
    if (!remote::makeOwnerOnlyFolders(parent, p.string(), ec)) {
        ADX_LOG("Logic Error. %s could not make directory (%s)", p.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    return p.string();
}

// May run more than once: existing folders are kept and their paths are returned again.
void AIXiCloudManager::createDocumentPathsIfRequired() {
    auto root = iCloudRoot();
    if (!root)
        return;
    auto makeTop = [&](const char* top,
                       const std::optional<std::vector<std::string>>& subs) -> std::optional<std::string> {
        // No list means that this top folder is not wanted. An empty list, or one holding just "",
        // makes the top folder alone.
        if (!subs)
            return std::nullopt;
        auto made = makeFolder(top, *root);
        if (!made)
            return std::nullopt;
        // The result is ignored on purpose: makeFolder logs a failure, and one missing sub-folder
        // does not hold up the rest.
        for (const auto& sub : *subs)
            if (!sub.empty())
                makeFolder(sub, *made);
        return made;
    };
    auto docs = makeTop(kDocumentsFolder, documentFolders());
    auto priv = makeTop(kPrivateFolder, privateFolders());
    // What a move or write into these folders left when a kill cut it short (a hidden copy
    // beside its target, whose source is still in its place) goes before anything lists them.
    const auto clearLeft = [](const std::optional<std::string>& top,
                              const std::optional<std::vector<std::string>>& subs) {
        if (!top || !subs)
            return;
        FileCoordinator::clearLeftTemporaries(*top);
        for (const auto& sub : *subs)
            if (!sub.empty())
                FileCoordinator::clearLeftTemporaries((fs::path(*top) / sub).string());
    };
    clearLeft(docs, documentFolders());
    clearLeft(priv, privateFolders());
    // Locked only at the end, because iCloudRoot(), documentFolders() and privateFolders() above
    // take the same non-recursive mutex. A folder that failed this time leaves the path of an
    // earlier run in place.
    std::lock_guard lock(stateM_);
    if (docs)
        iCloudDirDocuments_ = docs;
    if (priv)
        iCloudDirAppPrivate_ = priv;
}

// ---------------------------------------------------------------------------------------------
// The query

std::shared_ptr<MetadataQuery> AIXiCloudManager::documentQuery() {
    assertMainThread(__func__);
    auto root = iCloudRoot();
    // The Documents scope is always searched; the data scope joins in only when private folders
    // are configured.
    std::vector<MetadataQuery::Scope> scopes{MetadataQuery::Scope::Documents};
    if (privateFolders())
        scopes.push_back(MetadataQuery::Scope::Data);
    // The predicate names two to four extensions; any other number lists every file.
    std::optional<std::vector<std::string>> extensions;
    auto table = iCloudFileExtensions();
    if (table.size() >= 2 && table.size() <= 4) {
        extensions.emplace();
        // The filter is built from the table's keys; its values play no part here.
        for (const auto& [key, value] : table)
            extensions->push_back(key);
    }
    auto query = std::make_shared<MetadataQuery>(root.value_or(""), scopes, extensions);
    query->setPollInterval(queryPollInterval_);
    return query;
}

void AIXiCloudManager::startQuery() {
    assertMainThread(__func__);
    // Any earlier query is stopped first, so restarting never leaves two of them reporting. This
    // happens even when there turns out to be no root.
    stopQuery();
    if (!iCloudRoot())
        return; // no container: nothing to watch
    query_ = documentQuery();
    std::weak_ptr<int> life = life_;
    // The handler is set before the start so that the first event is not missed. It ignores the
    // kind of event, since each pass reads the full results anyway.
    query_->setHandler([this, life](MetadataQuery::Event) {
        if (life.lock())
            processiCloudFiles();
    });
    query_->startQuery();
}

void AIXiCloudManager::stopQuery() {
    if (!query_)
        return;
    // The published list is left alone, so readers keep the last known files while updates are
    // paused.
    query_->stopQuery();
    query_.reset();
}

void AIXiCloudManager::processiCloudFiles() {
    assertMainThread(__func__);
    // The local pointer keeps the query alive if the delegate stops or restarts updates during
    // this pass, which would reset query_.
    auto query = query_;
    if (!query || query->isGathering())
        return;
    // From here on, each way out has to see to it that updates are enabled again; a path that
    // forgot would leave the file list frozen.
    query->disableUpdates();

    // Both containers are filled aside and then swapped in whole, so readers are held up only for
    // the swap.
    auto list = std::make_shared<URLList>();
    auto dictionary = std::make_shared<URLDictionary>();
    for (auto& item : query->results()) {
        list->push_back(item.path);
        // Names with a space, a 2 and a dot in a row are asked for whatever the patterns say:
        // "track 2.gpx" matches, "track2.gpx" does not. They are not recorded as checked, so each
        // pass looks at them again.
        if (item.fsName.find(" 2.") != std::string::npos)
            downloadFileIfNotAvailable(item.path);
        (*dictionary)[item.path] = std::move(item);
    }
    {
        // List and dictionary change under one lock, so a reader that holds it across both
        // accessors gets a matching pair.
        std::lock_guard lock(iCloudURLsLock_);
        iCloudURLs_ = std::move(list);
        iCloudURLDictionary_ = std::move(dictionary);
    }
    iCloudURLsReady_ = true;
    // Called after the lock is released and the ready flag is set, so the delegate can read the
    // new list at once.
    notifyDelegate([](AIXiCloudDelegate& d) { d.iCloudURLsAreAvailable(); });

    // exchange takes the request as it reads it, so one request is served by one pass. If a move
    // and a copy are both requested, the move goes first and the copy waits for a later pass.
    if (moveLocalToiCloud_.exchange(false)) {
        localToiCloudImpl();
        query->enableUpdates();
    } else if (copyiCloudToLocal_.exchange(false)) {
        iCloudToLocalImpl();
        query->enableUpdates();
    } else if (iCloudIsOn()) {
        // Updates stay off until the download pass ends, so passes never overlap.
        if (!isThumbnailsDownloadInProgress_.exchange(true))
            background(dispatch::Queue::global(dispatch::Priority::Default), [this] { downloadAllThumbnails(); });
    } else {
        query->enableUpdates();
    }
}

// Runs in the background on a snapshot of the list and asks for the wanted files that were not
// asked for before. It ends early when the manager goes or its time is used up.
void AIXiCloudManager::downloadAllThumbnails() {
    double start = Clock::mediaTime();
    auto urls = iCloudURLs();
    auto patterns = filePatternsToDownloadImmediately();
    int asked = 0;
    if (urls) {
        for (const auto& url : *urls) {
            if (!alive_)
                break;
            bool wanted = false;
            // A pattern may match anywhere in the full path, and case counts: ".jpg" matches
            // "a.jpg" and "a.jpg.tmp" but not "A.JPG".
            for (const auto& p : patterns)
                if (url.find(p) != std::string::npos)
                    wanted = true;
            bool fresh;
            {
                // Check and mark happen under one lock, and the mark comes before the request, so
                // a download that could not be started is not tried again while the entry stands.
                // Unwanted files get no mark and can still be picked up if the patterns change.
                std::lock_guard lock(stateM_);
                fresh = wanted && !filesCheckedAlreadyForDownloading_.count(url);
                if (fresh)
                    filesCheckedAlreadyForDownloading_[url] = Date::now();
            }
            // A false answer means that the file is not here yet, so the count also includes
            // downloads already running and those that failed to start.
            if (fresh && !downloadFileIfNotAvailable(url))
                ++asked;
            // After 25 seconds the pass stops. Files it did not reach carry no mark, so a later
            // pass takes them up.
            if (Clock::mediaTime() - start >= 25.0)
                break;
        }
    }
    if (asked > 0)
        ADX_LOG("Asked for %d downloads", asked);
    // Cleared before updates go on again. In the other order, a pass set off by enableUpdates
    // could still find the flag set: it would start no download pass, and its own disableUpdates
    // would stay in force.
    isThumbnailsDownloadInProgress_ = false;
    processOnMain([this] {
        assertMainThread("downloadAllThumbnails");
        // query_ belongs to the main thread, hence the hop. It may have been stopped or replaced
        // meanwhile, so whichever query is current gets enabled.
        if (query_)
            query_->enableUpdates();
    });
}

// True means that there is nothing to wait for: the file is current, or its state cannot be read.
// False means that a download is running or was just requested.
bool AIXiCloudManager::downloadFileIfNotAvailable(const std::string& url) {
    std::error_code ec;
    auto status = platform::cloud::UbiquitousItem::downloadingStatus(url, ec);
    if (!status || *status == platform::cloud::DownloadingStatus::Current)
        return true;
    auto downloading = platform::cloud::UbiquitousItem::isDownloading(url, ec);
    if (!downloading)
        return true;
    if (*downloading)
        return false;
    // A failed start is only logged, and the answer stays false because the file is still not
    // current.
    if (!platform::cloud::UbiquitousItem::startDownloading(url, ec))
        ADX_LOG("Error occurred starting download: %s", ec.message().c_str());
    return false;
}
