#pragma once
// E-mail alerts for the away owner while a session runs: periodic alerts on a timer, a
// barking alert at the end of a barking cycle, an error alert on a fatal interruption and a
// closing alert when the session ends, each with a capture of the monitoring display. At most
// one mail is in flight; an alert that comes meanwhile waits (the latest text wins, an error
// alert is not replaced). Mails go through the owner's SMTP server or the send relay. The
// settings screen also sends a test message and confirmation codes through it.
//
// Main thread only: calls, timers and SMTP completions.

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/mail/MailError.h"
#include "platform/mail/SmtpSession.h"
#include "remote/AdxEmailAlertManagerDelegate.h"
#include "remote/EmailAlertEnvironment.h"
#include "session/ReprimandNotifier.h"
#include "session/SessionSummaryReporter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Bark scoring asks it for a barking alert (ReprimandNotifier) and a kept session's summary
// for the count of alerts sent (SessionSummaryReporter).
class AdxEmailAlertManager : public session::ReprimandNotifier, public session::SessionSummaryReporter {
public:
    // Completion of a test or confirmation send: success, and the error text on failure.
    using CompletionBlock = std::function<void(bool success, const std::string& message)>;

    static constexpr const char* kProductName = "Tessivon";
    // Hosts of this public webmail provider always get TLS from the first byte.
    static constexpr const char* kWebmailDomain = "gmail.com";
    static constexpr int kImplicitTlsPort = 465;
    static constexpr int kStartTlsPort = 587;
    // JPEG quality (0 to 1) of the screen picture an alert carries. At the strongest compression
    // the blocks swallow the picture's small text; measured on rendered screens, its times,
    // counters and status line come through whole from 0.3 up. One step above that, for fonts
    // drawn smaller or thinner than here: a 1024 x 768 screen makes about 47 kB (20 kB at 0.0).
    static constexpr double kAlertPictureQuality = 0.4;
    // Failed sends since the last reset from which the owner is told and the server marked untested.
    static constexpr std::int64_t kMultipleFailureThreshold = 11;

    static AdxEmailAlertManager& sharedInstance();
    // A manager of its own (tests); the shared one uses EmailAlertEnvironment::shared().
    explicit AdxEmailAlertManager(std::shared_ptr<EmailAlertEnvironment> environment);
    ~AdxEmailAlertManager() override;
    AdxEmailAlertManager(const AdxEmailAlertManager&) = delete;
    AdxEmailAlertManager& operator=(const AdxEmailAlertManager&) = delete;

    // Re-reads the settings and clears the session's counters, flags, limit and timer.
    void reset();
    // The recipients joined with ", ", or nullopt when none counts. With the relay only those
    // whose stored confirmation code matches their address count.
    std::optional<std::string> getEmailRecipientsUsingMyServer(bool usingMyServer) const;

    void initiateEmailAlertMonitoring();
    void finaliseEmailAlertMonitoring();
    // Barking alert, at most one per barking interval.
    void sendSnapshotNow() override;
    // Error alert, at most one per barking interval.
    void sendErrorSnapshotNow();
    // The periodic timer's action.
    void periodicEmailAlert(platform::dispatch::Timer& timer);
    // Starts one alert with `text` when alerts are on, a delegate is set and there are
    // recipients; the capture is taken 0.5 s later so that the screen can show the status.
    void sendEmailAlert(const std::string& text);
    void sendEmailAlertAfterScreenUpdate(const std::string& text);

    // SMTP completions of the mail in flight (`session` is the one in `smtpSession`).
    void messageSent(const std::shared_ptr<platform::mail::SmtpSession>& session);
    void messageFailed(const std::shared_ptr<platform::mail::SmtpSession>& session,
                       const platform::mail::MailError& error);

