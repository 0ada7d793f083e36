/*
 * Measures free space against fixed thresholds and words the refusal from the resulting verdict,
 * without reading the disk itself.
 */
#include "session/StorageRule.h"

#include "platform/Localization.h"

#include <algorithm>

namespace session {

StorageVerdict StorageRule::judge(std::optional<std::uint64_t> freeBytes) {
    StorageVerdict v;
    v.freeBytes = freeBytes;
    v.bytesNeeded = kStartBytes;
    // Unknown space keeps the verdict's defaults, which let a session start and do not end one.
    if (!freeBytes)
        return v;
    const std::uint64_t free = *freeBytes;
    // Worked in floating point because an unsigned difference would wrap below the reserve; 1,050
    // MB free gives 50 hours.
    v.hours = std::max(0.0, (static_cast<double>(free) / 1e6 - static_cast<double>(kReserveBytes) / 1e6) /
                                (static_cast<double>(kBytesPerHour) / 1e6));
    v.mustEnd = free < kReserveBytes;
    v.canStart = free >= kStartBytes;
    v.bytesShort = v.canStart ? 0 : kStartBytes - free;
    return v;
}

long StorageRule::megabytesDown(std::uint64_t bytes) {
    return static_cast<long>(bytes / 1'000'000ULL);
}

long StorageRule::megabytesUp(std::uint64_t bytes) {
    return static_cast<long>((bytes + 999'999ULL) / 1'000'000ULL);
}

std::string StorageRule::refusalText(const StorageVerdict& v) {
    if (v.canStart || !v.freeBytes)
        return {};
    // With 505.9 MB free the figures are 505 free, 511 needed and 6 short, so rounding never
    // understates the shortage.
    return platform::fillPlaceholders(platform::localizedString("STORAGE_SPACE_TOO_LITTLE_TO_MONITOR"),
                                      {std::to_string(megabytesDown(*v.freeBytes)),
                                       std::to_string(megabytesUp(v.bytesNeeded)),
                                       std::to_string(megabytesDown(kReserveBytes)),
                                       std::to_string(megabytesUp(v.bytesShort))});
}

} // namespace session
