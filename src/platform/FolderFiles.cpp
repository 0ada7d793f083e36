/*
 * Writes, copies, reads, moves and removes files through an open folder's descriptor, taken from
 * openHeldFolder or already in the caller's hands. New content takes one road: writeThrough passes
 * a filler to writeDurably, and the filler ends in writeAll, directly for bytes in memory or by
 * way of copyThrough for an open file. moveFile tries a rename first, takes that road only on
 * EXDEV, and removes the original once the copy is in place. Callers read errno after a failure,
 * so it is often saved around close and other calls. The two test hooks are shared between
 * threads, each under its own mutex.
 */
#include "platform/FolderFiles.h"

#include "platform/DataFolder.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::mutex hookLock;
// The reference is used only with hookLock held. Being a local static, the hook is built at the
// first call, so it can be set however early the program does so.
std::function<void(const std::string&)>& beforeActHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Each call replaces the earlier words: after several failures the caller reads the last one.
void say(std::string* why, const std::string& words) {
    if (why)
        *why = words;
}

// ELOOP is what an open with O_NOFOLLOW answers for a link, and the system's own words for it
// would speak of too many levels of links.
std::string reason(int code) {
    return code == ELOOP ? std::string("it is a link, which is not followed") : std::string(std::strerror(code));
}

// Writes all of `size` bytes; false with errno on a failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    // A write may take only a part: of 10 bytes with 4 taken, the next call starts at data + 4 and
    // asks for 6. A size of 0 succeeds without any write.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno and could repeat for ever, so it is made a failure
            // with a code of its own.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::mutex copyHookLock;
std::function<void(const std::string&, std::uint64_t)>& copyHook() {
    static std::function<void(const std::string&, std::uint64_t)> hook;
    return hook;
}

void runCopyHook(const std::string& stage, std::uint64_t copied) {
    std::function<void(const std::string&, std::uint64_t)> hook;
    {
        // The hook is copied under the lock and run after it is released, so a hook may itself
        // call setCopyHook without a deadlock, and a slow one holds up no other thread.
        std::lock_guard lock(copyHookLock);
        hook = copyHook();
    }
    if (hook)
        hook(stage, copied);
}

// `fill` writes the temporary file; then it is given its mode (and the times of `like`, when
// given), made durable and renamed into place, and its folder is synced: the one durable write.
bool writeThrough(const FolderHandle& folder, const std::string& name, mode_t mode, bool replace, std::string* why,
                  const std::function<bool(int)>& fill, const struct stat* like = nullptr) {
    return writeDurably(folder, name, mode, replace, fill, why, like);
}

// Copies the rest of `source` into `fd` through `buffer`; `written` (where given) hears how much
// is copied after each piece.
bool copyThrough(int source, int fd, char* buffer, std::size_t size,
                 const std::function<void(std::uint64_t copied)>& written) {
    // Counts from 0 at the source's current offset, not from the start of the file. An empty rest
    // succeeds with `written` never called; otherwise it hears a piece only after the whole of it
    // was written.
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(source, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeAll(fd, buffer, static_cast<std::size_t>(n)))
            return false;
        copied += static_cast<std::uint64_t>(n);
        if (written)
            written(copied);
    }
}

// Copies the rest of `source` into `fd`, telling `progress` while a long copy lasts.
bool copyContent(int source, int fd, std::uint64_t total, const std::function<void(const CopyProgress&)>& progress,
                 bool& told) {
    using Clock = std::chrono::steady_clock;
    // A copy that ends within this is not worth a word; one that lasts is told this often.
    constexpr auto kFirstWord = std::chrono::seconds(2), kEveryWord = std::chrono::seconds(5);
    // A steady clock, so that setting the system's time neither silences the words nor hurries
    // them. The time is looked at only between pieces of 1 MiB: a copy lasting 9 seconds is told
    // at about 2 and 7 seconds.
    Clock::time_point nextWord = Clock::now() + kFirstWord;
    std::vector<char> buffer(std::size_t(1) << 20);
    return copyThrough(source, fd, buffer.data(), buffer.size(), [&](std::uint64_t copied) {
        runCopyHook("copying", copied);
        if (progress && Clock::now() >= nextWord) {
            // Tells moveFile that the owner has heard of this copy, and so must also hear that it
            // ended.
            told = true;
            nextWord = Clock::now() + kEveryWord;
            // The source may grow while it is read: with a total of 100 and 120 copied, 120 of 120
            // is told, never more than the whole.
            progress(CopyProgress{copied, std::max(total, copied), false});
        }
    });
}

