// The one durable write, rename, move and removal, the one file and folder sync, the one rule for
// temporary names, and the seam that tells each step (DurableFile.h).

#include "platform/DurableFile.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unistd.h>

namespace platform {
namespace {

// ---- The seam ------------------------------------------------------------------------------

std::atomic<bool> seamOn{false};
std::mutex seamLock;
std::function<int(DurableStep, const std::string&)>& seamHook() {
    static auto* hook = new std::function<int(DurableStep, const std::string&)>; // outlives the statics
    return *hook;
}

// The path an open descriptor leads to now, for the seam only.
std::string pathOfDescriptor(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// 0 to go on, else the errno the step fails with. `path` is only made when the seam is on.
template <typename PathOf> int seamAt(DurableStep step, const PathOf& path) {
    if (!seamOn.load(std::memory_order_relaxed))
        return 0;
    std::function<int(DurableStep, const std::string&)> hook;
    {
        std::lock_guard lock(seamLock);
        hook = seamHook();
    }
    return hook ? hook(step, path()) : 0;
}

std::string pathIn(const FolderHandle& folder, const std::string& name) {
    const std::string at = pathOfDescriptor(folder.descriptor());
    return at.empty() ? folder.pathOf(name) : (at == "/" ? at : at + "/") + name;
}

// ---- Temporaries being made ----------------------------------------------------------------

// The temporaries the writers of this process are making, by their folder (device, inode) and
// name: a start clears what a killed process left under such names, never what is being made.
using TemporaryKey = std::tuple<dev_t, ino_t, std::string>;
std::mutex inFlightLock;
std::set<TemporaryKey>& inFlight() {
    static auto* names = new std::set<TemporaryKey>; // a writer may outlive the statics
    return *names;
}

std::optional<TemporaryKey> keyOf(const FolderHandle& folder, const std::string& name) {
    const auto st = folder.self();
    if (!st)
        return std::nullopt;
    return TemporaryKey{st->st_dev, st->st_ino, name};
}

// A temporary name held as being made for as long as it lives.
class InFlight {
public:
    InFlight(const FolderHandle& folder, const std::string& name) : key_(keyOf(folder, name)) {
        std::lock_guard lock(inFlightLock);
        if (key_)
            inFlight().insert(*key_);
    }
    ~InFlight() {
        std::lock_guard lock(inFlightLock);
        if (key_)
            inFlight().erase(*key_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::optional<TemporaryKey> key_;
};

void say(std::string* why, const std::string& words) {
    if (why)
        *why = words;
}

// A new file beside `name`, never one that was there and never through a link; its name in
// `temporary`, held as being made by `held`.
int makeTemporary(const FolderHandle& folder, const std::string& name, mode_t mode, std::string& temporary,
                  std::optional<InFlight>& held) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporaryNameFor(name);
        held.reset();
        held.emplace(folder, temporary);
        if (const int code = seamAt(DurableStep::Create, [&] { return pathIn(folder, temporary); })) {
            errno = code;
            return -1;
        }
        const int fd = folder.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "PID-N": two numbers joined by a dash.
bool processAndCount(std::string_view text) {
    const std::size_t dash = text.find('-');
    return dash != std::string_view::npos && digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

} // namespace

int durableSeamAt(DurableStep step, const FolderHandle& folder, const std::string& name) {
    return seamAt(step, [&] { return pathIn(folder, name); });
}

const char* durableStepName(DurableStep step) {
    switch (step) {
    case DurableStep::Create:
        return "create";
    case DurableStep::SyncFile:
        return "sync-file";
    case DurableStep::Rename:
        return "rename";
    case DurableStep::SyncFolder:
        return "sync-folder";
    case DurableStep::Remove:
        return "remove";
    }
    return "?";
}

void setDurableSeam(std::function<int(DurableStep step, const std::string& path)> hook) {
    std::lock_guard lock(seamLock);
    const bool on = static_cast<bool>(hook);
    seamHook() = std::move(hook);
    seamOn.store(on, std::memory_order_relaxed);
}

bool onNoDisk(int code) {
    return code == EINVAL || code == EROFS || code == ENOSYS || code == ENOTSUP;
}

bool syncFile(int fd, bool dataOnly) {
    if (const int code = seamAt(DurableStep::SyncFile, [&] { return pathOfDescriptor(fd); })) {
        errno = code;
        return false;
    }
    for (;;) {
        if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0)
            return true;
        if (errno == EINTR)
            continue;
        return onNoDisk(errno);
    }
}

bool syncFolder(int fd) {
    if (const int code = seamAt(DurableStep::SyncFolder, [&] { return pathOfDescriptor(fd); })) {
        errno = code;
        return false;
    }
    for (;;) {
        if (::fsync(fd) == 0)
            return true;
        if (errno == EINTR)
            continue;
        return onNoDisk(errno);
    }
}

bool syncFolderAt(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncFolder(fd);
    const int code = errno;
    ::close(fd);
    errno = code;
    return synced;
}

bool writeDurably(const FolderHandle& folder, const std::string& name, mode_t mode, bool replace,
                  const std::function<bool(int fd)>& fill, std::string* why, const struct stat* like) {
    if (!FolderHandle::isPlainName(name)) {
        say(why, "\"" + name + "\" is not a file name");
        errno = EINVAL;
        return false;
    }
    std::string temporary;
    std::optional<InFlight> held;
    const int fd = makeTemporary(folder, name, mode, temporary, held);
    if (fd < 0) {
        const int code = errno;
        say(why, "a file cannot be made in " + folder.path() + ": " + std::strerror(code));
        errno = code;
        return false;
    }
    errno = 0;
    bool ok = fill(fd);
    int code = ok ? 0 : (errno ? errno : EIO);
    // The mode asked for, whatever the process's mask took away or left.
    if (ok && ::fchmod(fd, mode) != 0)
        ok = false, code = errno;
    if (ok && like) {
        const struct timespec times[2] = {like->st_atim, like->st_mtim};
        if (::futimens(fd, times) != 0)
            ok = false, code = errno;
    }
    if (ok && !syncFile(fd))
        ok = false, code = errno;
    if (::close(fd) != 0 && ok && errno != EINTR)
        ok = false, code = errno;
    bool renamed = false;
    if (ok) {
        if (!(replace ? folder.replace(temporary, name) : folder.renameNoReplace(temporary, name)))
            ok = false, code = errno;
        else
            renamed = true;
    }
    if (!renamed)
        folder.unlink(temporary);
    if (ok && !syncFolder(folder.descriptor()))
        ok = false, code = errno;
    if (!ok) {
        say(why, folder.pathOf(name) + (renamed ? " cannot be made durable: " : " cannot be written: ") +
                     std::strerror(code));
        errno = code;
        return false;
    }
    return true;
}

bool renameDurably(const FolderHandle& folder, const std::string& from, const std::string& to, bool replace) {
    if (!(replace ? folder.replace(from, to) : folder.renameNoReplace(from, to)))
        return false;
    return syncFolder(folder.descriptor());
}

bool moveDurably(const FolderHandle& from, const std::string& name, const FolderHandle& into, const std::string& to,
                 bool replace) {
    if (replace) {
        if (const int code = durableSeamAt(DurableStep::Rename, into, to)) {
            errno = code;
            return false;
        }
        if (!FolderHandle::isPlainName(name) || !FolderHandle::isPlainName(to)) {
            errno = EINVAL;
            return false;
        }
        if (::renameat(from.descriptor(), name.c_str(), into.descriptor(), to.c_str()) != 0)
            return false;
    } else if (!from.moveNoReplace(name, into, to)) {
        return false;
    }
    // The new entry first: a cut between the two syncs leaves the file in both places, never in
    // none.
    if (!syncFolder(into.descriptor()))
        return false;
    const auto a = from.self(), b = into.self();
    if (a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino)
        return true;
    return syncFolder(from.descriptor());
}

bool removeDurably(const FolderHandle& folder, const std::string& name) {
    if (!folder.unlink(name))
        return false;
    return syncFolder(folder.descriptor());
}

std::string temporaryNameFor(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
}

bool isTemporaryName(const std::string& name) {
    if (name.size() < 2 || name.front() != '.')
        return false;
    const std::string_view rest(name.data() + 1, name.size() - 1);
    // "." NAME "." PID "-" N ".part": the writers' own.
    constexpr std::string_view kEnd = ".part";
    if (rest.ends_with(kEnd)) {
        const std::string_view body = rest.substr(0, rest.size() - kEnd.size());
        const std::size_t dot = body.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && processAndCount(body.substr(dot + 1)))
            return true;
    }
    // "." NAME ".tsv-tmp-" PID "-" N: what the cloud folder's writers made before.
    constexpr std::string_view kMarker = ".tsv-tmp-";
    const std::size_t marker = rest.rfind(kMarker);
    return marker != std::string_view::npos && marker > 0 &&
           processAndCount(rest.substr(marker + kMarker.size()));
}

bool isBeingWritten(const FolderHandle& folder, const std::string& name) {
    std::lock_guard lock(inFlightLock);
    const auto key = keyOf(folder, name);
    return !key || inFlight().count(*key) > 0;
}

bool clearLeftTemporary(const FolderHandle& folder, const std::string& name) {
    if (!isTemporaryName(name))
        return false;
    const auto st = folder.status(name);
    if (!st || !S_ISREG(st->st_mode))
        return false;
    {
        std::lock_guard lock(inFlightLock);
        const auto key = keyOf(folder, name);
        if (!key || inFlight().count(*key))
            return false;
        // Under the lock: no writer of this process takes the name meanwhile.
        if (!folder.unlink(name)) {
            ADX_LOG("What a stopped copy left cannot be removed: %s (%s)", folder.pathOf(name).c_str(),
                    std::strerror(errno));
            return false;
        }
    }
    // A removal not on the disk is not said done: a power cut may bring the file back, and the
    // next start clears it again.
    if (!syncFolder(folder.descriptor())) {
        ADX_LOG("What a copy cut short left was removed, but its removal is not on the disk: %s (%s)",
                folder.pathOf(name).c_str(), std::strerror(errno));
        return false;
    }
    ADX_LOG("Removed what a copy cut short left (its original was still in its place): %s, %s",
            folder.pathOf(name).c_str(), sizeInWords(static_cast<std::uint64_t>(st->st_size)).c_str());
    return true;
}

} // namespace platform
