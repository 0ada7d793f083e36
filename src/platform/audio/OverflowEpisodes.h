#pragma once
// Gathers a capture's input overflows into episodes, so that a stream falling behind for a
// while says so once, not on every period. The I/O callback only counts (one atomic add); the
// watchdog's thread hands that running count in here now and then and logs what comes back.
//
// Thread: one caller at a time (the device's watchdog, then the stop).

#include <cstdint>
#include <optional>

namespace platform::audio {

class OverflowEpisodes {
public:
    struct Episode {
        std::int64_t overflows = 0;   // in this episode
        double seconds = 0;           // from its first overflow seen to its last
        std::int64_t sinceStart = 0;  // since the stream started
    };

    explicit OverflowEpisodes(double quietSecondsToEnd) : quietNs_(static_cast<std::uint64_t>(quietSecondsToEnd * 1e9)) {}

    void reset() { *this = OverflowEpisodes(quietNs_); }

    // `count` is the callback's running count, `nowNs` a steady time. An episode is over once no
    // overflow came for the quiet time, or when the stream ends (`ending`).
    std::optional<Episode> observe(std::int64_t count, std::uint64_t nowNs, bool ending) {
        if (count != seen_) {
            if (episode_ == 0)
                startNs_ = nowNs;
            episode_ += count - seen_;
            seen_ = count;
            lastNs_ = nowNs;
        }
        if (episode_ == 0 || (!ending && nowNs - lastNs_ < quietNs_))
            return std::nullopt;
        Episode done{episode_, static_cast<double>(lastNs_ - startNs_) * 1e-9, count};
        episode_ = 0;
        return done;
    }

    // An overflow counted and not yet observed, or an episode observed and not yet over: the
    // watchdog looks often until it is said.
    bool pending(std::int64_t count) const { return count != seen_ || episode_ != 0; }

private:
    explicit OverflowEpisodes(std::uint64_t quietNs) : quietNs_(quietNs) {}

    std::uint64_t quietNs_;
    std::int64_t seen_ = 0;
    std::int64_t episode_ = 0;
    std::uint64_t startNs_ = 0, lastNs_ = 0;
};

} // namespace platform::audio
