/*
 * Reads from the shared e-mail and feed managers what is still unsent, runs the main loop until
 * nothing is or the time is up, and corrects a job summary to match. A QueuedSends value is a
 * snapshot: it does not change as sends finish, so waitForOutcome takes a fresh one after its
 * wait. updateSummary combines that snapshot with the mail manager's current figures, so it
 * belongs after the wait.
 */
#include "app/QueuedSends.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AudioModel.h"
#include "session/AudioModel_text.h"

#include <cctype>
#include <chrono>
#include <string>

namespace app {

QueuedSends QueuedSends::now() {
    QueuedSends s;
    s.mailOutstanding = AdxEmailAlertManager::sharedInstance().isAlertSendOutstanding();
    s.feedPicturesOutstanding = AdxRemoteMonitoringManager::sharedInstance().snapshotsOutstanding();
    return s;
}

QueuedSends QueuedSends::waitForOutcome(double limitSeconds) {
    if (now().allDone())
        return now();
    ADX_LOG("Waiting up to %.0f s for the session's last reports to go", limitSeconds);
    // Real time: a sped-up clock does not speed up a mail server.
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The loop has to keep running here: the sends complete on the main queue, so a plain sleep on
    // this thread would hold back the outcomes it waits for.
    platform::dispatch::RunLoop::runUntilRealTime([] { return now().allDone(); }, limitSeconds);
    // Read again because the loop ends in the same way for success and for the time limit.
    const QueuedSends left = now();
    if (left.allDone())
        ADX_LOG("The session's last reports went after %.1f s", waited());
    else
        ADX_LOG("After %.0f s the session's last reports had not all gone (mail: %s, feed pictures: %lld)", waited(),
                left.mailOutstanding ? "yes" : "no", static_cast<long long>(left.feedPicturesOutstanding));
    return left;
}

namespace {

// Removes the e-mail figures (" Emails Sent: N" and " Emails Failed: M") from `text`; returns
// where they stood, or npos.
std::string::size_type eraseEmailFigures(std::string& text) {
    const auto at = text.find(" Emails Sent: ");
    if (at == std::string::npos)
        return at;
    auto end = at + std::string(" Emails Sent: ").size();
    // With " Emails Sent: 12 Emails Failed: 3" this stops after the 12; the failed part is then
    // removed only if it follows directly.
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    const std::string failed = " Emails Failed: ";
    if (text.compare(end, failed.size(), failed) == 0) {
        end += failed.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
    }
    text.erase(at, end - at);
    return at;
}

} // namespace

void QueuedSends::updateSummary(MainJob::Summary& summary) const {
    const auto& mail = AdxEmailAlertManager::sharedInstance();
    if (mail.wasReportingDuringSession()) {
        const auto at = eraseEmailFigures(summary.message);
        // A message without the figures gets none added.
        if (at != std::string::npos) {
            summary.message.insert(at, session::model_text::emailSummaryText(mail));
            summary.message = session::model_text::countsSetApart(summary.message);
        }
    }
    std::string unsent;
    if (mailOutstanding)
        unsent = "the last e-mail alert";
    // With a mail and two pictures left, the list reads "the last e-mail alert and the last feed
    // pictures".
    if (feedPicturesOutstanding > 0)
        unsent += (unsent.empty() ? "" : " and ") + std::string(feedPicturesOutstanding > 1 ? "the last feed pictures"
                                                                                            : "the last feed picture");
    if (!unsent.empty())
        summary.message += (summary.message.empty() ? "" : " ") + ("Not sent before the program ended: " + unsent + ".");
}

} // namespace app
