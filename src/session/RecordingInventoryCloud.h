#pragma once
// What the recording inventory asks of the cloud container: whether it is in use, its two
// folders, the files it knows under a folder, and the removal of a copy. The cloud layer
// implements it and registers it with AdxFileSystemModel::setCloud(); without one (or while
// it says it is off) the inventory scans the local folders only.
//
// Threads: called from the scanning thread, under the recordings folder's lock (the cloud's
// own file-list lock may be taken inside, never the other way round).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace session {

class RecordingInventoryCloud {
public:
    virtual ~RecordingInventoryCloud() = default;

    enum class Folder { Documents, AppPrivate };

    // Access to the container was granted at start-up.
    virtual bool iCloudIsOn() const = 0;
    // The local paths of the container's "Documents" and "AppPrivate" folders, once known.
    virtual std::optional<std::string> iCloudDirDocuments() const = 0;
    virtual std::optional<std::string> iCloudDirAppPrivate() const = 0;
    // Paths of the container's items whose path begins with `folder` (taken under the cloud's
    // file-list lock).
    virtual std::vector<std::string> itemPathsUnder(const std::string& folder) const = 0;
    // Whether the file `name` (no sub-folder) of the folder is on this machine.
    virtual bool hasFileBeenDownloadedFromCloud(const std::string& name, Folder folder) const = 0;
    // Removes the file `name` at once; `completion` gets whether it was removed (on the
    // cloud's own queue).
    virtual void removeFile(const std::string& name, Folder folder, std::function<void(bool)> completion) = 0;
};

} // namespace session
