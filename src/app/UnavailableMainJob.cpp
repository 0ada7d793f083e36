/*
 * Answers both calls at once without running anything: a start gets kNotAvailable with the fixed
 * text, and a stop gets a summary holding only a message.
 */
#include "app/UnavailableMainJob.h"

namespace app {

frame::AdxCallOutcome UnavailableMainJob::startMonitoring(const Context&) {
    frame::AdxCallOutcome outcome;
    outcome.code = kNotAvailable;
    outcome.message = kMessage;
    return outcome;
}

void UnavailableMainJob::finalise(std::function<void(Summary)> done) {
    Summary summary;
    summary.message = "no session was run";
    if (done)
        done(summary);
}

} // namespace app
