// How long the capture has been quiet, as the watchdog reckons it from the steady clock it read
// and the last period's time the capture's thread stored. The two are read one after the other
// while periods keep coming: a period stored in between is later than the clock read, and is no
// quiet at all (the difference, unsigned, would come out as some 585 years, and a session that
// delivers would be ended as a silent microphone).

#include "platform/audio/PortAudioDevice_unit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::audio::secondsSince;

TEST(QuietSecondsTest, AQuietThatStartsAfterTheClockWasReadIsNone) {
    constexpr std::uint64_t kSecond = 1'000'000'000;
    const std::uint64_t now = 5'000 * kSecond;
    struct Case {
        const char* what;
        std::uint64_t then;
        double seconds;
    };
    const Case cases[] = {
        {"a period three seconds ago", now - 3 * kSecond, 3.0},
        {"a period half a millisecond ago", now - 500'000, 0.0005},
        {"a period at the very time the clock was read", now, 0.0},
        {"a period stored just after the clock was read", now + 1, 0.0},
        {"a period stored well after the clock was read", now + 2 * kSecond, 0.0},
        {"the first period of a stream, long after the watch's start", 0, 5'000.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(secondsSince(c.then, now), c.seconds) << c.what;
}

} // namespace
