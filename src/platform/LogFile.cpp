#include "platform/LogFile.h"

#include "platform/DurableFile.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;
// Text waiting for a disk that does not answer, at most; later lines are counted, not kept.
constexpr std::size_t kMostWaitingBytes = 1024 * 1024;
// Lines come in bursts (a queue that grows and drains, a session's start), and a live session
// on the sound server logs its queues' lengths many times a second: the writer gathers them
// this long after the first, so that a second of lines costs one wake-up of its thread and one
// write, not a hand-over and a write a burst. It is also the most a kill can take of lines
// handed in; the signals the program ends on write everything.
constexpr auto kGather = std::chrono::seconds(1);
// Past this much waiting the writer does not wait out the gathering.
constexpr std::size_t kWriteAtOnceBytes = 64 * 1024;

// Leaked on purpose: worker threads may still log while static objects are destroyed at exit.
// The lock guards the queue and the counts; the file itself (fd, size, path) is the writer
// thread's while it runs, and open()/close() touch it only with no writer running.
struct State {
    std::mutex m;
    std::condition_variable work;    // the writer waits on it for lines
    std::condition_variable written; // flush() waits on it
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;
    std::uint64_t queued = 0;  // lines handed in
    std::uint64_t done = 0;    // lines the writer has finished with
    std::uint64_t dropped = 0; // lines not kept while the disk did not answer
    bool writerIdle = false;   // the writer waits for a first line: the caller who hands it in wakes it
    int flushing = 0;          // callers waiting for their lines to be in the file: no gathering
    bool stopping = false;
    bool running = false;
    std::thread writer;
    std::condition_variable ended; // the writer has returned
    bool writerEnded = true;
    std::atomic<bool> inWrite{false}; // the writer is inside a write to the file
    std::uint64_t writing = 0;  // lines of the batch the writer has taken (0: none)
    bool givenUp = false;       // a close left the writer: it writes nothing more when it comes back

    int fd = -1;
    std::string path;
    // The file's folder, opened once with the file, and the file's name in it: the rotation acts
    // there.
    std::optional<FolderHandle> folder;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t limit = LogFile::kDefaultLimitBytes;
    // The size past which the file is rotated next: its limit, or a limit further on after a
    // rotation that could not be made, so that it is tried again without being tried at every line.
    std::uint64_t rotateAt = LogFile::kDefaultLimitBytes;
    int keep = LogFile::kDefaultKeep;
};
// The state of the file open now. A writer that a close could not wait for (its disk does not
// answer) keeps its own state, and the next open starts a new one: the writer left in its write
// may come back at any time, and finds its own file, queue and counts, never the new ones.
std::atomic<State*> gState{new State};
State& state() {
    return *gState.load(std::memory_order_acquire);
}
// The states of writers left in a write (leaked with them).
std::mutex gLeftM;
std::vector<State*>& leftInAWrite() {
    static auto* left = new std::vector<State*>;
    return *left;
}
// Spares the lock while no file is open (tests, --verbose runs without a data folder).
std::atomic<bool> gOpen{false};

// The test's hold of the disk: a write waits inside, as on a disk that does not answer.
std::mutex gHoldM;
std::condition_variable gHoldReleased;
bool gHeldForTesting = false;
int gWritesHeld = 0;
void waitWhileHeld() {
    std::unique_lock lock(gHoldM);
    ++gWritesHeld;
    gHoldReleased.notify_all();
    gHoldReleased.wait(lock, [] { return !gHeldForTesting; });
    --gWritesHeld;
}

// A write the file refused, said once.
std::mutex gFailureM;
std::optional<std::string> gFailure;
std::function<void(const std::string&)> gFailureReporter;
void writeFailed(const State& s, int error) {
    std::function<void(const std::string&)> reporter;
    std::string words;
    {
        std::lock_guard lock(gFailureM);
        if (gFailure)
            return;
        words = "the log could not be written to " + s.path + " (" + std::strerror(error) +
                "): its lines from then on are not kept";
        gFailure = words;
        reporter = gFailureReporter;
    }
    if (reporter)
        reporter(words);
}

std::string rotated(const std::string& name, int n) {
    return name + "." + std::to_string(n);
}

// What a rotation did: the file moved away from its name (a new one is to be opened), and the
// words when it could not be made, or not made durable.
struct Rotation {
    bool moved = false;
    std::string why;
};

