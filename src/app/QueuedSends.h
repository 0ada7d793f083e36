#pragma once
// The session's last reports (the closing e-mail alert, the last feed picture) are queued when
// the session ends; a program that left at once would take them with it. Before it ends, the
// program waits for their outcome, for a bounded time, and then says what did not go.
//
// Threads: main thread only (the sends complete on the main queue).

#include "app/MainJob.h"

#include <cstdint>

namespace app {

struct QueuedSends {
    // Real seconds the program waits at most for the last reports to go.
    static constexpr double kWaitLimitSeconds = 60.0;

    bool mailOutstanding = false;
    std::int64_t feedPicturesOutstanding = 0;
    bool allDone() const { return !mailOutstanding && feedPicturesOutstanding <= 0; }

    // What is still queued or in flight now.
    static QueuedSends now();
    // Runs the main queue until every queued report has its outcome or `limitSeconds` of real
    // time have passed; returns what was still outstanding then.
    static QueuedSends waitForOutcome(double limitSeconds = kWaitLimitSeconds);

    // The e-mail figures of `summary` brought up to date with the alerts' outcomes (the
    // figures taken when the session's files were written do not know the closing alert's),
    // and a word on what was not sent in time.
    void updateSummary(MainJob::Summary& summary) const;
};

} // namespace app
