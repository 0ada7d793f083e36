#include "platform/audio/OverflowEpisodes.h"

#include <gtest/gtest.h>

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