// Moves the files one place down the line, the oldest going, through the log's folder and never
// over a file there: a step that cannot be made (the oldest cannot go, a name is taken by
// something else) stops the rotation where it is, and nothing is lost. The log then goes on in
// the file it has, past its limit.
Rotation rotate(State& s) {
    Rotation r;
    if (!s.folder) {
        r.why = "its folder is not open";
        return r;
    }
    const FolderHandle& folder = *s.folder;
    const auto refused = [&](const std::string& what) {
        r.why = what + ": " + std::strerror(errno);
        return r;
    };
    // A name with nothing under it has nothing to move.
    const auto gone = [] { return errno == ENOENT; };
    if (s.keep < 1) {
        if (!folder.unlink(s.name) && !gone())
            return refused(folder.pathOf(s.name) + " cannot be removed");
    } else {
        const std::string oldest = rotated(s.name, s.keep);
        if (!folder.unlink(oldest) && !gone())
            return refused(folder.pathOf(oldest) + " cannot be removed");
        for (int n = s.keep - 1; n >= 1; --n)
            if (!folder.renameNoReplace(rotated(s.name, n), rotated(s.name, n + 1)) && !gone())
                return refused(folder.pathOf(rotated(s.name, n)) + " cannot become " + rotated(s.name, n + 1));
        if (!folder.renameNoReplace(s.name, rotated(s.name, 1)) && !gone())
            return refused(s.path + " cannot become " + rotated(s.name, 1));
    }
    r.moved = true;
    if (!syncFolder(folder.descriptor()))
        return refused("its files were rotated in " + folder.path() + ", but their new names are not on the disk");
    return r;
}

// Says a rotation that could not be made, or not made durable, in the log itself.
void sayRotation(const Rotation& r) {
    if (r.why.empty())
        return;
    if (r.moved)
        ADX_LOG("The log was rotated, but not durably (%s): a power cut may bring back the names its files had",
                r.why.c_str());
    else
        ADX_LOG("The log could not be rotated (%s): it goes on in its file past its limit, and nothing of it is lost",
                r.why.c_str());
}

constexpr const char* kLinkRefused = "it is a symbolic link, which the log does not follow";

// Opens the file at s.path for appending, owner-only whatever mode an older file had. A symbolic
// link in its place is refused, never followed: whoever planted it would have the log's lines
// (and the mode change) land on a file of their choosing. The reason when it cannot.
std::optional<std::string> openFile(State& s) {
    const int fd = s.folder
                       ? s.folder->openFile(s.name, O_WRONLY | O_CREAT | O_APPEND, kOwnerOnly)
                       : ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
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

// The writer thread's: `text` to the file. A short write (a full disk) loses the rest of the
// text, never the program.
void writeText(State& s, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        s.inWrite.store(true);
        waitWhileHeld();
        const ssize_t n = ::write(s.fd, text.data() + at, text.size() - at);
        const int error = errno;
        s.inWrite.store(false);
        if (n < 0 && error == EINTR)
            continue;
        if (n <= 0) {
            writeFailed(s, n == 0 ? ENOSPC : error);
            return;
        }
        at += static_cast<std::size_t>(n);
        s.size += static_cast<std::uint64_t>(n);
    }
}

// The writer thread's: the lines to the file in one write, or one write a file when the file
// is rotated on the way (before a line that would grow it past its limit). False when the file
// is gone for good (a rotation that could not open the next one).
bool writeLines(State& s, const std::deque<std::string>& lines) {
    if (s.fd < 0)
        return false;
    std::string text;
    const auto put = [&](const std::string& line) {
        if (s.fd < 0)
            return;
        if (s.size + text.size() > 0 && s.size + text.size() + line.size() > s.rotateAt) {
            writeText(s, text);
            text.clear();
            const Rotation r = rotate(s);
            // Said once the lines of this batch are in: the words join the next batch.
            sayRotation(r);
            if (!r.moved) {
                s.rotateAt = s.size + s.limit;
            } else {
                closeFile(s);
                s.rotateAt = s.limit;
                if (openFile(s))
                    return; // nowhere to write: the lines go to the terminal or nowhere
            }
        }
        text += line;
    };
    for (const std::string& line : lines)
        put(line);
    if (s.fd < 0)
        return false;
    writeText(s, text);
    return true;
}

