#pragma once
// How the application delegate reaches the cloud manager, which lives in a layer above the
// frame. This base is a cloud that is not available (as on a machine with no cloud folder):
// the delegate then runs without the cloud. The program's launcher gives the delegate an
// implementation on the real manager, which also passes the manager's callbacks (file list
// refreshed, key-value store changed, transfers done) on to the delegate's operations of the
// same names, on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace frame {

class AppDelegate;

class CloudManagerAccess {
public:
    virtual ~CloudManagerAccess() = default;

    virtual bool isiCloudEnabled() const { return false; }
    // The launch's configuration (extensions, folders, files fetched at once) with `delegate`
    // as the receiver of the manager's callbacks. Called once, before access starts.
    virtual void configure(AppDelegate& delegate) {}
    // Starts access to the container; `completion` gets whether it succeeded (main thread).
    virtual void initializeiCloudAccessWithCompletion(std::function<void(bool)> completion) {}
    virtual void setICloudIsOn(bool on) {}
    virtual std::optional<std::string> iCloudDirDocuments() const { return std::nullopt; }
    virtual std::optional<std::string> iCloudDirAppPrivate() const { return std::nullopt; }
    // The key-value store of the container is written through.
    virtual void synchronizeKeyValueStore() {}

    // The container's Documents folder: whether it holds the directory `name`, the paths of
    // the files it knows (read under the manager's file-list lock), and removals (completions
    // on a queue of the manager's).
    virtual bool doesDirectoryExistInStore(const std::string& name) { return false; }
    virtual std::vector<std::string> iCloudURLs() const { return {}; }
    virtual void removeFile(const std::string& name, const std::string& inDocumentsSubFolder,
                            std::function<void(bool)> completion) {
        if (completion)
            completion(false);
    }
    virtual void removeDirectory(const std::string& name, std::function<void(bool)> completion) {
        if (completion)
            completion(false);
    }
};

} // namespace frame
