#include "platform/FolderHandle.h"

#include "platform/DurableFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> kernelResolution{true};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// The components of a relative path, "" and "." dropped; nullopt when one is ".." or the path
// is absolute.
std::optional<std::vector<std::string>> components(const std::string& relative) {
    std::vector<std::string> parts;
    if (!relative.empty() && relative.front() == '/')
        return std::nullopt;
    std::size_t at = 0;
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string part = relative.substr(at, end - at);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

// One component at a time, each opened without following a link.
int walk(int base, const std::vector<std::string>& parts) {
    int current = ::openat(base, ".", kFolderFlags);
    for (const std::string& part : parts) {
        if (current < 0)
            return -1;
        const int next = ::openat(current, part.c_str(), kFolderFlags);
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    return current;
}

// The kernel's own resolution beneath `base`, no link followed; -2 when the kernel lacks it.
int resolveBeneath(int base, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<unsigned long long>(kFolderFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // A rename elsewhere on the system while resolving: asked again.
        if (errno == EAGAIN)
            continue;
        // No such call (an older kernel, or one a sandbox hides): the walk serves.
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG)
            return -2;
        return -1;
    }
#else
    (void)base;
    (void)relative;
#endif
    return -2;
}

} // namespace

void FolderHandle::useKernelResolution(bool use) {
    kernelResolution.store(use);
}

bool FolderHandle::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<FolderHandle> FolderHandle::openBeneath(int base, const std::string& relative, const std::string& path,
                                                      int* error) {
    const auto fail = [&](int code) -> std::optional<FolderHandle> {
        if (error)
            *error = code;
        errno = code;
        return std::nullopt;
    };
    const auto parts = components(relative);
    if (!parts || base < 0)
        return fail(EINVAL);
    int fd = -2;
    if (!parts->empty() && kernelResolution.load()) {
        std::string joined;
        for (const std::string& part : *parts)
            joined += (joined.empty() ? "" : "/") + part;
        fd = resolveBeneath(base, joined);
    }
    if (fd == -2)
        fd = walk(base, *parts);
    if (fd < 0)
        return fail(errno);
    return FolderHandle(fd, path);
}

std::optional<FolderHandle> FolderHandle::openFollowingLinks(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return FolderHandle(fd, path);
}

// The lock of listings is the handle's own: a handle moved into keeps its own.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string FolderHandle::pathOf(const std::string& name) const {
    if (path_.empty())
        return name;
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::optional<FolderHandle> FolderHandle::openFolder(const std::string& relative, int* error) const {
    const auto parts = components(relative);
    std::string path = path_;
    if (parts)
        for (const std::string& part : *parts)
            path += (path.empty() || path.back() == '/' ? "" : "/") + part;
    return openBeneath(fd_, relative, path, error);
}

std::optional<std::vector<std::string>> FolderHandle::list(int* error) const {
    // Read through the descriptor held, as a listing of the folder by its path would be: opening
    // it again (openat ".") would need the right to search it, which a folder of mode 0444 (names
    // readable, entries not) withholds, and such a folder's names must be read so that what is
    // refused is looking at its entries. A duplicate shares the held descriptor's place among
    // the entries, so it is rewound, and one listing of this handle runs at a time; every other
    // use of the handle names an entry and never reads from that place.
    std::lock_guard lock(listing_);
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        if (error)
            *error = code;
        if (fd >= 0)
            ::close(fd);
        errno = code;
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) {
        if (error)
            *error = code;
        errno = code;
        return std::nullopt;
    }
    return names;
}

std::optional<struct stat> FolderHandle::status(const std::string& name) const {
    if (!isPlainName(name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<struct stat> FolderHandle::self() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return std::nullopt;
    return st;
}

bool FolderHandle::sameFile(const std::string& name, const struct stat& st) const {
    const auto now = status(name);
    return now && now->st_dev == st.st_dev && now->st_ino == st.st_ino;
}

int FolderHandle::openFile(const std::string& name, int flags, mode_t mode) const {
    if (!isPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FolderHandle::makeFolder(const std::string& name, mode_t mode) const {
    if (!isPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::mkdirat(fd_, name.c_str(), mode) == 0;
}

bool FolderHandle::renameNoReplace(const std::string& from, const std::string& to) const {
    if (!isPlainName(from) || !isPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    if (const int code = durableSeamAt(DurableStep::Rename, *this, to)) {
        errno = code;
        return false;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the no-replace rename: a link made and the old name removed never
    // replaces either (linkat fails on an existing name); a folder is never a plan's file.
    if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0)
        return false;
    return ::unlinkat(fd_, from.c_str(), 0) == 0;
}

bool FolderHandle::moveNoReplace(const std::string& from, const FolderHandle& into, const std::string& to) const {
    if (!isPlainName(from) || !isPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    if (const int code = durableSeamAt(DurableStep::Rename, into, to)) {
        errno = code;
        return false;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_, from.c_str(), into.fd_, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // As renameNoReplace: a link made never replaces, and the old name goes once it is made.
    if (::linkat(fd_, from.c_str(), into.fd_, to.c_str(), 0) != 0)
        return false;
    return ::unlinkat(fd_, from.c_str(), 0) == 0;
}

bool FolderHandle::replace(const std::string& from, const std::string& to) const {
    if (!isPlainName(from) || !isPlainName(to)) {
        errno = EINVAL;
        return false;
    }
    if (const int code = durableSeamAt(DurableStep::Rename, *this, to)) {
        errno = code;
        return false;
    }
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool FolderHandle::unlink(const std::string& name) const {
    if (!isPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    if (const int code = durableSeamAt(DurableStep::Remove, *this, name)) {
        errno = code;
        return false;
    }
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool FolderHandle::sync() const {
    return syncFolder(fd_);
}

} // namespace platform
