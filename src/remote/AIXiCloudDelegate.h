#pragma once
// What the cloud manager tells the application: the container found again after an account
// check, each refresh of the file list, the end of the bulk transfers, and changes of the
// key-value store made elsewhere. The application delegate implements it at launch.
//
// Every call comes on the main thread.

#include <optional>
#include <string>

class AIXiCloudDelegate {
public:
    virtual ~AIXiCloudDelegate() = default;

    // The account check found the container again; the argument is always nullopt.
    virtual void didGetURLForUbiquityContainerWithIdentifier(const std::optional<std::string>& identifier) = 0;
    // After each processing pass has replaced the file list.
    virtual void iCloudURLsAreAvailable() = 0;
    virtual void fileTransferFromiCloudToLocalIsComplete() = 0;
    virtual void filesQueuedToMoveFromLocalToiCloudIsComplete() = 0;
    // The key-value store was changed by another process or machine.
    virtual void iCloudKeyValueStoreWasUpdated() {}
};