// Writes the lines handed in, in order, until asked to stop with nothing left. A disk that
// does not answer holds up this thread alone.
void writerLoop(State& s) {
    pthread_setname_np(pthread_self(), "tessivon.log");
    std::unique_lock lock(s.m);
    // While lines keep coming, one gathering follows the other on the writer's own clock: a
    // steady trickle costs one wake-up a gathering, not a caller's wake-up and a timed one.
    // Only a gathering that found nothing lets the writer sleep until a caller wakes it.
    bool gathering = false;
    for (;;) {
        if (!gathering) {
            s.writerIdle = true;
            s.work.wait(lock, [&] { return s.stopping || !s.waiting.empty(); });
            s.writerIdle = false;
            if (s.waiting.empty() && s.stopping)
                return;
        }
        s.work.wait_for(lock, kGather,
                        [&] { return s.stopping || s.flushing > 0 || s.waitingBytes >= kWriteAtOnceBytes; });
        if (s.waiting.empty() && s.dropped == 0) {
            if (s.stopping)
                return;
            gathering = false;
            continue;
        }
        gathering = true;
        std::deque<std::string> lines;
        lines.swap(s.waiting);
        s.waitingBytes = 0;
        const std::uint64_t dropped = s.dropped;
        s.dropped = 0;
        const std::size_t handedIn = lines.size();
        s.writing = handedIn;
        // The lines not kept came after those that waited.
        if (dropped > 0)
            lines.push_back(std::to_string(dropped) +
                            " lines of the log were not kept: its disk did not take them in time\n");
        lock.unlock();
        const bool open = writeLines(s, lines);
        lock.lock();
        s.writing = 0;
        // A close said the lines after these could not be written: none of them is, later.
        if (s.givenUp)
            return;
        s.done += handedIn;
        if (!open && &s == &state())
            gOpen.store(false, std::memory_order_release);
        s.written.notify_all();
    }
}

// Ends the writer after the lines it has (with the lock not held), waiting for it at most
// `most`. False when it did not end in time: it is left to its write, with its state, and the
// next open starts afresh. `notWritten`: the lines it still had.
bool stopWriter(State& s, std::chrono::milliseconds most, std::uint64_t& notWritten, std::uint64_t* onTheirWay = nullptr) {
    notWritten = 0;
    std::unique_lock lock(s.m);
    if (!s.running)
        return true;
    s.stopping = true;
    s.running = false;
    s.work.notify_all();
    if (!s.ended.wait_for(lock, most, [&] { return s.writerEnded; })) {
        // The batch inside the write is the kernel's: it lands if the disk answers. What
        // waits behind it is lost, and the writer, back from its write, writes none of it.
        s.givenUp = true;
        notWritten = s.queued - s.done - s.writing + s.dropped;
        if (onTheirWay)
            *onTheirWay = s.writing;
        s.writer.detach();
        s.written.notify_all();
        {
            std::lock_guard left(gLeftM);
            leftInAWrite().push_back(&s);
        }
        gState.store(new State, std::memory_order_release);
        return false;
    }
    std::thread writer;
    writer.swap(s.writer);
    lock.unlock();
    if (writer.joinable())
        writer.join();
    lock.lock();
    s.stopping = false;
    s.done = s.queued;
    s.written.notify_all();
    return true;
}

} // namespace

std::optional<std::string> LogFile::open(const std::string& path, std::uint64_t limitBytes, int keep) {
    gOpen.store(false, std::memory_order_release);
    std::uint64_t notWritten = 0;
    // A writer left to its write keeps the old file open; this file has a state of its own.
    if (stopWriter(state(), std::chrono::milliseconds(static_cast<long>(kMostSecondsAtClose * 1000)), notWritten))
        closeFile(state());
    {
        std::lock_guard lock(gFailureM);
        gFailure.reset();
    }
    auto& s = state();
    std::unique_lock lock(s.m);
    s.path = path;
    s.limit = limitBytes;
    s.rotateAt = limitBytes;
    s.keep = keep < 0 ? 0 : keep;
    s.folder.reset();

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
    int code = 0;
    s.folder = FolderHandle::openFollowingLinks(folder.empty() ? std::string(".") : folder.string(), &code);
    if (!s.folder) {
        s.path.clear();
        return "the folder " + folder.string() + " cannot be opened: " + std::strerror(code);
    }
    s.name = fs::path(path).filename().string();
    const std::optional<struct stat> status = s.folder->status(s.name);
    if (status && S_ISLNK(status->st_mode)) {
        s.path.clear();
        return std::string(kLinkRefused);
    }
    Rotation rotation;
    const bool full = status && S_ISREG(status->st_mode) && std::uint64_t(status->st_size) >= s.limit;
    if (full)
        rotation = rotate(s);
    if (auto why = openFile(s)) {
        s.path.clear();
        return *why;
    }
    if (full && !rotation.moved)
        s.rotateAt = s.size + s.limit;
    s.running = true;
    s.writerEnded = false;
    s.writer = std::thread([&s] {
        writerLoop(s);
        {
            std::lock_guard lock(s.m);
            s.writerEnded = true;
            s.ended.notify_all();
        }
        // A writer a close left behind that has come back from its write is left no more.
        std::lock_guard left(gLeftM);
        auto& all = leftInAWrite();
        all.erase(std::remove(all.begin(), all.end(), &s), all.end());
    });
    gOpen.store(true, std::memory_order_release);
    // Said in the file, once the writer takes lines.
    lock.unlock();
    sayRotation(rotation);
    return std::nullopt;
}

