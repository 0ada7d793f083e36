// The settings store's files reached through its folder's descriptor. SQLite opens its files by
// name (the store, its "-wal" and "-shm", its folder for a sync) whenever it likes, long after the
// store's folder was looked at; a name of a path would lead wherever that path leads by then, and
// a path with a link anywhere above the store is refused by SQLite outright. So the store's
// folder is held open, and SQLite is given a name of a form no real path has: the system calls
// of SQLite's file layer are told to reach such a name relative to the held descriptor, one
// entry, no link followed. Every other name goes to the system as before.
// The same layer tells whether the store's disk answers: each write it makes is counted, and
// a test may hold every write as a disk that does not answer would, or slow each as a slow disk.

#include "platform/UserDefaults_impl.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::held_folder {
namespace {

// No real folder is named so: "/" is the system's, and the name starts with a dot.
constexpr char kPrefix[] = "/.tessivon-held-folder";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;

struct Registry {
    std::mutex m;
    std::map<unsigned long, int> folders; // token -> the descriptor held for it
    unsigned long next = 1;
};
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

using OpenCall = int (*)(const char*, int, int);
using AccessCall = int (*)(const char*, int);
using StatCall = int (*)(const char*, struct stat*);
using UnlinkCall = int (*)(const char*);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);
using WriteCall = ssize_t (*)(int, const void*, size_t);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Call = ssize_t (*)(int, const void*, size_t, off64_t);
using TruncateCall = int (*)(int, off_t);

OpenCall systemOpen = nullptr;
AccessCall systemAccess = nullptr;
StatCall systemStat = nullptr;
StatCall systemLstat = nullptr;
UnlinkCall systemUnlink = nullptr;
ReadlinkCall systemReadlink = nullptr;
WriteCall systemWrite = nullptr;
PwriteCall systemPwrite = nullptr;
Pwrite64Call systemPwrite64 = nullptr;
TruncateCall systemTruncate = nullptr;

// The writes answered so far, and when the last one was (steady clock, nanoseconds).
std::atomic<std::uint64_t> answeredWrites{0};
std::atomic<std::int64_t> lastAnswerAt{0};

// Tests only: every write waits while held, as on a disk that does not answer. Never destroyed:
// a thread may still wait here while the process ends.
struct Hold {
    std::mutex m;
    std::condition_variable released;
    bool held = false;
    std::chrono::nanoseconds pace{0}; // each write takes at least this long: a slow disk
};
Hold& theHold() {
    static auto* h = new Hold;
    return *h;
}

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs one write of SQLite's: held while a test holds the disk, counted once the disk answered
// (with an error too: a full disk answers).
template <typename Call>
auto answered(Call call) {
    std::chrono::nanoseconds pace{0};
    {
        Hold& h = theHold();
        std::unique_lock lock(h.m);
        h.released.wait(lock, [&] { return !h.held; });
        pace = h.pace;
    }
    if (pace > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(pace);
    const int saved = errno;
    auto result = call();
    const int after = errno;
    answeredWrites.fetch_add(1, std::memory_order_relaxed);
    lastAnswerAt.store(steadyNow(), std::memory_order_relaxed);
    errno = result < 0 ? after : saved;
    return result;
}

ssize_t heldWrite(int fd, const void* buffer, size_t size) {
    return answered([&] { return systemWrite(fd, buffer, size); });
}
ssize_t heldPwrite(int fd, const void* buffer, size_t size, off_t at) {
    return answered([&] { return systemPwrite(fd, buffer, size, at); });
}
ssize_t heldPwrite64(int fd, const void* buffer, size_t size, off64_t at) {
    return answered([&] { return systemPwrite64(fd, buffer, size, at); });
}
int heldTruncate(int fd, off_t size) {
    return answered([&] { return systemTruncate(fd, size); });
}

// What a name of the held form leads to: a descriptor of its own (-1 with errno set when the
// name leads nowhere) and the entry's name ("" for the folder itself).
struct Target {
    bool held = false;
    int fd = -1;
    std::string entry;
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

void resolve(const char* path, Target& t) {
    if (!path || std::strncmp(path, kPrefix, kPrefixLength) != 0 ||
        (path[kPrefixLength] != '\0' && path[kPrefixLength] != '/'))
        return;
    t.held = true;
    errno = ENOENT;
    if (path[kPrefixLength] != '/')
        return;
    const char* at = path + kPrefixLength + 1;
    unsigned long token = 0;
    const char* digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 18)
        token = token * 10 + static_cast<unsigned long>(*at++ - '0');
    if (at == digits || (*at != '\0' && *at != '/'))
        return;
    std::string entry = *at == '/' ? std::string(at + 1) : std::string();
    if (!entry.empty() && !FolderHandle::isPlainName(entry))
        return;
    Registry& r = registry();
    std::lock_guard lock(r.m);
    const auto it = r.folders.find(token);
    if (it == r.folders.end())
        return;
    t.fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 3);
    t.entry = std::move(entry);
}

