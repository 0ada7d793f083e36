#include "platform/audio/CaptureOverflow.h"
#include "platform/audio/OverflowEpisodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using platform::audio::OverflowEpisodes;

namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ull;

// One look of the watchdog: the callback's running count at that time, and whether the stream ends.
struct Look {
    double at;
    std::int64_t count;
    bool ending = false;
};

struct Case {
    std::string name;
    std::vector<Look> looks;
    // What is said, in order: overflows in the episode and the running count at its end.
    std::vector<std::pair<std::int64_t, std::int64_t>> said;
};

} // namespace

TEST(OverflowEpisodes, ACaptureFallingBehindIsSaidOncePerEpisodeAndAtItsEnd) {
    const std::vector<Case> cases{
        {"never behind", {{0.2, 0}, {5.0, 0}, {9.0, 0, true}}, {}},
        {"one burst, said once after the quiet", {{0.2, 3}, {0.4, 7}, {1.0, 7}, {2.3, 7}, {2.5, 7}, {9.0, 7}}, {{7, 7}}},
        {"two bursts, two episodes",
         {{0.2, 2}, {2.4, 2}, {5.0, 5}, {5.2, 6}, {7.4, 6}},
         {{2, 2}, {4, 6}}},
        {"a burst still under way when the stream stops", {{0.2, 4}, {0.4, 9, true}}, {{9, 9}}},
        {"overflows that never pause long enough are one episode",
         {{0.2, 1}, {1.8, 2}, {3.6, 3}, {5.4, 4}, {7.5, 4}},
         {{4, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverflowEpisodes episodes(2.0);
        std::vector<std::pair<std::int64_t, std::int64_t>> said;
        for (const auto& look : c.looks)
            if (auto e = episodes.observe(look.count, static_cast<std::uint64_t>(look.at * kSecond), look.ending))
                said.emplace_back(e->overflows, e->sinceStart);
        EXPECT_EQ(said, c.said);
    }
}

// The watchdog looks often while an overflow is not yet said, and seldom otherwise: an overflow
// is pending from the moment the callback counts it until its episode is said.
TEST(OverflowEpisodes, AnOverflowIsPendingFromItsCountUntilItsEpisodeIsSaid) {
    OverflowEpisodes episodes(2.0);
    EXPECT_FALSE(episodes.pending(0)) << "never behind";
    EXPECT_TRUE(episodes.pending(3)) << "counted by the callback, not yet looked at";
    EXPECT_FALSE(episodes.observe(3, kSecond / 5, false));
    EXPECT_TRUE(episodes.pending(3)) << "an episode under way";
    EXPECT_FALSE(episodes.observe(3, kSecond, false));
    EXPECT_TRUE(episodes.pending(3));
    EXPECT_TRUE(episodes.observe(3, 23 * kSecond / 10, false));
    EXPECT_FALSE(episodes.pending(3)) << "said";
    EXPECT_TRUE(episodes.pending(4)) << "the next overflow";
}

TEST(OverflowEpisodes, AnEpisodeSpansItsFirstToItsLastOverflowAndANewStreamStartsAfresh) {
    OverflowEpisodes episodes(2.0);
    EXPECT_FALSE(episodes.observe(2, 1 * kSecond, false));
    EXPECT_FALSE(episodes.observe(5, 2 * kSecond, false));
    auto e = episodes.observe(5, 10 * kSecond, false);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->seconds, 1.0);
    // The next stream's callback counts from zero again.
    episodes.reset();
    e = episodes.observe(1, 20 * kSecond, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->overflows, 1);
    EXPECT_EQ(e->sinceStart, 1);
}

namespace {

using platform::audio::CaptureOverflow;
using platform::audio::LostSoundCause;

constexpr std::uint32_t kPeriod = 1024;
constexpr double kRate = 48000.0;

// One callback of a sound card's capture: the periods the card dropped just before it (its
// input then says it overflowed), and whether the stream gives the times of capture.
struct Callback {
    int droppedBefore = 0;
    bool timed = true;
};

struct OverflowCase {
    std::string name;
    std::vector<Callback> callbacks;
    // Frames of silence placed: the recording keeps the stream's length when they equal what
    // was dropped.
    std::int64_t placed;
    // Said when the episode is over: seconds missing (a report with no seconds says nothing).
    double secondsSaid;
};

} // namespace

// The I/O callback of a sound card (no sound server) whose input overflowed: the periods the
// card dropped go on as silence at their place, so the recording is as long as the stream by
// the card's own clock, and the episode's report carries them with their cause for the
// session's account.
TEST(CaptureOverflow, AnOverflowsSoundIsSilenceAtItsPlaceAndReachesTheAccountAsAnOverflow) {
    const double period = kPeriod / kRate;
    const std::vector<OverflowCase> cases{
        {"no overflow", {{}, {}, {}, {}}, 0, 0.0},
        {"three periods dropped, by the stream's times", {{}, {}, {3}, {}}, 3 * kPeriod, 3 * period},
        {"two overflows in one episode", {{}, {2}, {}, {1}, {}}, 3 * kPeriod, 3 * period},
        {"no times given: one period is placed", {{}, {}, {3, false}, {}}, kPeriod, period},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureOverflow overflow(2.0);
        std::int64_t recorded = 0; // frames the recording took, the card's own and the silence
        std::int64_t placed = 0;
        double adc = 1.0; // the stream's clock of capture
        double lastAdcEnd = 0;
        for (const Callback& cb : c.callbacks) {
            adc += cb.droppedBefore * period;
            if (cb.droppedBefore > 0)
                placed += overflow.overflowed(cb.timed ? adc : 0.0, cb.timed ? lastAdcEnd : 0.0, kPeriod, kRate,
                                              [&](std::uint32_t frames) { recorded += frames; });
            recorded += kPeriod; // the callback's own period
            lastAdcEnd = adc + period;
            adc = lastAdcEnd;
        }
        EXPECT_EQ(placed, c.placed);
        if (std::all_of(c.callbacks.begin(), c.callbacks.end(), [](const Callback& cb) { return cb.timed; })) {
            EXPECT_EQ(recorded, std::llround((lastAdcEnd - 1.0) * kRate)) << "the recording is not the stream's length";
        }
        // Still under way: nothing said yet; said once the quiet has lasted, then not again.
        EXPECT_FALSE(overflow.look(1'000'000'000ull, false, kRate));
        const auto report = overflow.look(10'000'000'000ull, false, kRate);
        if (c.secondsSaid == 0.0) {
            EXPECT_FALSE(report);
            continue;
        }
        ASSERT_TRUE(report);
        EXPECT_EQ(report->cause, LostSoundCause::Overflow);
        EXPECT_NEAR(report->secondsMissing, c.secondsSaid, 1e-9);
        EXPECT_FALSE(overflow.look(20'000'000'000ull, true, kRate));
    }
}

// A callback that cannot place silence (no input, or no room for its period) still ends an
// episode; a stretch the stream's clock puts implausibly far off is one period, not hours.
TEST(CaptureOverflow, WhatCannotBePlacedIsCountedButNotSaidAsSoundMissing) {
    CaptureOverflow overflow(2.0);
    int places = 0;
    EXPECT_EQ(overflow.overflowed(5.0, 1.0, 0, kRate, [&](std::uint32_t) { ++places; }), 0);
    auto report = overflow.look(1'000'000'000ull, true, kRate);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->episode.overflows, 1);
    EXPECT_EQ(report->secondsMissing, 0.0);
    EXPECT_EQ(places, 0);

    overflow.reset();
    EXPECT_EQ(overflow.overflowed(1.0 + 3600.0, 1.0, kPeriod, kRate, [&](std::uint32_t) { ++places; }), kPeriod);
    EXPECT_EQ(places, 1);
    report = overflow.look(2'000'000'000ull, true, kRate);
    ASSERT_TRUE(report);
    EXPECT_NEAR(report->secondsMissing, kPeriod / kRate, 1e-9);
}
