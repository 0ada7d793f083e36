#pragma once
// Running what the platform clock has made due, on the main queue, as long as that takes: the
// timers' thread hands a due timer over whenever the machine lets it run, and a fixed span of
// real time may end before a busy machine has done so.

#include "platform/Dispatch.h"

#include <memory>

namespace testsupport {

// Runs the main queue until everything due by the clock's present reading has run there (the
// timers and delayed blocks of the main queue, with the blocks they queued there as they ran).
// A block due now is handed over after everything due as early, or within the timers' slack
// of now; the bound, in real time, is reached only by a hung program.
inline bool runDue(double realBoundSeconds = 60.0) {
    auto done = std::make_shared<bool>(false);
    platform::dispatch::afterMain(platform::dispatch::Timer::kDueSlack, [done] { *done = true; });
    const bool ran = platform::dispatch::RunLoop::runUntilRealTime([done] { return *done; }, realBoundSeconds);
    for (int round = 0; round < 1000 && platform::dispatch::drainMain() > 0; ++round) {
    }
    return ran;
}

} // namespace testsupport
