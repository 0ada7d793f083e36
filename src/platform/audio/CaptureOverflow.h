#pragma once
// A sound card's capture that overflowed (no sound server holds its sound): what the card
// dropped goes on as silence at its place, in whole periods, so the recording keeps its length,
// and it is counted for the session's one account of lost sound, with its cause. The I/O
// callback places and counts (atomic adds, nothing allocated, no lock); the watchdog's thread
// looks now and then and says each episode once it is over (OverflowEpisodes).
//
// Threads: `overflowed` on the I/O thread; `look` and `reset` on one other at a time.

#include "platform/audio/LostSoundCause.h"
#include "platform/audio/OverflowEpisodes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

namespace platform::audio {

class CaptureOverflow {
public:
    // Seconds of overflow one callback places as silence at most (a time further off is no
    // capture time to trust).
    static constexpr double kMostSeconds = 10.0;

    struct Report {
        OverflowEpisodes::Episode episode;
        double secondsMissing = 0; // placed as silence since the last report
        LostSoundCause cause = LostSoundCause::Overflow;
    };

    explicit CaptureOverflow(double quietSecondsToEnd) : episodes_(quietSecondsToEnd) {}

    // A new stream starts (not while its callback runs).
    void reset() {
        overflows_.store(0);
        frames_.store(0);
        episodes_.reset();
    }

    // On the I/O thread, for a callback that says its input overflowed. `adcTime` is when the
    // callback's first frame was captured and `lastAdcEnd` when the sound after the previous
    // callback was due, by the stream's clock (0 when it gives none): the stretch between them
    // was dropped; without times, one period. `place(frames)` is called once for each period of
    // silence. Returns the frames placed.
    template <typename Place>
    std::int64_t overflowed(double adcTime, double lastAdcEnd, std::uint32_t period, double rate, Place&& place) noexcept {
        overflows_.fetch_add(1, std::memory_order_relaxed);
        if (period == 0 || !(rate > 0))
            return 0;
        std::int64_t lost = period;
        if (adcTime > 0 && lastAdcEnd > 0) {
            const double gap = adcTime - lastAdcEnd;
            if (gap > 0 && gap < kMostSeconds)
                lost = std::max<std::int64_t>(period, std::llround(gap * rate / period) * period);
        }
        frames_.fetch_add(lost, std::memory_order_relaxed);
        for (std::int64_t left = lost; left > 0; left -= period)
            place(period);
        return lost;
    }

    // The watchdog's look: an episode that is over (or the stream's end) with what it lost.
    std::optional<Report> look(std::uint64_t nowNs, bool ending, double rate) {
        const auto episode = episodes_.observe(overflows_.load(std::memory_order_relaxed), nowNs, ending);
        if (!episode)
            return std::nullopt;
        Report report;
        report.episode = *episode;
        report.secondsMissing = rate > 0 ? static_cast<double>(frames_.exchange(0)) / rate : 0.0;
        return report;
    }

    // An overflow not yet said (the watchdog's thread).
    bool pending() const { return episodes_.pending(overflows_.load(std::memory_order_relaxed)); }

private:
    std::atomic<std::int64_t> overflows_{0};
    std::atomic<std::int64_t> frames_{0}; // placed as silence, not yet told
    OverflowEpisodes episodes_;
};

} // namespace platform::audio
