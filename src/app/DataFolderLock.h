#pragma once
// One data folder, one program. The first program on a data folder holds an exclusive flock on
// the folder's lock file for its whole run and writes into it who it is (process, machine,
// program); a second start on the same folder reads who holds it and ends before it touches
// anything there. The system drops a flock with the process that held it, so a killed program
// never blocks the next start; what a killed holder left in the file is overwritten by the next.
// The file is the owner's alone, as everything in the data folder.
//
// Threads: main.

#include <memory>
#include <string>
#include <variant>

namespace app {

class DataFolderLock {
public:
    // In the data folder itself (the Library root).
    static constexpr const char* kFileName = "tessivon.lock";

    // Another program holds the folder: the line that says who, for the terminal and the
    // launch error dialog.
    struct InUse {
        std::string message;
    };
    // The lock could not be taken for another reason (a file system without locks): the run may
    // go on, unguarded; the line says so.
    struct Unguarded {
        std::string message;
    };
    using Outcome = std::variant<std::unique_ptr<DataFolderLock>, InUse, Unguarded>;

    // Takes the lock of `folder`, which exists and can be written.
    static Outcome take(const std::string& folder);

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    const std::string& folder() const { return folder_; }

private:
    DataFolderLock(std::string folder, int fd) : folder_(std::move(folder)), fd_(fd) {}

    std::string folder_;
    int fd_;
};

} // namespace app
