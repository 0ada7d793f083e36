#include "platform/cloud/FileCoordinator.h"

#include "platform/Clock.h"
#include "platform/DurableFile.h"
#include "platform/FolderFiles.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform::cloud {
namespace {

constexpr const char* kTempMarker = ".tsv-tmp-";

std::error_code errnoCode(int e) {
    return std::error_code(e, std::generic_category());
}

std::string temporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    fs::path p(path);
    std::string name = "." + p.filename().string() + kTempMarker + std::to_string(getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return (p.parent_path() / name).string();
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n, std::error_code& ec);

// The folder that holds `path` (the working folder for a bare name), opened following links;
// nullopt, with `ec` set, when it cannot be.
std::optional<FolderHandle> folderHolding(const fs::path& path, std::error_code& ec) {
    int code = 0;
    auto folder =
        FolderHandle::openFollowingLinks(path.parent_path().empty() ? std::string(".") : path.parent_path().string(), &code);
    if (!folder)
        ec = errnoCode(code);
    return folder;
}

// The rename's folder made durable (the one folder sync); false, errno set, when it cannot be.
bool syncFolder(const std::string& folder) {
    return syncFolderAt(folder.empty() ? "." : folder);
}

// The open file `from` copied whole as the file `to` through the one durable write, keeping its
// mode (whatever the process's mask took away) and times: a file moved is the same file in its
// new place. Never over an entry at `to` (EEXIST).
bool copyFileDurably(const std::string& from, const std::string& to, std::error_code& ec) {
    const fs::path target(to);
    const auto folder = folderHolding(target, ec);
    if (!folder)
        return false;
    const std::string name = target.filename().string();
    if (folder->exists(name)) {
        ec = errnoCode(EEXIST);
        return false;
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ec = errnoCode(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ec = errnoCode(errno);
        ::close(in);
        return false;
    }
    const bool ok = writeDurably(
        *folder, name, (st.st_mode & 0777) | 0600, false,
        [&](int out) {
            std::uint8_t buf[64 * 1024];
            for (;;) {
                const ssize_t r = ::read(in, buf, sizeof buf);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return r == 0;
                std::error_code wec;
                if (!writeAll(out, buf, static_cast<std::size_t>(r), wec)) {
                    errno = wec.value();
                    return false;
                }
            }
        },
        nullptr, &st);
    const int failure = errno;
    ::close(in);
    if (!ok) {
        ec = errnoCode(failure);
        // Renamed into place but not made durable: the copy goes, the original stays.
        if (failure != EEXIST && folder->exists(name))
            removeDurably(*folder, name);
    }
    return ok;
}

// An flock held on a folder for the life of the object. Waits a bounded time: a peer that
// holds the lock for longer is stuck, and waiting for it for ever would stick us too.
class FolderLock {
public:
    FolderLock(const std::string& itemPath, bool exclusive) {
        std::string folder = fs::path(itemPath).parent_path().string();
        if (folder.empty())
            folder = ".";
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return; // no folder yet: nothing to order against
        int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        double deadline = Clock::mediaTime() + 5.0;
        auto realStart = std::chrono::steady_clock::now();
        for (;;) {
            if (::flock(fd_, op) == 0) {
                locked_ = true;
                return;
            }
            int e = errno;
            if (e != EWOULDBLOCK && e != EINTR) {
                // The file system cannot lock (a network share): the rename keeps files whole.
                logOnce(folder, e);
                return;
            }
            bool late = Clock::mediaTime() >= deadline ||
                        std::chrono::steady_clock::now() - realStart > std::chrono::seconds(5);
            if (late) {
                ADX_LOG("Folder lock on %s not granted in time; going on without it", folder.c_str());
                return;
            }
            ::usleep(2000);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            if (locked_)
                ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    static void logOnce(const std::string& folder, int e) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            ADX_LOG("Folder locks are not available on %s (%s); writes stay whole through renames", folder.c_str(),
                    std::strerror(e));
    }
    int fd_ = -1;
    bool locked_ = false;
};

bool writeAll(int fd, const std::uint8_t* p, std::size_t n, std::error_code& ec) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            ec = errnoCode(errno);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Makes a folder copied whole durable before it is put in place: every file and folder in it
// synced, the folder last. False (errno set) when one cannot be.
bool syncTree(const std::string& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if ((it->is_regular_file(kind) || it->is_directory(kind)) && !it->is_symlink(kind) &&
            !syncPath(it->path().string()))
            return false;
    }
    if (ec) {
        errno = ec.value();
        return false;
    }
    return syncPath(folder);
}

// rename() that refuses to replace. Falls back to link()+unlink() for files where the file
// system has no RENAME_NOREPLACE, and to a checked rename for folders.
bool renameNoReplace(const std::string& from, const std::string& to, std::error_code& ec) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int e = errno;
    if (e != EINVAL && e != ENOSYS) {
        ec = errnoCode(e);
        return false;
    }
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        ec = errnoCode(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            ec = errnoCode(errno);
            return false;
        }
        ::unlink(from.c_str());
        return true;
    }
    if (::access(to.c_str(), F_OK) == 0) {
        ec = errnoCode(EEXIST);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = errnoCode(errno);
        return false;
    }
    return true;
}

} // namespace

