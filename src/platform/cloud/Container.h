#pragma once
// The cloud container: a folder of the owner's choosing that a sync tool (a shared network
// folder, a file-sync service) shares between machines. With no folder named the cloud is
// not available, as on a phone signed out of its cloud account.
//
// - The folder must exist, or its parent must (the folder is then made). A named folder
//   whose parent is missing (an unmounted share) is "not available": it is never made
//   anew where the other machine could not see it.
// - The identity token stands for the cloud account: a random identifier kept in the folder
//   (hidden file), the same for every machine that shares it, so a change of folder reads as a
//   change of account. A folder that cannot be written gives a token made from its path.
// - Identity monitoring re-reads the token on a timer and posts
//   kIdentityDidChangeNotification on the main queue when it appears, goes or changes (the
//   share was unmounted, the folder removed or replaced).
// - A folder whose identity was read once and is gone since is not the shared folder any more
//   (a share unmounted leaves its empty mount point): no new identity is claimed in it, and
//   nothing of the cloud's is written there until the identity is back.
// - A folder expected to hold a known identity (the one the program last used there, handed in
//   before the first reading) is the shared folder only while it holds that identity: one that
//   holds none (a share not mounted yet at a start) or another is not claimed, and counts as
//   gone until the expected identity is there.
// - The key-value store writes nothing (its lock file included) into a folder that counts as
//   gone: its changes wait until the folder is back.
// - The key-value store of the container lives in it as one hidden file; without a folder
//   the store lives in memory only.
//
// Thread: any.

#include "platform/Dispatch.h"
#include "platform/cloud/KeyValueStore.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cloud {

class Container {
public:
    static constexpr std::string_view kIdentityDidChangeNotification = "CloudIdentityDidChange";
    static constexpr const char* kIdentityFileName = ".container-identity";
    static constexpr const char* kKeyValueStoreFileName = ".KeyValueStore.plist";

    // The process's container. The launcher (a folder option) or the settings name the folder
    // before the cloud is first used; until then it has none.
    static std::shared_ptr<Container> shared();
    static void setShared(std::shared_ptr<Container> container);

    explicit Container(std::optional<std::string> folder);
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    const std::optional<std::string>& folder() const { return folder_; }

    // The container's root when it can be used (made when only it was missing); nullopt,
    // with the reason logged, when it cannot.
    std::optional<std::string> urlForUbiquityContainer();
    std::optional<std::string> ubiquityIdentityToken();
    // The identity was read from the folder earlier and is not there now: what stands at the
    // folder's path is not the shared folder (an unmounted share's mount point).
    bool identityGone();
    // The identity the folder must hold to be the shared folder (the one last used there), set
    // before the token is first read; nullopt: none known (the folder's first use claims it).
    void expectIdentity(std::optional<std::string> token);
    // An expected identity that the folder has not shown yet (the share is not there).
    bool identityAwaited();

    KeyValueStore& keyValueStore();

    // Re-reads the token every `interval` platform-clock seconds.
    void startIdentityMonitoring(double interval = 2.0);
    void stopIdentityMonitoring();

private:
    std::optional<std::string> folder_;
    std::mutex m_;
    std::unique_ptr<KeyValueStore> store_;
    std::optional<std::string> lastToken_;
    bool identityRead_ = false; // a token was read from the folder's identity file
    std::optional<std::string> expected_; // until the folder first shows it
    std::string lastProblem_;
    dispatch::TimerPtr identityTimer_;
    dispatch::QueuePtr queue_;
};

} // namespace platform::cloud
