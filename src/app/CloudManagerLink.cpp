/*
 * Stands between the application delegate, the recordings inventory and one cloud manager, and
 * keeps no cloud state of its own. Requests go straight down to the manager, with folder choices
 * turned into its sub-folder type on the way; its events come back up through the stored delegate
 * pointer. configure has to run before any event can reach the delegate.
 */
#include "app/CloudManagerLink.h"

#include "frame/AppDelegate.h"
#include "remote/AIXiCloudManager.h"

namespace app {
namespace {

// Any folder value other than Documents ends up in the private sub-folder.
AIXiCloudManager::SubFolder subFolderOf(session::RecordingInventoryCloud::Folder folder) {
    return folder == session::RecordingInventoryCloud::Folder::Documents ? AIXiCloudManager::SubFolder::inDocuments()
                                                                         : AIXiCloudManager::SubFolder::inPrivate();
}

} // namespace

CloudManagerLink::CloudManagerLink(AIXiCloudManager& manager) : manager_(manager) {}

bool CloudManagerLink::isiCloudEnabled() const {
    return manager_.isiCloudEnabled();
}

void CloudManagerLink::configure(frame::AppDelegate& delegate) {
    delegate_ = &delegate;
    // shared_from_this needs a shared_ptr that already owns this object and throws
    // std::bad_weak_ptr otherwise, so this can't move into the constructor. The delegate is stored
    // first so that an event raised during the configuration below finds it.
    manager_.setDelegate(std::weak_ptr<AIXiCloudDelegate>(shared_from_this()));
    manager_.applyStandardConfiguration();
}

void CloudManagerLink::initializeiCloudAccessWithCompletion(std::function<void(bool)> completion) {
    manager_.initializeiCloudAccessWithCompletion(std::move(completion));
}

void CloudManagerLink::setICloudIsOn(bool on) {
    manager_.setICloudIsOn(on);
}

std::optional<std::string> CloudManagerLink::iCloudDirDocuments() const {
    return manager_.iCloudDirDocuments();
}

std::optional<std::string> CloudManagerLink::iCloudDirAppPrivate() const {
    return manager_.iCloudDirAppPrivate();
}

void CloudManagerLink::synchronizeKeyValueStore() {
    manager_.keyValueStore().synchronize();
}

bool CloudManagerLink::doesDirectoryExistInStore(const std::string& name) {
    return manager_.doesDirectoryExistInStore(name, std::nullopt);
}

std::vector<std::string> CloudManagerLink::iCloudURLs() const {
    // Held until the returned copy is made, so the caller can walk its list without the lock. When
    // the manager has no list, the caller gets an empty one.
    std::lock_guard lock(manager_.iCloudURLsLock());
    auto urls = manager_.iCloudURLs();
    return urls ? *urls : std::vector<std::string>{};
}

void CloudManagerLink::removeFile(const std::string& name, const std::string& inDocumentsSubFolder,
                                  std::function<void(bool)> completion) {
    manager_.removeFile(name, AIXiCloudManager::SubFolder::inDocuments(inDocumentsSubFolder), true,
                        std::move(completion));
}

void CloudManagerLink::removeDirectory(const std::string& name, std::function<void(bool)> completion) {
    manager_.removeDirectory(name, std::nullopt, std::move(completion));
}

void CloudManagerLink::didGetURLForUbiquityContainerWithIdentifier(const std::optional<std::string>&) {
    // One load serves both the test and the call, so a clearDelegate in between can't turn the
    // pointer null halfway. With no delegate set the event is dropped, not kept for later; the
    // other event methods do the same.
    if (auto* d = delegate_.load())
        d->didGetURLForUbiquityContainerWithIdentifier();
}

void CloudManagerLink::iCloudURLsAreAvailable() {
    if (auto* d = delegate_.load())
        d->iCloudURLsAreAvailable();
}

void CloudManagerLink::fileTransferFromiCloudToLocalIsComplete() {
    if (auto* d = delegate_.load())
        d->fileTransferFromiCloudToLocalIsComplete();
}

void CloudManagerLink::filesQueuedToMoveFromLocalToiCloudIsComplete() {
    if (auto* d = delegate_.load())
        d->filesQueuedToMoveFromLocalToiCloudIsComplete();
}

void CloudManagerLink::iCloudKeyValueStoreWasUpdated() {
    if (auto* d = delegate_.load())
        d->iCloudKeyValueStoreWasUpdated();
}

bool CloudManagerLink::iCloudIsOn() const {
    return manager_.iCloudIsOn();
}

std::vector<std::string> CloudManagerLink::itemPathsUnder(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& path : iCloudURLs())
        if (path.rfind(folder, 0) == 0)
            out.push_back(path);
    return out;
}

bool CloudManagerLink::hasFileBeenDownloadedFromCloud(const std::string& name, Folder folder) const {
    return manager_.hasFileBeenDownloadedFromCloud(name, subFolderOf(folder));
}

void CloudManagerLink::removeFile(const std::string& name, Folder folder, std::function<void(bool)> completion) {
    manager_.removeFile(name, subFolderOf(folder), true, std::move(completion));
}

} // namespace app
