#include "platform/audio/ClockPacedStream.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace platform::audio;

namespace {

// Real time, bounded only against a hung program: the stream's thread runs when a busy
// machine lets it.
bool waitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < giveUp)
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

// The periods count from the start, not from the moment the stream's thread first runs: time
// that passes before the thread gets going is owed to the stream and caught up. Started again
// and again with the time moved on at once, before the new thread can have looked at it.
TEST(ClockPacedStream, CountsItsPeriodsFromItsStartNotFromItsThreadsFirstRun) {
    struct ClockGuard {
        ~ClockGuard() { Clock::reset(); }
    } guard;
    Clock::setManual(true);
    for (int round = 0; round < 20; ++round) {
        ClockPacedStream stream("test.late");
        std::atomic<std::uint64_t> cycles{0};
        ASSERT_TRUE(stream.start(0.5, [&](std::uint64_t, double) { ++cycles; }));
        Clock::advance(1.6);
        ASSERT_TRUE(waitFor([&] { return cycles.load() == 3; })) << "round " << round << ": " << cycles.load();
        stream.stop();
    }
}

// A stream that reads a recording as the input drives the clock: the work each period causes
// runs with time standing at the period's start, however long it takes, and a timer due
// within a period runs after that period's work and before the next period's.
TEST(ClockPacedStream, ADrivingStreamMovesTheClockOnlyAsItsPeriodsAreWorkedThrough) {
    struct ClockGuard {
        ~ClockGuard() { Clock::reset(); }
    } guard;
    Clock::setSpeed(1000); // a cap only: the slow work below sets the pace
    constexpr double kPeriod = 0.5;
    auto analysis = dispatch::Queue::createSerial("test.analysis");
    std::mutex m;
    std::vector<std::string> seen;
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        seen.push_back(std::move(what));
    };
    ClockPacedStream stream("test.driving");
    std::atomic<bool> stopAsked{false};
    double start = 0;
    dispatch::TimerPtr timer;
    ASSERT_TRUE(stream.start(
        kPeriod,
        [&](std::uint64_t index, double) {
            if (index >= 5 || stopAsked) {
                stopAsked = true;
                return;
            }
            if (index == 0) {
                start = Clock::mediaTime();
                timer = dispatch::Timer::scheduled(
                    2.5 * kPeriod, false,
                    [&](dispatch::Timer&) { note("timer at " + std::to_string(Clock::mediaTime() - start)); },
                    analysis);
            }
            analysis->async([&, index] {
                // Slower than the period at the cap: a driven clock waits for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                note("block " + std::to_string(index) + " at " + std::to_string(Clock::mediaTime() - start));
            });
        },
        true));
    ASSERT_TRUE(waitFor([&] { return stopAsked.load(); }));
    stream.stop();
    EXPECT_FALSE(Clock::isDriven()) << "a stopped stream gives the clock back";
    const std::vector<std::string> expected{
        "block 0 at " + std::to_string(0.0),         "block 1 at " + std::to_string(kPeriod),
        "block 2 at " + std::to_string(2 * kPeriod), "timer at " + std::to_string(3 * kPeriod),
        "block 3 at " + std::to_string(3 * kPeriod), "block 4 at " + std::to_string(4 * kPeriod)};
    std::lock_guard lock(m);
    EXPECT_EQ(seen, expected);
}

// Work that waits on the clock (a delay, a timed wait) does not hold a driven clock back.
TEST(ClockPacedStream, WorkThatWaitsOnTheClockLetsADrivenClockMoveOn) {
    struct ClockGuard {
        ~ClockGuard() { Clock::reset(); }
    } guard;
    Clock::setSpeed(1000);
    auto worker = dispatch::Queue::createSerial("test.sleeper");
    ClockPacedStream stream("test.driving");
    ASSERT_TRUE(stream.start(0.02, [](std::uint64_t, double) {}, true));
    std::atomic<bool> woke{false};
    worker->async([&] {
        Clock::sleepFor(2.0);
        woke = true;
    });
    // A hundred periods: were the sleeping block to hold time back, each would stall for the
    // stream's cap and this would not end within the (generous) wait.
    for (int i = 0; i < 20000 && !woke; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(woke.load());
    stream.stop();
}
