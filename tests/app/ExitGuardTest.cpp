// The guards of the program's end, seen in a child process whose wait does not give way at the
// deadline (as a thread held by a disk that does not answer would not): only the guard can end
// it, and it does, with its own words and status. The child's wait gives way by itself only far
// beyond the stated bound (a failure guard, never reached while a guard works), and then ends
// with a status no guard uses.

#include "app/ExitDeadline.h"
#include "audio/Novocaine/AudioFileWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The stop's bound made short: half a second for the recordings disk, half a second beyond.
void shortBound() {
    audio::AudioFileWriter::setMostSecondsAStopWaitsForTesting(0.5);
    app::ExitDeadline::setBeyondTheDiskForTesting(0.5);
}

// Ends the process with this when nothing else did.
constexpr int kNotEndedByTheGuard = 99;

// A wait that ignores the deadline: it gives way only long after any guard should have ended
// the process.
[[noreturn]] void waitPastTheDeadline() {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::_Exit(kNotEndedByTheGuard);
}

} // namespace

TEST(ExitGuard, AStopWhoseWaitDoesNotGiveWayIsEndedByTheGuardWithItsWords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shortBound();
            app::ExitDeadline::begin();
            waitPastTheDeadline();
        },
        ::testing::ExitedWithCode(1),
        "did not end within 1 s of the stop; it ends now\\. What was still being written may be lost");
}

TEST(ExitGuard, AProcessEndThatDoesNotGiveWayIsEndedByTheGuardWithTheRunsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shortBound();
            app::ExitDeadline::begin();
            // The run is over (its guard called off); the static objects' teardown then does
            // not give way.
            app::ExitDeadline::endOfRun();
            app::ExitDeadline::guardTheProcessEnd(7);
            waitPastTheDeadline();
        },
        ::testing::ExitedWithCode(7), "it ends now\\. A write to a disk that does not answer may keep its process");
}
