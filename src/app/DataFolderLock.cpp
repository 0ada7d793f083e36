#include "app/DataFolderLock.h"

#include "app/ExitDeadline.h"
#include "platform/DataFolder.h"
#include "platform/DurableFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace app {
namespace {

// How long a second start waits for a holder that has just taken the lock to say who it is.
constexpr auto kHolderPatience = std::chrono::seconds(3);
// How long the release waits for the lock file's removal when no stop bounds it.
constexpr double kMostSecondsForTheRemoval = 5.0;

std::string thisHost() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string thisProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("tessivon");
}

struct Holder {
    long pid = 0;
    std::string host;
    std::string program;
};

bool tryLock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// What `type` is, in words, for a file at the lock's name that is not a plain file.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// Who the lock file says holds the folder: nothing unless it is a plain file of this user's that
// names a process still there (a holder that has just taken the folder may not have put its own
// file in place yet, and the file may still be that of one killed before).
std::optional<Holder> readHolder(const platform::FolderHandle& folder) {
    // Never blocks on a pipe put there, never follows a link.
    const int fd = folder.openFile(DataFolderLock::kFileName, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    char buffer[8192];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        n = pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    const std::string text(buffer, static_cast<std::size_t>(n));
    if (std::count(text.begin(), text.end(), '\n') < 3)
        return std::nullopt;
    Holder holder;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string name = line.substr(0, space), value = line.substr(space + 1);
        if (name == "pid")
            holder.pid = std::strtol(value.c_str(), nullptr, 10);
        else if (name == "host")
            holder.host = value;
        else if (name == "program")
            holder.program = value;
    }
    if (holder.pid <= 0)
        return std::nullopt;
    const bool here = holder.host.empty() || holder.host == thisHost();
    if (here && ::kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH)
        return std::nullopt;
    return holder;
}

std::string inUseMessage(const std::string& folder, const std::optional<Holder>& holder, const std::string& file) {
    std::string who;
    if (holder) {
        who = "process " + std::to_string(holder->pid);
        if (!holder->host.empty() && holder->host != thisHost())
            who += " on " + holder->host;
        if (!holder->program.empty())
            who += " (" + holder->program + ")";
    } else {
        who = "another program (" + file + " does not say which)";
    }
    return "tessivon: the data folder " + folder + " is in use by " + who +
           "; a data folder serves one program at a time: end that one first, or choose another folder "
           "with --data-dir";
}

