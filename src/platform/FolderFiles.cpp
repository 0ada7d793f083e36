#include "platform/FolderFiles.h"

#include "platform/DataFolder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex hookLock;
std::function<void(const std::string&)>& beforeActHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void say(std::string* why, const std::string& words) {
    if (why)
        *why = words;
}

std::string reason(int code) {
    return code == ELOOP ? std::string("it is a link, which is not followed") : std::string(std::strerror(code));
}

// Writes all of `size` bytes; false with errno on a failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file beside `name`, never one that was there and never through a link; its name in
// `temporary`.
int makeTemporary(const FolderHandle& folder, const std::string& name, mode_t mode, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
        const int fd = folder.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// `fill` writes the temporary file; then it is made durable and renamed into place.
bool writeThrough(const FolderHandle& folder, const std::string& name, mode_t mode, bool replace, std::string* why,
                  const std::function<bool(int)>& fill) {
    if (!FolderHandle::isPlainName(name)) {
        say(why, "\"" + name + "\" is not a file name");
        return false;
    }
    std::string temporary;
    const int fd = makeTemporary(folder, name, mode, temporary);
    if (fd < 0) {
        say(why, "a file cannot be made in " + folder.path() + ": " + std::strerror(errno));
        return false;
    }
    bool ok = fill(fd);
    int code = errno;
    // The mode asked for, whatever the process's mask took away or left.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok && code == 0)
        code = errno;
    ::close(fd);
    if (ok) {
        ok = replace ? folder.replace(temporary, name) : folder.renameNoReplace(temporary, name);
        code = errno;
    }
    if (!ok) {
        folder.unlink(temporary);
        say(why, folder.pathOf(name) + " cannot be written: " + std::strerror(code));
        errno = code;
        return false;
    }
    folder.sync();
    return true;
}

} // namespace

std::optional<FolderHandle> openHeldFolder(const std::string& path, bool make, std::string* why) {
    const auto data = DataFolder::shared();
    if (!data) {
        say(why, "the data folder is not held, so " + path + " is not reached by its name");
        errno = ENOENT;
        return std::nullopt;
    }
    int code = 0;
    if (const auto relative = data->relativeName(path)) {
        std::string blockedAt;
        auto folder = make ? data->makeFolders(*relative, &code, &blockedAt) : data->openFolder(*relative, &code);
        if (!folder) {
            const std::string where = make && !blockedAt.empty() && blockedAt != "."
                                          ? DataFolder::normalPath(data->path() + "/" + blockedAt)
                                          : path;
            say(why, where + " cannot be used: " + reason(code));
            errno = code;
        }
        return folder;
    }
    // A folder the owner named outside the data folder: their path, followed as given.
    if (make) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
    }
    auto folder = FolderHandle::openFollowingLinks(path, &code);
    if (!folder) {
        say(why, path + " cannot be opened: " + std::strerror(code));
        errno = code;
    }
    return folder;
}

bool writeWholeFile(const FolderHandle& folder, const std::string& name, const std::string& bytes, mode_t mode,
                    bool replace, std::string* why) {
    return writeThrough(folder, name, mode, replace, why,
                        [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

bool copyWholeFile(int source, const FolderHandle& folder, const std::string& name, mode_t mode, bool replace,
                   std::string* why) {
    return writeThrough(folder, name, mode, replace, why, [&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(source, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(fd, buffer, static_cast<std::size_t>(n)))
                return false;
        }
    });
}

std::optional<std::string> readWholeFile(const FolderHandle& folder, const std::string& name, std::size_t limit) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return std::nullopt;
    }
    std::string out;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || out.size() + static_cast<std::size_t>(n) > limit) {
            const int code = n < 0 ? errno : EFBIG;
            ::close(fd);
            if (n != 0) {
                errno = code;
                return std::nullopt;
            }
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool removeEntry(const FolderHandle& folder, const std::string& name, std::string* why) {
    const auto st = folder.status(name);
    if (!st) {
        say(why, folder.pathOf(name) + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st->st_mode)) {
        if (folder.unlink(name))
            return true;
        say(why, folder.pathOf(name) + " cannot be removed: " + std::strerror(errno));
        return false;
    }
    int code = 0;
    const auto inner = folder.openFolder(name, &code);
    const auto names = inner ? inner->list(&code) : std::nullopt;
    if (!names) {
        say(why, folder.pathOf(name) + " cannot be emptied: " + reason(code));
        return false;
    }
    bool ok = true;
    for (const std::string& entry : *names)
        ok = removeEntry(*inner, entry, why) && ok;
    if (!ok)
        return false;
    if (::unlinkat(folder.descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
        say(why, folder.pathOf(name) + " cannot be removed: " + std::strerror(errno));
        return false;
    }
    return true;
}

void setBeforeActHook(std::function<void(const std::string& what)> hook) {
    std::lock_guard lock(hookLock);
    beforeActHook() = std::move(hook);
}

void beforeAct(const std::string& what) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(hookLock);
        hook = beforeActHook();
    }
    if (hook)
        hook(what);
}

} // namespace platform