    // Sending (the settings screen and the alert path).
    void sendTextEmailTo(const std::string& address, const std::string& subjectText, const std::string& htmlBodyText);
    void sendImageViaEmail(const std::shared_ptr<const AdxScreenSnapshot>& picture, const std::string& subjectText);
    // Both call `completion` exactly once, on the main queue or at once: refused at once when
    // another mail is in flight, no sender is set or the relay is missing.
    void sendTestMessagewithCompletion(CompletionBlock completion);
    void sendConfirmationCode(const std::string& code, const std::string& toEmail, CompletionBlock withCompletion);

    // The SMTP session the next send would open, by the session rule (no side effects).
    platform::mail::SmtpSessionConfiguration smtpSessionConfiguration() const;
    // The owner's own server as the settings hold it, for a mail another screen sends: its
    // sender and the session the rule opens for it. nullopt unless a sender address is set and
    // the configuration was tested successfully.
    struct OwnServer {
        std::string from;
        platform::mail::SmtpSessionConfiguration session;
    };
    static std::optional<OwnServer> testedOwnServer(const EmailAlertEnvironment& environment);
    // "%04d-%02d-%02d %02d%02d%02d.jpg" of the date's local calendar components.
    static std::string attachmentFileName(platform::Date date);
    // Text made safe to stand in HTML (& < > " ').
    static std::string escapeHtml(const std::string& text);
    // Fills a localised format: each %@ (or %1$@ ...) and each integer conversion (%d, %i,
    // %ld, %li, %lld, %u, %lu) takes the next argument as text; %% is a percent sign.
    static std::string formatWithArguments(const std::string& format, const std::vector<std::string>& arguments);
    // The alert's HTML body: the subject's text, "sent to you by" the product, the link to the
    // product's page (showing its picture, or its name without one) when a page is named, and
    // the device's name. Texts are escaped here.
    static std::string alertBodyHtml(const std::string& subjectText, const std::string& deviceName,
                                     const std::string& productPage, const std::string& linkPicture);

    // Properties.
    bool isBackground() const { return isBackground_; }
    void setIsBackground(bool background) { isBackground_ = background; }
    bool wasEmailAlertMonitoringOn() const { return wasEmailAlertMonitoringOn_; }
    bool isEmailAlertMonitoringOn() const { return isEmailAlertMonitoringOn_; }
    bool isEmailAlertInProgress() const { return isEmailAlertInProgress_; }
    bool isAnotherEmailAlertPending() const { return isAnotherEmailAlertPending_; }
    bool isErrorEmailAlertPending() const { return isErrorEmailAlertPending_; }
    std::shared_ptr<AdxEmailAlertManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AdxEmailAlertManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Alerts started and not (yet) known to have failed: those in flight count too.
    std::int64_t numberOfEmailsSent() const { return numberOfEmailsSent_; }
    // Alerts the server accepted, and alerts that could not be delivered, since the last reset.
    std::int64_t numberOfEmailsDelivered() const { return numberOfEmailsDelivered_; }
    std::int64_t numberOfEmailsFailed() const { return numberOfEmailsFailed_; }
    // An alert is being sent or waits to be (the closing one after a session's end).
    bool isAlertSendOutstanding() const {
        return isEmailAlertInProgress_ || isAnotherEmailAlertPending_ || isClosingEmailAlertPending_ ||
               (smtpSession_ && inFlightIsAlert_);
    }
    // The summary's view: alerts were on for the session, the alerts the server accepted and
    // those that could not be delivered. An alert still in flight is neither.
    bool wasReportingDuringSession() const override { return wasEmailAlertMonitoringOn(); }
    std::int64_t numberOfReportsDuringSession() const override { return numberOfEmailsDelivered(); }
    std::int64_t numberOfFailedReportsDuringSession() const override { return numberOfEmailsFailed(); }
    std::int64_t sendFailCount() const { return sendFailCount_; }
    std::shared_ptr<platform::mail::SmtpSession> smtpSession() const { return smtpSession_; }
    const std::string& subjectInfo() const { return subjectInfo_; }
    const std::string& emailReasonCode() const { return emailReasonCode_; }
    const std::optional<std::string>& emailTo() const { return email_to_; }
    double eMailAlertInterval() const { return eMailAlertInterval_; }
    double eMailBarkingAlertInterval() const { return eMailBarkingAlertInterval_; }
    // The repeating periodic timer, or nullptr.
    platform::dispatch::TimerPtr scheduleNextEmailAlertTimer() const { return scheduleNextEmailAlertTimer_; }

private:
    void schedulePeriodicTimer(double period);
    void invalidatePeriodicTimer();
    // sendEmailAlert's first step, without the alerts-on test (the closing alert may follow
    // the end of alerts). Needs a delegate and recipients.
    void startAlert(const std::string& text, bool closing);
    // An alert that was counted could not be sent (no capture): uncount it and go on.
    void alertNotSent(const char* why);
    // What follows a completion: the waiting alert, the error alert, the closing alert.
    void servePending(bool completedAnAlert);
    // The session rule's password step: the relay's password, for the relay only.
    void takeRelayPasswordWhenNoneIsHeld();
    // Opens the session and sends; `isAlert` tells which counters the outcome touches.
    void startSend(platform::mail::OutgoingMessage message, bool isAlert, const char* transientState);
    // Steps 2 to 5 of the session rule: the host, the login when authorisation is required,
    // the connection type and port, the certificate check; then the installation's adjustments.
    static platform::mail::SmtpSessionConfiguration sessionRule(const std::string& host, bool requiresAuthorisation,
                                                                const std::string& login, const std::string& password,
                                                                bool wantsSecure, bool checksCertificate,
                                                                const EmailAlertEnvironment& environment);
    // Why no send can start now, or nullopt.
    std::optional<std::string> refusalForTextSend() const;
    std::string errorTextFor(const platform::mail::MailError& error) const;
    void callSavedBlock(bool success, const std::string& message);
    void dropSavedBlockUnlessInFlight();