std::optional<std::string> LogFile::close(std::chrono::milliseconds most) {
    auto& s = state();
    gOpen.store(false, std::memory_order_release);
    std::uint64_t notWritten = 0, onTheirWay = 0;
    if (!stopWriter(s, most, notWritten, &onTheirWay)) {
        // The file stays open for the writer, whose write in progress may yet land when its
        // disk answers.
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", std::max(1.0, double(most.count()) / 1000.0));
        const auto lines = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
        if (notWritten == 0)
            return "the log's last " + lines(onTheirWay) + (onTheirWay == 1 ? " was" : " were") +
                   " being written to " + s.path + " when its disk stopped answering (for " + seconds +
                   " s): " + (onTheirWay == 1 ? "it is" : "they are") +
                   " in it only if the disk takes that write when it answers";
        std::string words = "the log's last " + lines(notWritten) + " could not be written to " + s.path +
                            ": its disk did not answer for " + seconds + " s";
        if (onTheirWay > 0)
            words += "; the " + lines(onTheirWay) + " before them " + (onTheirWay == 1 ? "was" : "were") +
                     " being written, and " + (onTheirWay == 1 ? "is" : "are") +
                     " in it only if the disk takes that write when it answers";
        return words;
    }
    std::lock_guard lock(s.m);
    closeFile(s);
    s.path.clear();
    s.folder.reset();
    return std::nullopt;
}

std::string LogFile::path() {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.running && gOpen.load(std::memory_order_acquire) ? s.path : std::string();
}

void LogFile::append(const std::string& line) {
    if (!gOpen.load(std::memory_order_acquire))
        return;
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.running)
        return;
    if (s.waitingBytes + line.size() + 1 > kMostWaitingBytes) {
        ++s.dropped;
        return;
    }
    const std::size_t before = s.waitingBytes;
    s.waiting.push_back(line + "\n");
    s.waitingBytes += line.size() + 1;
    ++s.queued;
    // The caller never waits for the file: a disk that does not answer holds up the writer
    // alone. It wakes the writer for a burst's first line, and for the one that fills the
    // gathering.
    const bool filled = before < kWriteAtOnceBytes && s.waitingBytes >= kWriteAtOnceBytes;
    if (s.writerIdle || filled) {
        s.writerIdle = false;
        s.work.notify_one();
    }
}

bool LogFile::flush(std::chrono::milliseconds most) {
    auto& s = state();
    std::unique_lock lock(s.m);
    const std::uint64_t mine = s.queued;
    ++s.flushing;
    s.work.notify_one();
    const bool inTheFile = s.written.wait_for(lock, most, [&] { return s.done >= mine || !s.running; });
    --s.flushing;
    return inTheFile;
}

void LogFile::holdForTesting(bool held) {
    std::lock_guard lock(gHoldM);
    gHeldForTesting = held;
    gHoldReleased.notify_all();
}

bool LogFile::waitForAHeldWriteForTesting(std::chrono::milliseconds most) {
    std::unique_lock lock(gHoldM);
    return gHoldReleased.wait_for(lock, most, [] { return gWritesHeld > 0; });
}

std::optional<std::string> LogFile::failure() {
    std::lock_guard lock(gFailureM);
    return gFailure;
}

void LogFile::setFailureReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard lock(gFailureM);
    gFailureReporter = std::move(reporter);
}

bool LogFile::writeHeldUp() {
    std::lock_guard lock(gLeftM);
    for (const State* s : leftInAWrite())
        if (s->inWrite.load())
            return true;
    return false;
}

std::uint64_t LogFile::linesWaiting() {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.queued - s.done;
}

bool LogFile::writerLeftBehind() {
    std::lock_guard lock(gLeftM);
    return !leftInAWrite().empty();
}

} // namespace platform
