// How often the clock's own waits wake while a recording drives the clock. A driven clock
// stands still between the recording's moves: nothing that waits on it needs to look at it
// until it moves or the work it waits for ends. The counts come from the kernel's account of
// each thread's sleeps (voluntary context switches); a busy machine only lowers them.

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/audio/ClockPacedStream.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace platform;

namespace {

namespace fs = std::filesystem;

// The times the threads of this process named `name` went to sleep so far.
long sleepsOfThreadsNamed(const std::string& name) {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

long sleepsOfThisThread() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

struct DrivenClock {
    DrivenClock() { driving = Clock::beginDriving(); }
    ~DrivenClock() {
        Clock::endDriving();
        Clock::reset();
    }
    bool driving = false;
};

} // namespace

// The timers' thread sleeps while the driven clock stands still (it looked at the clock every
// millisecond before), and still fires a timer as soon as a move of the clock makes it due. The
// timer is set while the clock still runs: the thread's wait then began on the running clock.
TEST(ClockWakeUps, TheTimersSleepUntilADrivenClockMakesSomethingDue) {
    auto queue = dispatch::Queue::createSerial("test.timed");
    std::atomic<int> fired{0};
    auto timer = dispatch::Timer::scheduled(5.0, false, [&](dispatch::Timer&) { ++fired; }, queue);
    // The timers' thread takes the new entry in and goes to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DrivenClock clock;
    ASSERT_TRUE(clock.driving);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = sleepsOfThreadsNamed("tessivon.timers");
    // Time moves, but not far enough: the thread need not wake for it.
    const double start = Clock::mediaTime();
    for (int i = 1; i <= 20; ++i) Clock::driveTo(start + 0.04 * i);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fired.load(), 0);
    EXPECT_LE(sleepsOfThreadsNamed("tessivon.timers") - before, 5)
        << "the timers' thread woke while nothing was due on a driven clock";

    Clock::driveTo(start + 5.0);
    ASSERT_TRUE(Clock::waitForQuiet(10.0, nullptr));
    EXPECT_EQ(fired.load(), 1) << "the move that made the timer due fired it before time was quiet";
}

// A wait for the work of an audio period sleeps until that work ends, instead of looking for
// it every half millisecond while it runs.
TEST(ClockWakeUps, AWaitForQuietSleepsUntilTheWorkEnds) {
    DrivenClock clock;
    ASSERT_TRUE(clock.driving);
    auto queue = dispatch::Queue::createSerial("test.work");
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    queue->async([&] {
        // Long work that does not wait on the clock: time is held until it ends.
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran = true;
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release = true;
    });
    const long before = sleepsOfThisThread();
    EXPECT_TRUE(Clock::waitForQuiet(30.0, nullptr));
    const long sleeps = sleepsOfThisThread() - before;
    releaser.join();
    EXPECT_TRUE(ran.load()) << "quiet only once the work ran";
    EXPECT_LE(sleeps, 40) << "the wait looked for the end of the work many times over";
}

// A recording read at real speed sleeps once a period: until the period is due. The work the
// last period set off has run by then, so the thread need not also sleep until that work ends
// (two wake-ups a block, where one does). Work late on a busy machine only adds waits for it
// now and then.
TEST(ClockWakeUps, ARecordingReadAtRealSpeedSleepsOnceAPeriod) {
    struct ClockGuard {
        ~ClockGuard() { Clock::reset(); }
    } guard;
    constexpr double kPeriod = 0.02;
    constexpr int kPeriods = 50;
    auto analysis = dispatch::Queue::createSerial("test.analysis");
    std::atomic<int> cycles{0};
    std::atomic<int> analysed{0};
    audio::ClockPacedStream stream("test.reading");
    ASSERT_TRUE(stream.start(
        kPeriod,
        [&](std::uint64_t, double) {
            ++cycles;
            analysis->async([&] {
                // Analysis takes a while, well within the period.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++analysed;
            });
        },
        true));
    // The thread names itself as it starts: counted from its first period on.
    while (cycles.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long before = sleepsOfThreadsNamed("test.reading");
    const int first = cycles.load();
    while (cycles.load() < first + kPeriods) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long sleeps = sleepsOfThreadsNamed("test.reading") - before;
    const int periods = cycles.load() - first;
    stream.stop();
    EXPECT_GE(analysed.load(), first + kPeriods - 1) << "every period's work ran";
    EXPECT_LE(sleeps, periods * 3 / 2) << "the reading thread slept " << sleeps << " times in " << periods
                                      << " periods";
}
