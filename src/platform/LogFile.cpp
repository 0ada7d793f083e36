#include "platform/LogFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// Leaked on purpose: worker threads may still log while static objects are destroyed at exit.
struct State {
    std::mutex m;
    int fd = -1;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = LogFile::kDefaultLimitBytes;
    int keep = LogFile::kDefaultKeep;
};
State& state() {
    static State* s = new State;
    return *s;
}
// Spares the lock while no file is open (tests, --verbose runs without a data folder).
std::atomic<bool> gOpen{false};

std::string rotated(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

// Moves the files one place down the line; the oldest goes. With the lock held.
void rotate(State& s) {
    std::error_code ec;
    fs::remove(rotated(s.path, s.keep), ec);
    for (int n = s.keep - 1; n >= 1; --n)
        fs::rename(rotated(s.path, n), rotated(s.path, n + 1), ec);
    if (s.keep >= 1)
        fs::rename(s.path, rotated(s.path, 1), ec);
    else
        fs::remove(s.path, ec);
}

constexpr const char* kLinkRefused = "it is a symbolic link, which the log does not follow";

// Opens the file at s.path for appending, owner-only whatever mode an older file had. A symbolic
// link in its place is refused, never followed: whoever planted it would have the log's lines
// (and the mode change) land on a file of their choosing. With the lock held; the reason when
// it cannot.
std::optional<std::string> openFile(State& s) {
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
    if (fd < 0)
        return std::string(errno == ELOOP ? kLinkRefused : std::strerror(errno));
    struct stat st {};
    if (::fchmod(fd, kOwnerOnly) != 0 || ::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::string(std::strerror(e));
    }
    s.fd = fd;
    s.size = static_cast<std::uint64_t>(st.st_size);
    return std::nullopt;
}

void closeFile(State& s) {
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

} // namespace

std::optional<std::string> LogFile::open(const std::string& path, std::uint64_t limitBytes, int keep) {
    auto& s = state();
    std::lock_guard lock(s.m);
    closeFile(s);
    gOpen.store(false, std::memory_order_release);
    s.path = path;
    s.limit = limitBytes;
    s.keep = keep < 0 ? 0 : keep;

    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        if (!fs::is_directory(folder)) {
            fs::create_directories(folder, ec);
            if (ec) {
                s.path.clear();
                return "the folder " + folder.string() + " cannot be made: " + ec.message();
            }
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) {
        s.path.clear();
        return std::string(kLinkRefused);
    }
    if (fs::is_regular_file(status) && fs::file_size(path, ec) >= s.limit)
        rotate(s);
    if (auto why = openFile(s)) {
        s.path.clear();
        return *why;
    }
    gOpen.store(true, std::memory_order_release);
    return std::nullopt;
}

void LogFile::close() {
    auto& s = state();
    std::lock_guard lock(s.m);
    gOpen.store(false, std::memory_order_release);
    closeFile(s);
    s.path.clear();
}

std::string LogFile::path() {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.fd >= 0 ? s.path : std::string();
}

void LogFile::append(const std::string& line) {
    if (!gOpen.load(std::memory_order_acquire))
        return;
    auto& s = state();
    std::lock_guard lock(s.m);
    if (s.fd < 0)
        return;
    const std::string whole = line + "\n";
    if (s.size > 0 && s.size + whole.size() > s.limit) {
        closeFile(s);
        rotate(s);
        if (openFile(s)) {
            // Nowhere to write: the lines go to the terminal or nowhere, as before the file.
            gOpen.store(false, std::memory_order_release);
            return;
        }
    }
    // One write per line keeps lines whole; a short write (a full disk) loses the rest of the
    // line, never the program.
    const ssize_t n = ::write(s.fd, whole.data(), whole.size());
    if (n > 0)
        s.size += static_cast<std::uint64_t>(n);
}

} // namespace platform