int heldOpen(const char* path, int flags, int mode) {
    Target t;
    resolve(path, t);
    if (!t.held)
        return systemOpen(path, flags, mode);
    if (t.fd < 0)
        return -1;
    if (t.entry.empty())
        return ::openat(t.fd, ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_DIRECTORY | O_CLOEXEC);
    return ::openat(t.fd, t.entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

int heldAccess(const char* path, int mode) {
    Target t;
    resolve(path, t);
    if (!t.held)
        return systemAccess(path, mode);
    if (t.fd < 0)
        return -1;
    return ::faccessat(t.fd, t.entry.empty() ? "." : t.entry.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

// A link is looked at, never followed, by either kind of status.
int heldStatus(const char* path, struct stat* st, StatCall system) {
    Target t;
    resolve(path, t);
    if (!t.held)
        return system(path, st);
    if (t.fd < 0)
        return -1;
    if (t.entry.empty())
        return ::fstat(t.fd, st);
    return ::fstatat(t.fd, t.entry.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int heldStat(const char* path, struct stat* st) {
    return heldStatus(path, st, systemStat);
}

int heldLstat(const char* path, struct stat* st) {
    return heldStatus(path, st, systemLstat);
}

int heldUnlink(const char* path) {
    Target t;
    resolve(path, t);
    if (!t.held)
        return systemUnlink(path);
    if (t.fd < 0)
        return -1;
    if (t.entry.empty()) {
        errno = EISDIR;
        return -1;
    }
    return ::unlinkat(t.fd, t.entry.c_str(), 0);
}

ssize_t heldReadlink(const char* path, char* buffer, size_t size) {
    Target t;
    resolve(path, t);
    if (!t.held)
        return systemReadlink(path, buffer, size);
    if (t.fd < 0)
        return -1;
    if (t.entry.empty()) {
        errno = EINVAL;
        return -1;
    }
    return ::readlinkat(t.fd, t.entry.c_str(), buffer, size);
}

template <typename Call>
bool install(sqlite3_vfs* vfs, const char* name, Call& system, Call replacement) {
    const sqlite3_syscall_ptr found = vfs->xGetSystemCall(vfs, name);
    if (!found)
        return false;
    system = reinterpret_cast<Call>(found);
    return vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement)) == SQLITE_OK;
}

// Once, before the first store is opened.
bool installed() {
    static const bool done = [] {
        sqlite3_initialize();
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall)
            return false;
        // Each is checked: a call left to the system would take the name as a path.
        bool ok = install(vfs, "open", systemOpen, &heldOpen);
        ok = install(vfs, "access", systemAccess, &heldAccess) && ok;
        ok = install(vfs, "stat", systemStat, &heldStat) && ok;
        ok = install(vfs, "unlink", systemUnlink, &heldUnlink) && ok;
        // Present where SQLite resolves links in a store's name itself.
        if (vfs->xGetSystemCall(vfs, "lstat"))
            ok = install(vfs, "lstat", systemLstat, &heldLstat) && ok;
        if (vfs->xGetSystemCall(vfs, "readlink"))
            ok = install(vfs, "readlink", systemReadlink, &heldReadlink) && ok;
        // The writes, whichever of them this SQLite makes, to tell whether the disk answers.
        if (vfs->xGetSystemCall(vfs, "write"))
            ok = install(vfs, "write", systemWrite, &heldWrite) && ok;
        if (vfs->xGetSystemCall(vfs, "pwrite"))
            ok = install(vfs, "pwrite", systemPwrite, &heldPwrite) && ok;
        if (vfs->xGetSystemCall(vfs, "pwrite64"))
            ok = install(vfs, "pwrite64", systemPwrite64, &heldPwrite64) && ok;
        if (vfs->xGetSystemCall(vfs, "ftruncate"))
            ok = install(vfs, "ftruncate", systemTruncate, &heldTruncate) && ok;
        return ok;
    }();
    return done;
}

} // namespace

std::optional<unsigned long> hold(int descriptor) {
    if (!installed()) {
        errno = ENOSYS;
        return std::nullopt;
    }
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return std::nullopt;
    Registry& r = registry();
    std::lock_guard lock(r.m);
    const unsigned long token = r.next++;
    r.folders[token] = own;
    return token;
}

int openEntry(unsigned long token, const std::string& entry, int flags) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    const auto it = r.folders.find(token);
    if (it == r.folders.end()) {
        errno = EBADF;
        return -1;
    }
    return ::openat(it->second, entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

void release(unsigned long token) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    if (const auto it = r.folders.find(token); it != r.folders.end()) {
        ::close(it->second);
        r.folders.erase(it);
    }
}

std::uint64_t writesAnswered() {
    return answeredWrites.load(std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point lastAnswer() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastAnswerAt.load(std::memory_order_relaxed)));
}

void holdWrites(bool held) {
    installed();
    Hold& h = theHold();
    {
        std::lock_guard lock(h.m);
        h.held = held;
    }
    h.released.notify_all();
}

void paceWrites(std::chrono::nanoseconds each) {
    installed();
    Hold& h = theHold();
    std::lock_guard lock(h.m);
    h.pace = each;
}

std::string nameOf(unsigned long token, const std::string& entry) {
    return std::string(kPrefix) + "/" + std::to_string(token) + "/" + entry;
}

} // namespace platform::held_folder