// The holder as soon as it has said who it is, for a while; the folder stays held meanwhile.
DataFolderLock::InUse inUse(const std::string& folder, const platform::FolderHandle& handle) {
    const auto until = std::chrono::steady_clock::now() + kHolderPatience;
    std::optional<Holder> holder;
    while (!(holder = readHolder(handle)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {inUseMessage(folder, holder, handle.pathOf(DataFolderLock::kFileName))};
}

// Whether `error` says no file can be written in the folder at all (a full or read-only disk, a
// folder the owner may not write): the folder cannot be used, whoever else is on it.
bool unwritableFolder(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EACCES || error == EPERM;
}

std::string unusable(const std::string& folder, int error) {
    return "tessivon: the data folder " + folder + " cannot be used: files cannot be written in it (" +
           std::strerror(error) + ")";
}

std::string unsure(const std::string& folder, const std::string& why) {
    return "tessivon: the data folder " + folder + " " + why +
           "; a second program on it could not be noticed, so this one does not start";
}

} // namespace

DataFolderLock::Outcome DataFolderLock::take(const std::string& folder) {
    std::string why;
    auto data = platform::DataFolder::open(folder, &why);
    if (!data)
        return Unsure{unsure(folder, "cannot be opened to be locked (" + why + ")")};
    // The folder's own directory, opened for reading: a flock on it belongs to the folder, so no
    // change of a name inside can lose it. Not inherited by the programs this one starts (the
    // mail and desktop helpers): the lock goes with this process alone.
    int error = 0;
    auto locked = data->openFolder(".", &error);
    if (!locked)
        return Unsure{unsure(folder, std::string("cannot be opened to be locked (") + std::strerror(error) + ")")};
    if (!tryLock(locked->descriptor())) {
        if (errno == EWOULDBLOCK)
            return inUse(folder, *locked);
        return Unsure{unsure(folder, std::string("cannot be locked (") + std::strerror(errno) + ")")};
    }
    const std::string file = locked->pathOf(kFileName);

    // An older version of the program locks the lock file alone: one that runs holds it. Read
    // only, never created, never a link followed.
    int older = -1;
    if (const auto st = locked->status(kFileName);
        st && S_ISREG(st->st_mode) && st->st_nlink == 1 && st->st_uid == geteuid()) {
        older = locked->openFile(kFileName, O_RDONLY | O_NONBLOCK);
        struct stat opened {};
        if (older >= 0 && fstat(older, &opened) == 0 && opened.st_ino == st->st_ino && !tryLock(older) &&
            errno == EWOULDBLOCK) {
            ::close(older);
            return inUse(folder, *locked);
        }
    }
    const auto dropOlder = [&] {
        if (older >= 0)
            ::close(older);
    };

    // The lock file, made new: what a killed start left under the new name goes first (only the
    // folder's holder writes it, and that is this start now).
    if (const auto left = locked->status(kNewFileName); left && !S_ISDIR(left->st_mode))
        locked->unlink(kNewFileName);
    const int fd = locked->openFile(kNewFileName, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        const int making = errno;
        const std::string reason = std::strerror(making);
        dropOlder();
        if (unwritableFolder(making))
            return Unsure{unusable(folder, making)};
        return Unsure{
            unsure(folder, "cannot have its lock file " + locked->pathOf(kNewFileName) + " made (" + reason + ")")};
    }
    const std::string who =
        "pid " + std::to_string(getpid()) + "\nhost " + thisHost() + "\nprogram " + thisProgram() + "\n";
    struct stat made {};
    int failure = 0;
    if (pwrite(fd, who.data(), who.size(), 0) != static_cast<ssize_t>(who.size()) || !tryLock(fd) ||
        fstat(fd, &made) != 0)
        failure = errno ? errno : EIO;
    // Its words on the disk before its name is: a power cut then leaves an earlier run's file or
    // this one whole. A sync that fails is no reason to refuse the start (the folder's flock is
    // what holds it, and a power cut drops that too), but the file is then not said kept.
    std::optional<std::string> notDurable;
    const auto sayNotDurable = [&](int code) {
        notDurable = "The lock file " + file + " is not on the disk (" + std::strerror(code) +
                     "): the data folder is held by this program all the same, but after a power cut the "
                     "file may be missing or name an earlier run";
    };
    if (failure == 0 && !platform::syncFile(fd))
        sayNotDurable(errno);
    // Whatever lay at the lock's name keeps its content, mode and owner: only the name is
    // taken over (a folder there cannot be).
    const auto there = locked->status(kFileName);
    const bool placed = failure == 0 && locked->replace(kNewFileName, kFileName);
    const int placing = errno;
    if (!placed || !locked->sameFile(kFileName, made)) {
        std::string reason;
        if (failure != 0)
            reason = std::string("cannot be written (") + std::strerror(failure) + ")";
        else if (there && !S_ISREG(there->st_mode))
            reason = "cannot take its place: the name is taken by " + kindOf(there->st_mode) +
                     " the program did not make; move it away";
        else
            reason = std::string("cannot be put in place (") +
                     (placed ? "it was replaced at once" : std::strerror(placing)) + ")";
        locked->unlink(kNewFileName);
        ::close(fd);
        dropOlder();
        if (failure != 0 && unwritableFolder(failure))
            return Unsure{unusable(folder, failure)};
        return Unsure{unsure(folder, "cannot be marked as held: its lock file " + file + " " + reason)};
    }
    // Its name on the disk.
    if (!platform::syncFolder(locked->descriptor()) && !notDurable)
        sayNotDurable(errno);
    dropOlder();
    auto taken = std::unique_ptr<DataFolderLock>(new DataFolderLock(
        folder, std::make_shared<const platform::DataFolder>(std::move(*data)), std::move(*locked), fd, made));
    taken->notDurable_ = std::move(notDurable);
    return taken;
}

DataFolderLock::~DataFolderLock() {
    // The file goes while the folder is still held, and only while it is still the one this run
    // made; closing the folder then drops the lock. A disk that does not answer (frozen) would
    // hold the removal inside the kernel for as long as it does not: the removal is waited for
    // only within the program's end, and left to its thread past that, with the folder and the
    // lock kept (the process's end drops them once the disk has taken the removal).
    struct Removal {
        explicit Removal(platform::FolderHandle held) : folder(std::move(held)) {}
        platform::FolderHandle folder;
        struct stat status;
        std::mutex m;
        std::condition_variable ended;
        bool done = false;
    };
    auto removal = std::make_shared<Removal>(std::move(locked_));
    removal->status = fileStatus_;
    std::thread([removal] {
        if (removal->folder.sameFile(kFileName, removal->status))
            removal->folder.unlink(kFileName);
        std::lock_guard lock(removal->m);
        removal->done = true;
        removal->ended.notify_all();
    }).detach();
    std::unique_lock lock(removal->m);
    const double most = ExitDeadline::secondsLeft(kMostSecondsForTheRemoval, 0.5);
    // The log is closed by now: the program's last line says what may keep the process.
    if (!removal->ended.wait_for(lock, std::chrono::duration<double>(most), [&] { return removal->done; }))
        return;
    // Closed here, not whenever the thread lets go of its share: the lock is free on return.
    const platform::FolderHandle folder = std::move(removal->folder);
    lock.unlock();
    ::close(file_);
}

} // namespace app
