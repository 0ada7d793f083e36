#pragma once
// The application delegate's link to the cloud manager, and the recordings inventory's view of
// the cloud container, both on the process's AIXiCloudManager. It also receives the manager's
// callbacks and passes them on to the application delegate.
//
// Threads: the delegate calls on the main thread; the inventory's calls from its scanning
// thread (the manager's own locks make them safe).

#include "frame/CloudManagerAccess.h"
#include "remote/AIXiCloudDelegate.h"
#include "session/RecordingInventoryCloud.h"

#include <atomic>
#include <memory>

class AIXiCloudManager;

namespace app {

class CloudManagerLink final : public frame::CloudManagerAccess,
                               public AIXiCloudDelegate,
                               public session::RecordingInventoryCloud,
                               public std::enable_shared_from_this<CloudManagerLink> {
public:
    explicit CloudManagerLink(AIXiCloudManager& manager);

    // frame::CloudManagerAccess
    bool isiCloudEnabled() const override;
    void configure(frame::AppDelegate& delegate) override;
    void initializeiCloudAccessWithCompletion(std::function<void(bool)> completion) override;
    void setICloudIsOn(bool on) override;
    std::optional<std::string> iCloudDirDocuments() const override;
    std::optional<std::string> iCloudDirAppPrivate() const override;
    void synchronizeKeyValueStore() override;
    bool doesDirectoryExistInStore(const std::string& name) override;
    std::vector<std::string> iCloudURLs() const override;
    void removeFile(const std::string& name, const std::string& inDocumentsSubFolder,
                    std::function<void(bool)> completion) override;
    void removeDirectory(const std::string& name, std::function<void(bool)> completion) override;

    // The application delegate is going away: its callbacks stop here.
    void clearDelegate() { delegate_ = nullptr; }

    // AIXiCloudDelegate: passed on to the application delegate.
    void didGetURLForUbiquityContainerWithIdentifier(const std::optional<std::string>& identifier) override;
    void iCloudURLsAreAvailable() override;
    void fileTransferFromiCloudToLocalIsComplete() override;
    void filesQueuedToMoveFromLocalToiCloudIsComplete() override;
    void iCloudKeyValueStoreWasUpdated() override;

    // session::RecordingInventoryCloud
    bool iCloudIsOn() const override;
    std::vector<std::string> itemPathsUnder(const std::string& folder) const override;
    bool hasFileBeenDownloadedFromCloud(const std::string& name, Folder folder) const override;
    void removeFile(const std::string& name, Folder folder, std::function<void(bool)> completion) override;

private:
    AIXiCloudManager& manager_;
    std::atomic<frame::AppDelegate*> delegate_{nullptr};
};

} // namespace app