// Whether the plain file `name` of `folder` is a whole copy of the open `source` (`st`): the same
// size and modification time, and the same content.
bool isWholeCopy(int source, const struct stat& st, const FolderHandle& folder, const std::string& name) {
    // The cheap checks come first, so the content is read only when type, size and time already
    // agree. The time can agree because moveFile gives its copy the original's times, to the
    // nanosecond.
    const auto there = folder.status(name);
    if (!there || !S_ISREG(there->st_mode) || there->st_size != st.st_size ||
        there->st_mtim.tv_sec != st.st_mtim.tv_sec || there->st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return false;
    const int copy = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (copy < 0)
        return false;
    std::vector<char> a(std::size_t(1) << 16), b(a.size());
    bool same = true;
    for (off_t at = 0; same;) {
        const ssize_t n = ::pread(source, a.data(), a.size(), at);
        // The copy is asked for exactly as many bytes as the source gave, and a shorter answer or
        // an error counts as a difference. When the source is at its end or fails, the copy is not
        // read and m takes n's value. pread leaves the source's offset where it was.
        const ssize_t m = n > 0 ? ::pread(copy, b.data(), static_cast<std::size_t>(n), at) : n;
        if (n < 0 || m != n) {
            same = false;
        } else if (n == 0) {
            break;
        } else {
            same = std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) == 0;
            at += n;
        }
    }
    ::close(copy);
    return same;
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
            // When making the folders stopped at one further up, the words name that one: a
            // blockedAt of "a/b" gives the data folder's path followed by /a/b. With "." or
            // nothing there, the path asked for is named.
            const std::string where = make && !blockedAt.empty() && blockedAt != "."
                                          ? DataFolder::normalPath(data->path() + "/" + blockedAt)
                                          : path;
            say(why, where + " cannot be used: " + reason(code));
            // Set after the words are built, since building them may change errno.
            errno = code;
        }
        return folder;
    }
    // A folder the owner named outside the data folder: their path, followed as given.
    if (make) {
        std::error_code ec;
        // The error is not looked at: the open below decides whether the folder can be used, and
        // its code is the one reported.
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
        return copyThrough(source, fd, buffer, sizeof buffer, {});
    });
}

