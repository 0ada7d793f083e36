#pragma once
// The log's file: every line the log writes is appended to one file, readable by the owner
// only (the log names folders, mail servers and addresses). The file is rotated when it grows
// past its limit and at each opening that finds it past the limit: "NAME" becomes "NAME.1",
// "NAME.1" becomes "NAME.2" and so on, and the oldest of `keep` goes.
//
// Threads: any (the audio callback never logs). Lines are written whole, in order, by the log's
// own thread, so that a disk that stops answering (spinning up, a network share, a frozen
// file system) holds up that thread and never the one that logs: not the window, not the
// engine's queue. A caller never waits for the file: its line reaches the file within a second
// while the disk keeps up; while it does not, lines wait in memory (a bounded amount;
// past it they are counted and the count is written once the disk answers).

#include <chrono>
#include <cstdint>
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
    // The log's lines go to no file any more.
    static void close();
    // The open file's path ("" when none).
    static std::string path();
    // One line (without its end), when a file is open. Called by the log for every line.
    static void append(const std::string& line);
    // Waits until the lines handed in so far are in the file, at most `most`. False when they
    // are not (a disk that does not answer); true at once when no file is open.
    static bool flush(std::chrono::milliseconds most = std::chrono::seconds(1));

    // Tests only: the file takes nothing until released, as a disk that does not answer; lines
    // wait. Closing the file ends the hold for what waits.
    static void holdForTesting(bool held);
    // Lines handed in and not yet written.
    static std::uint64_t linesWaiting();
};

} // namespace platform