void FileCoordinator::coordinateReadingItemAt(const std::string& path, const Accessor& accessor) {
    FolderLock lock(path, false);
    if (accessor)
        accessor(path);
}

void FileCoordinator::coordinateWritingItemAt(const std::string& path, const Accessor& accessor) {
    FolderLock lock(path, true);
    if (accessor)
        accessor(path);
}

bool FileCoordinator::writeAtomically(const std::string& path, const Data& bytes, std::error_code& ec,
                                      Folders folders) {
    ec.clear();
    fs::path p(path);
    if (folders == Folders::Make && p.has_parent_path()) {
        std::error_code mk;
        fs::create_directories(p.parent_path(), mk);
    }
    const auto folder = folderHolding(p, ec);
    if (!folder)
        return false;
    // Owner-only: the cloud folder holds the owner's pictures and settings. Through the one
    // durable write: a failed sync, of the file or of its folder, is the write's failure.
    const bool ok = writeDurably(*folder, p.filename().string(), 0600, true, [&](int fd) {
        std::error_code wec;
        if (writeAll(fd, bytes.data(), bytes.size(), wec))
            return true;
        errno = wec.value();
        return false;
    });
    if (!ok)
        ec = errnoCode(errno);
    return ok;
}

std::optional<Data> FileCoordinator::readContents(const std::string& path, std::error_code& ec,
                                                  std::optional<std::size_t> maximumSize) {
    ec.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = errnoCode(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ec = errnoCode(EISDIR);
        return std::nullopt;
    }
    if (maximumSize && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > *maximumSize) {
        ::close(fd);
        ec = errnoCode(EFBIG);
        return std::nullopt;
    }
    Data out;
    if (st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[64 * 1024];
    for (;;) {
        if (maximumSize && out.size() > *maximumSize) {
            ::close(fd);
            ec = errnoCode(EFBIG);
            return std::nullopt;
        }
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ec = errnoCode(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    ::close(fd);
    return out;
}

bool FileCoordinator::moveItem(const std::string& from, const std::string& to, std::error_code& ec) {
    ec.clear();
    if (renameNoReplace(from, to, ec)) {
        // Both folders' entries made durable, the new one's first.
        if (!syncFolder(fs::path(to).parent_path().string()) || !syncFolder(fs::path(from).parent_path().string())) {
            ec = errnoCode(errno);
            return false;
        }
        return true;
    }
    if (ec.value() != EXDEV)
        return false;
    // Another file system: copy whole under a hidden name, then put it in place, then drop
    // the source. A failure at any step leaves the source where it was.
    ec.clear();
    std::string tmp = temporaryPathFor(to);
    std::error_code fe;
    if (fs::is_directory(from, fe)) {
        fs::copy(from, tmp, fs::copy_options::recursive, fe);
        if (!fe && !syncTree(tmp))
            fe = errnoCode(errno);
        if (fe) {
            ec = fe;
            fs::remove_all(tmp, fe);
            return false;
        }
        if (!renameNoReplace(tmp, to, ec)) {
            fs::remove_all(tmp, fe);
            return false;
        }
        if (!syncFolder(fs::path(to).parent_path().string())) {
            // Not durable in its new place: the source stays, the copy goes.
            ec = errnoCode(errno);
            fs::remove_all(to, fe);
            return false;
        }
    } else if (!copyFileDurably(from, to, ec)) {
        return false;
    }
    fs::remove_all(from, fe);
    if (fe)
        ADX_LOG("Moved %s but could not remove the source: %s", from.c_str(), fe.message().c_str());
    else if (!syncFolder(fs::path(from).parent_path().string()))
        ADX_LOG("Moved %s; the source's removal is not durable yet: %s", from.c_str(), std::strerror(errno));
    return true;
}

bool FileCoordinator::copyItem(const std::string& from, const std::string& to, std::error_code& ec) {
    ec.clear();
    if (::access(to.c_str(), F_OK) == 0) {
        ec = errnoCode(EEXIST);
        return false;
    }
    return copyFileDurably(from, to, ec);
}

bool FileCoordinator::removeItem(const std::string& path, std::error_code& ec) {
    ec.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ec = errnoCode(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(path, ec);
        return !ec;
    }
    if (::unlink(path.c_str()) != 0) {
        ec = errnoCode(errno);
        return false;
    }
    return true;
}

bool FileCoordinator::isTemporaryName(const std::string& name) {
    return platform::isTemporaryName(name);
}

int FileCoordinator::clearLeftTemporaries(const std::string& folder) {
    int code = 0;
    const auto held = FolderHandle::openFollowingLinks(folder, &code);
    const auto names = held ? held->list(&code) : std::nullopt;
    if (!names)
        return 0; // a folder not there holds nothing left
    std::vector<std::string> left;
    for (const auto& name : *names)
        if (isTemporaryName(name) && !isBeingWritten(*held, name))
            left.push_back(name);
    if (left.empty())
        return 0;
    // Every writer that makes a temporary here holds the folder's lock while it does (see
    // coordinateWritingItemAt): with the lock held, a temporary is one a stopped writer left.
    // The lock is asked for a bounded time; one not had leaves the names for a later start.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (::flock(held->descriptor(), LOCK_EX | LOCK_NB) == 0)
            break;
        const int e = errno;
        if ((e != EWOULDBLOCK && e != EINTR) || std::chrono::steady_clock::now() >= giveUp) {
            ADX_LOG("What stopped copies left in %s is kept for now: %s", folder.c_str(),
                    e == EWOULDBLOCK ? "a writer holds the folder" : std::strerror(e));
            return 0;
        }
        ::usleep(20000);
    }
    int removed = 0;
    for (const auto& name : left) {
        const auto st = held->status(name);
        if (!st || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode)))
            continue; // only what the writers make: never a link
        std::string why;
        if (removeEntry(*held, name, &why)) {
            ++removed;
            ADX_LOG("Removed what a copy cut short left (its original was still in its place): %s",
                    held->pathOf(name).c_str());
        } else {
            ADX_LOG("What a stopped copy left cannot be removed: %s", why.c_str());
        }
    }
    if (removed && !held->sync())
        ADX_LOG("The removal of what stopped copies left in %s is not durable yet: %s", folder.c_str(),
                std::strerror(errno));
    ::flock(held->descriptor(), LOCK_UN);
    return removed;
}

} // namespace platform::cloud
