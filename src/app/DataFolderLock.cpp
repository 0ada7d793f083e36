#include "app/DataFolderLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace app {
namespace {

// How long a second start waits for a holder that has just taken the lock to say who it is.
constexpr auto kHolderPatience = std::chrono::seconds(3);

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

// Who the file says holds the lock: nothing until the holder has written all three lines (a
// reader may come between its emptying the file and its writing them).
std::optional<Holder> readHolder(int fd) {
    char buffer[8192];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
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

bool tryLock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

DataFolderLock::Outcome DataFolderLock::take(const std::string& folder) {
    const std::string file = (fs::path(folder) / kFileName).string();
    // Not inherited by the programs this one starts (the mail and desktop helpers): the lock
    // goes with this process alone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Unguarded{"tessivon: the data folder's lock " + file + " cannot be opened (" + std::strerror(errno) +
                         "); a second program on it would not be noticed"};
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);

    if (!tryLock(fd)) {
        if (errno != EWOULDBLOCK) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return Unguarded{"tessivon: the data folder " + folder + " cannot be locked (" + why +
                             "); a second program on it would not be noticed"};
        }
        // The holder writes who it is just after it has taken the lock; it may also be ending.
        const auto until = std::chrono::steady_clock::now() + kHolderPatience;
        std::optional<Holder> holder;
        bool locked = false;
        while (!(holder = readHolder(fd)) && std::chrono::steady_clock::now() < until) {
            if ((locked = tryLock(fd)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!locked) {
            ::close(fd);
            return InUse{inUseMessage(folder, holder, file)};
        }
    }

    const std::string who =
        "pid " + std::to_string(getpid()) + "\nhost " + thisHost() + "\nprogram " + thisProgram() + "\n";
    // What a killed holder left goes. A failed write only leaves this run less well described:
    // the lock itself is what guards the folder.
    const bool described = ftruncate(fd, 0) == 0 && pwrite(fd, who.data(), who.size(), 0) > 0;
    (void)described;
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(folder, fd));
}

DataFolderLock::~DataFolderLock() {
    // The file stays (removing it would race with a start that has just opened it), emptied:
    // nobody holds the folder any more. Closing drops the lock.
    const bool emptied = ftruncate(fd_, 0) == 0;
    (void)emptied;
    ::close(fd_);
}

} // namespace app
