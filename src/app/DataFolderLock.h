#pragma once
// One data folder, one program. The first program on a data folder holds an exclusive flock on
// the data folder itself (its open directory) for its whole run: no name inside can lose that
// lock, whatever becomes of the lock file. Beside it, the lock file says who holds the folder
// (process, machine, program) and carries a flock of its own, which older versions of the
// program look for. A second start on the same folder reads who holds it and ends before it
// touches anything there. The system drops a flock with the process that held it, so a killed
// program never blocks the next start.
//
// The program never changes, empties or chmods a file it did not make: the lock file is always
// written afresh (created new, owner-only, under a name of its own, synced, then renamed over
// whatever lay at the lock's name, which is left as it was: a link's target, a file with another
// name elsewhere, and its folder synced) and removed at the end while it is still the one this
// run made. A start that cannot be sure it is alone (the folder cannot be locked, the lock file
// cannot be put in place) says why and does not run; a lock file that cannot be made durable
// does not stop the start, and is said (notDurable()).
//
// The data folder is opened here, once, as the owner named it: the lock holds what was opened,
// and the same open folder is handed to every part of the program that reaches inside it
// (dataFolder()), so that nothing follows the owner's path afresh.
//
// Threads: main.

#include "platform/DataFolder.h"
#include "platform/FolderHandle.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace app {

class DataFolderLock {
public:
    // In the data folder itself (the Library root).
    static constexpr const char* kFileName = "tessivon.lock";
    // The name the lock file is written under before it is renamed into place; only the holder
    // of the folder's lock writes it, so one left there is a killed start's.
    static constexpr const char* kNewFileName = "tessivon.lock.new";

    // Another program holds the folder: the line that says who, for the terminal and the
    // launch error dialog.
    struct InUse {
        std::string message;
    };
    // The start cannot be sure it is alone on the folder: the line says why; the program does
    // not run.
    struct Unsure {
        std::string message;
    };
    using Outcome = std::variant<std::unique_ptr<DataFolderLock>, InUse, Unsure>;

    // Takes the lock of `folder`, which exists and can be written.
    static Outcome take(const std::string& folder);

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    const std::string& folder() const { return folder_; }
    // The data folder as it was opened to be locked.
    const std::shared_ptr<const platform::DataFolder>& dataFolder() const { return data_; }
    // Why the lock file, written and put in place, could not be made durable (its content or its
    // name); nullopt when it is on the disk. The folder is held either way.
    const std::optional<std::string>& notDurable() const { return notDurable_; }

private:
    DataFolderLock(std::string folder, std::shared_ptr<const platform::DataFolder> data, platform::FolderHandle locked,
                   int file, const struct stat& fileStatus)
        : folder_(std::move(folder)), data_(std::move(data)), locked_(std::move(locked)), file_(file),
          fileStatus_(fileStatus) {}

    std::string folder_;
    std::shared_ptr<const platform::DataFolder> data_;
    platform::FolderHandle locked_; // the data folder, flocked
    int file_;                      // the lock file this run made, flocked
    struct stat fileStatus_;
    std::optional<std::string> notDurable_;
};

} // namespace app
