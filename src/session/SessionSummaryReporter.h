#pragma once
// What the closing summary of a kept session asks of a reporter that ran beside it (the
// e-mail alerts, the remote-monitoring feed): whether it was on during the session and how
// many reports it sent. The reporters live above the session layer and implement this; the
// session model holds them without owning them.
//
// Threads: asked on the main thread, after the session's recording has stopped.

#include <cstdint>
#include <string>

namespace session {

class SessionSummaryReporter {
public:
    virtual ~SessionSummaryReporter() = default;
    // The reporter was switched on for the session that is ending.
    virtual bool wasReportingDuringSession() const = 0;
    // Reports the receiving end accepted during that session.
    virtual std::int64_t numberOfReportsDuringSession() const = 0;
    // Reports of that session that could not be delivered (refused, connection lost, ...).
    virtual std::int64_t numberOfFailedReportsDuringSession() const { return 0; }
    // Why a reporter the owner switched on did not report during that session ("" when it did,
    // or when it was switched off).
    virtual std::string whyNotReportingDuringSession() const { return {}; }
    // Why some of that session's reports did not reach where they go although the reporter ran
    // (its folder went away for a time), in the owner's words; "" when none was missed.
    virtual std::string whyReportsMissedDuringSession() const { return {}; }
    // The same, short enough for the session's closing line ("" when none was missed); the
    // closing line says it in place of a bare count of the missed reports.
    virtual std::string reportsMissedInBrief() const { return {}; }
};

} // namespace session