    std::shared_ptr<EmailAlertEnvironment> appDelegate_;
    CompletionBlock savedBlock_;
    bool isEmailAlertMonitoringOn_ = false;
    platform::dispatch::TimerPtr scheduleNextEmailAlertTimer_;
    std::optional<platform::Date> lastForcedEmailAlert_;
    std::optional<platform::Date> lastErrorEmailAlert_;
    double eMailAlertInterval_ = 600.0;
    double eMailBarkingAlertInterval_ = 600.0;
    std::string email_from_;
    std::optional<std::string> email_to_;
    std::string email_server_;
    bool email_serverRequiresAuthorisation_ = false;
    std::string email_serverLogin_;
    std::optional<std::string> email_serverPassword_;
    bool email_serverWantsSecure_ = true;
    bool email_serverChecksCertificate_ = true;
    std::string subjectInfo_;
    std::string emailReasonCode_;
    std::int64_t sendFailCount_ = 0;

    // The relay chosen in the settings, and its account or why there is none.
    bool usingRelay_ = false;
    std::optional<EmailRelayAccount> relayAccount_;
    std::string relayProblem_;
    // The mail in flight is an alert (its failure is uncounted from the alerts sent).
    bool inFlightIsAlert_ = false;
    // The alert being started is the closing one; a closing alert waits for the mail in flight.
    bool currentAlertIsClosing_ = false;
    bool isClosingEmailAlertPending_ = false;

    bool isBackground_ = false;
    bool wasEmailAlertMonitoringOn_ = false;
    std::atomic<bool> isEmailAlertInProgress_{false};
    std::atomic<bool> isAnotherEmailAlertPending_{false};
    std::atomic<bool> isErrorEmailAlertPending_{false};
    std::weak_ptr<AdxEmailAlertManagerDelegate> delegate_;
    std::atomic<std::int64_t> numberOfEmailsSent_{0};
    std::atomic<std::int64_t> numberOfEmailsDelivered_{0};
    std::atomic<std::int64_t> numberOfEmailsFailed_{0};
    std::shared_ptr<platform::mail::SmtpSession> smtpSession_;

    // Delayed steps and completions hold only a weak reference to this, so a manager that
    // goes away (tests) is not called afterwards.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