std::optional<std::string> readWholeFile(const FolderHandle& folder, const std::string& name, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a pipe with no writer; the fstat below then
    // refuses whatever is not a plain file.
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
        // Three ends meet here: a read error keeps its errno, a piece that would pass the limit
        // gives EFBIG, and n == 0 returns the content. A file of exactly `limit` bytes is still
        // read whole. The test of n comes first so that a negative n is never cast to a size.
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
    // The status is the entry's own, so a link to a folder is removed here as a link, and what it
    // points to is not entered.
    if (!S_ISDIR(st->st_mode)) {
        if (removeDurably(folder, name))
            return true;
        const int code = errno;
        // Whether the entry is still there tells the two failures apart: the removal itself, or
        // only the sync after it. errno was saved first because exists may change it.
        say(why, folder.pathOf(name) + (folder.exists(name) ? " cannot be removed: " : "'s removal cannot be made durable: ") +
                     std::strerror(code));
        errno = code;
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
    // removeEntry stands before `&& ok` so that one failure does not stop the rest from being
    // tried. The folder itself is then kept.
    for (const std::string& entry : *names)
        ok = removeEntry(*inner, entry, why) && ok;
    if (!ok)
        return false;
    // AT_REMOVEDIR is needed for a folder; FolderHandle::unlink passes no flags and would fail on
    // one.
    if (::unlinkat(folder.descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
        say(why, folder.pathOf(name) + " cannot be removed: " + std::strerror(errno));
        return false;
    }
    // It is the parent that is synced, since the removed name was an entry of the parent.
    if (!folder.sync()) {
        say(why, folder.pathOf(name) + "'s removal cannot be made durable: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool syncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // A folder and a file need different syncs, so the type is read from the open descriptor,
    // which cannot come to mean another entry in between.
    const bool synced = ::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) ? syncFolder(fd) : syncFile(fd));
    const int code = errno;
    ::close(fd);
    errno = code;
    return synced;
}

bool moveFile(const FolderHandle& from, const std::string& name, const FolderHandle& into, const std::string& to,
              std::string* why, const std::function<void(const CopyProgress&)>& progress) {
    if (!FolderHandle::isPlainName(name) || !FolderHandle::isPlainName(to)) {
        say(why, "\"" + name + "\" is not a file name");
        errno = EINVAL;
        return false;
    }
    if (moveDurably(from, name, into, to))
        return true;
    // Only EXDEV, where nothing was moved, leads to the copy. Any other failure, an entry already
    // at `to` included, ends the move here.
    if (errno != EXDEV) {
        const int code = errno;
        say(why, std::strerror(code));
        errno = code;
        return false;
    }
    const int source = from.openFile(name, O_RDONLY | O_NONBLOCK);
    if (source < 0) {
        const int code = errno;
        say(why, reason(code));
        errno = code;
        return false;
    }
    struct stat st {};
    if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(source);
        say(why, "it is not a plain file");
        errno = EINVAL;
        return false;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    bool placed = false;
    if (into.exists(to)) {
        // A move a kill cut short once its copy was durable in place: the copy is the original.
        placed = isWholeCopy(source, st, into, to);
        if (!placed) {
            ::close(source);
            say(why, into.pathOf(to) + " is there");
            errno = EEXIST;
            return false;
        }
        ADX_LOG("%s was copied whole to %s before the move was cut short: the move is finished",
                from.pathOf(name).c_str(), into.pathOf(to).c_str());
    } else {
        bool told = false;
        // The mode keeps only the nine permission bits, so set-user-ID, set-group-ID and sticky
        // are not carried over. Passing `st` gives the copy the original's times, without which
        // isWholeCopy could not know it again after a move cut short.
        placed = writeThrough(
            into, to, st.st_mode & 0777, false, why,
            [&](int fd) { return copyContent(source, fd, total, progress, told); }, &st);
        if (placed && told && progress)
            progress(CopyProgress{total, total, true});
        // A copy renamed into place but not made durable is taken back: the original stays.
        if (!placed) {
            const int failure = errno;
            if (into.exists(to))
                removeDurably(into, to);
            errno = failure;
        }
    }
    const int code = errno;
    ::close(source);
    if (!placed) {
        errno = code;
        return false;
    }
    // Runs for a copy found already in place as well as for one just made; at this point both
    // names exist.
    runCopyHook("placed", total);
    if (!removeDurably(from, name)) {
        const int failure = errno;
        // With the original still there, the copy is taken back so that the file does not stay in
        // two places. errno is then EPERM whatever the cause, which only the words in `why` give.
        if (from.exists(name)) {
            say(why, std::string("it was copied, and the original cannot be removed (") + std::strerror(failure) + ")");
            removeDurably(into, to);
            errno = EPERM;
            return false;
        }
        // Moved, and the original's removal not durable: a cut may leave it in both places.
        say(why, std::string("it was moved, and the original's removal cannot be made durable (") +
                     std::strerror(failure) + ")");
        // False here does not mean the file stayed: it is at `to` and gone from `from`, and only
        // the sync failed.
        errno = failure;
        return false;
    }
    return true;
}

std::string sizeInWords(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Steps of 1000, not 1024: 1500000000 is divided three times to 1.5 and gives "1.5 GB", while
    // 600000000 stops at "600 MB". Sizes beyond the last unit stay in TB with a larger number.
    while (size >= 1000 && unit + 1 < std::size(units)) {
        size /= 1000;
        ++unit;
    }
    char text[32];
    // One decimal is shown only below 10 and never for bytes, which are whole: "999 bytes", "1.5
    // KB", "15 KB".
    std::snprintf(text, sizeof text, unit == 0 || size >= 10 ? "%.0f %s" : "%.1f %s", size, units[unit]);
    return text;
}

void setCopyHook(std::function<void(const std::string& stage, std::uint64_t copied)> hook) {
    std::lock_guard lock(copyHookLock);
    copyHook() = std::move(hook);
}

void setBeforeActHook(std::function<void(const std::string& what)> hook) {
    std::lock_guard lock(hookLock);
    beforeActHook() = std::move(hook);
}

void beforeAct(const std::string& what) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(hookLock);
        // Copied under the lock and run outside it, as in runCopyHook, so the hook may replace or
        // forget itself.
        hook = beforeActHook();
    }
    if (hook)
        hook(what);
}

} // namespace platform
