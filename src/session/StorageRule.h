#pragma once
// How much free space monitoring needs, said once: the set-up sheet's figure and its Start, the
// session's refusal to start and the guard that ends a running session all ask this rule, so
// that what the sheet offers is what the session accepts.
//
// A session keeps 500 MB of the recordings disk free (it ends below that) and records about
// 11 MB an hour at 16 kHz. It starts only when the disk holds that reserve and room for an hour
// of recording above it: a session that starts does not end for want of space a minute later.
// Sizes are in bytes; a megabyte is 1,000,000 bytes.
//
// Threads: any (plain values).

#include <cstdint>
#include <optional>
#include <string>

namespace session {

struct StorageVerdict {
    // The free space read (nullopt: it could not be read, which is not "none").
    std::optional<std::uint64_t> freeBytes;
    // Hours of recording the free space holds above the reserve; 0 when unknown or none.
    double hours = 0.0;
    // A session may start: the reserve and an hour's room are free, or the space is unknown
    // (a write that then fails is reported as such).
    bool canStart = true;
    // A running session ends: less than the reserve is free.
    bool mustEnd = false;
    // The free bytes a start needs, and how many more than are free (0 when it can start).
    std::uint64_t bytesNeeded = 0;
    std::uint64_t bytesShort = 0;
};

class StorageRule {
public:
    static constexpr std::uint64_t kReserveBytes = 500'000'000;
    static constexpr std::uint64_t kBytesPerHour = 11'000'000;
    // The reserve plus an hour of recording.
    static constexpr std::uint64_t kStartBytes = kReserveBytes + kBytesPerHour;

    static StorageVerdict judge(std::optional<std::uint64_t> freeBytes);

    // Whole megabytes, rounded down (what is free) and up (what is needed).
    static long megabytesDown(std::uint64_t bytes);
    static long megabytesUp(std::uint64_t bytes);

    // The owner's words for a disk too full to start on: what is free, what is needed, how much
    // to free. Empty when the verdict lets a session start.
    static std::string refusalText(const StorageVerdict& verdict);
};

} // namespace session
