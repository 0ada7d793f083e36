#pragma once
// A folder held open: what was checked is what is acted on. Every call names a plain entry of
// this folder (one component: no "/", not "." or ".."), acts relative to the open descriptor and
// follows no link, so a name exchanged for a link, or a folder moved or replaced, between a
// check and an act never turns the act onto something else.
//
// Offers:
// - openBeneath(base, relative): a folder below a descriptor, no link followed at any step
//   (openat2 RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS where the kernel has it, else component by
//   component with O_NOFOLLOW|O_DIRECTORY); never "..";
// - openFollowingLinks(path): a folder named by a path the owner gave, opened once;
// - openFolder(relative): the same as openBeneath, below this folder;
// - list(): the names of its entries; status(name) (lstat-like), self() (fstat), sameFile();
// - openFile(name, flags, mode): O_NOFOLLOW and O_CLOEXEC always added;
// - makeFolder(name), renameNoReplace(from, to), moveNoReplace(from, into, to), replace(from, to),
//   unlink(name), sync().
//
// Failures return nullopt / -1 / false with errno set (or the code in `error`), never throw.
// Threads: any; a handle is not changed once made (moving it is).

#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform {

class FolderHandle {
public:
    // `relative` below the folder of descriptor `base` ("" or "." is that folder itself),
    // reached with no link followed at any step. Refused (EINVAL) when it holds "..", or is
    // absolute. `path` names it for messages only.
    static std::optional<FolderHandle> openBeneath(int base, const std::string& relative, const std::string& path,
                                                   int* error = nullptr);
    // A folder named by a path as given, its links followed once (a folder the owner named,
    // outside the data folder).
    static std::optional<FolderHandle> openFollowingLinks(const std::string& path, int* error = nullptr);

    // Whether `name` is one entry's name: not empty, no "/", not "." or "..".
    static bool isPlainName(const std::string& name);

    // A test seam: false makes openBeneath walk component by component, as on a kernel without
    // openat2.
    static void useKernelResolution(bool use);

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    int descriptor() const { return fd_; }
    // The path it was opened by, for logs and messages only: never for acting.
    const std::string& path() const { return path_; }
    // `path()` joined with `name`, for logs and messages.
    std::string pathOf(const std::string& name) const;

    // A folder below this one (see openBeneath).
    std::optional<FolderHandle> openFolder(const std::string& relative, int* error = nullptr) const;

    // The names of its entries (without "." and ".."), unsorted, read through the descriptor
    // held: a folder whose names can be read and whose entries cannot be looked at (mode 0444)
    // is listed, and status() of its entries then fails.
    std::optional<std::vector<std::string>> list(int* error = nullptr) const;
    // The entry's own status, a link's not its target's.
    std::optional<struct stat> status(const std::string& name) const;
    bool exists(const std::string& name) const { return status(name).has_value(); }
    // The folder's own status.
    std::optional<struct stat> self() const;
    // Whether `name` is, now, the file `st` describes (same device and inode).
    bool sameFile(const std::string& name, const struct stat& st) const;

    // A descriptor of the entry, or -1; the entry is never a link followed.
    int openFile(const std::string& name, int flags, mode_t mode = 0600) const;
    bool makeFolder(const std::string& name, mode_t mode = 0700) const;
    // Renames inside this folder unless `to` exists (EEXIST then).
    bool renameNoReplace(const std::string& from, const std::string& to) const;
    // Moves the entry `from` of this folder to the entry `to` of `into` unless `to` exists there
    // (EEXIST then); EXDEV when the two lie on different file systems (nothing moved).
    bool moveNoReplace(const std::string& from, const FolderHandle& into, const std::string& to) const;
    // Renames inside this folder, `to` replaced when it is there (its name only: a link is
    // replaced itself, a file another name also leads to keeps its content).
    bool replace(const std::string& from, const std::string& to) const;
    // Removes an entry that is not a folder (a link itself, never what it names).
    bool unlink(const std::string& name) const;
    // Makes the folder's entries durable (the one folder sync, DurableFile.h).
    bool sync() const;

private:
    // The data folder keeps its own descriptor in one, so that it is closed in one place.
    friend class DataFolder;
    FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
    // One listing at a time: a listing reads through the held descriptor's place among the
    // entries.
    mutable std::mutex listing_;
};

} // namespace platform
