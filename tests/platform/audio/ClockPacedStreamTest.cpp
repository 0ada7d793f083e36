#include "platform/audio/ClockPacedStream.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace platform::audio;

namespace {

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace

TEST(ClockPacedStream, RunsOneCycleForEachPeriodOfThePlatformClock) {
    struct ClockGuard {
        ~ClockGuard() { Clock::reset(); }
    } guard;
    Clock::setManual(true);
    ClockPacedStream stream("test.paced");
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> lastIndex{0};
    ASSERT_TRUE(stream.start(0.5, [&](std::uint64_t index, double) {
        lastIndex = index;
        ++cycles;
    }));
    EXPECT_FALSE(stream.start(0.5, [](std::uint64_t, double) {})) << "one run at a time";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cycles.load(), 0u) << "no time has passed";

    // Three periods at once: the late stream catches up, period by period.
    Clock::advance(1.6);
    EXPECT_TRUE(waitFor([&] { return cycles.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cycles.load(), 3u);
    EXPECT_EQ(lastIndex.load(), 2u);

    stream.stop();
    Clock::advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cycles.load(), 3u);
    EXPECT_FALSE(stream.isRunning());
}
