#pragma once
// The log's file: every line the log writes is appended to one file, readable by the owner
// only (the log names folders, mail servers and addresses). The file is rotated when it grows
// past its limit and at each opening that finds it past the limit: "NAME" becomes "NAME.1",
// "NAME.1" becomes "NAME.2" and so on, and the oldest of `keep` goes; each name is moved through
// the log's folder, never over a file there, and the new names are made durable. A rotation that
// cannot be made loses nothing: it is said in the log, the file goes on past its limit, and the
// rotation is tried again a limit further on.
//
// Threads: any (the audio callback never logs). Lines are written whole, in order, by the log's
// own thread, so that a disk that stops answering (spinning up, a network share, a frozen
// file system) holds up that thread and never the one that logs: not the window, not the
// engine's queue. A caller never waits for the file: its line reaches the file within a second
// while the disk keeps up; while it does not, lines wait in memory (a bounded amount;
// past it they are counted and the count is written once the disk answers). A write the disk
// refuses (full, failing) loses its lines, is said once (failure()), and the writer goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class LogFile {
public:
    static constexpr std::uint64_t kDefaultLimitBytes = 2 * 1024 * 1024;
    static constexpr int kDefaultKeep = 3;

    // Opens `path` (its folder made owner-only when missing) and sends the log's lines to it
    // from now on. The reason, in words, when it cannot be opened; the log's lines then go
    // nowhere new.
    static std::optional<std::string> open(const std::string& path, std::uint64_t limitBytes = kDefaultLimitBytes,
                                           int keep = kDefaultKeep);
    // Seconds close() waits, at most, for the lines handed in to reach the file.
    static constexpr double kMostSecondsAtClose = 2.0;
    // The log's lines go to no file any more. The lines handed in are written first, for at most
    // `most`: a disk that does not answer for that long keeps them, and the writer is left in
    // its write (the program's end is not held up by it). The words that say what was not
    // written, nullopt when everything was.
    static std::optional<std::string> close(std::chrono::milliseconds most = std::chrono::milliseconds(
                                                static_cast<long>(kMostSecondsAtClose * 1000)));
    // The open file's path ("" when none).
    static std::string path();
    // One line (without its end), when a file is open. Called by the log for every line.
    static void append(const std::string& line);
    // Waits until the lines handed in so far are in the file, at most `most`. False when they
    // are not (a disk that does not answer); true at once when no file is open.
    static bool flush(std::chrono::milliseconds most = std::chrono::seconds(1));

    // Tests only: the file takes nothing until released, as a disk that does not answer:
    // whoever writes to it waits inside its write until then. Lines handed in meanwhile wait.
    static void holdForTesting(bool held);
    // Tests only: whether a write came to be held within `most` (a generous bound).
    static bool waitForAHeldWriteForTesting(std::chrono::milliseconds most);
    // Lines handed in and not yet written.
    static std::uint64_t linesWaiting();

    // The words for the owner once the file refused a write (a full disk, a failing one): the
    // log is not kept from then on. Said once: nullopt until then.
    static std::optional<std::string> failure();
    // Called once, on the writer's thread, with failure()'s words when a write is refused;
    // nullptr: none.
    static void setFailureReporter(std::function<void(const std::string&)> reporter);
    // A write to the file has not come back: the disk does not answer, and the writer's thread
    // is held inside it (after a close that could not wait for it, it keeps the process until
    // the disk answers).
    static bool writeHeldUp();
    // A close could not wait for the writer: its thread is left behind (in its write, or on
    // its way out of it).
    static bool writerLeftBehind();
};

} // namespace platform
