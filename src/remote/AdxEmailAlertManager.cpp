// Scheduling of the alerts: when they are started, to whom, how they are limited, how one
// mail at a time is kept in flight, and what is counted. Sending is in
// AdxEmailAlertManager_sending.cpp.

#include "remote/AdxEmailAlertManager.h"

#include "frame/AlertService.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/mail/MessageBuilder.h"

#include <algorithm>
#include <cctype>

namespace keys = settings_keys;
using platform::Date;
using platform::UserDefaults;
using platform::dispatch::Timer;

namespace {

constexpr const char* kTable = "Tessivon";
// A stored interval below this would make the periodic timer send as fast as the server
// answers; such a value is read as this much.
constexpr double kShortestInterval = 60.0;
constexpr double kFirstPeriodCap = 600.0;
constexpr double kScreenUpdateDelay = 0.5;
constexpr const char* kNoRecipients = "Email Alert: No email addresses specified";

std::string key(std::string_view k) { return std::string(k); }

// An empty string counts as blank too, since all_of is true for an empty range. Taking each
// character as unsigned char matters: isspace is undefined for the negative values that bytes
// above 0x7F can have as plain char.
bool isBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string periodicText() { return platform::localizedString("EMAIL_ALERT_PERIODIC_TEXT", kTable); }
std::string noiseText() { return platform::localizedString("EMAIL_ALERT_NOISE_TEXT", kTable); }
std::string errorText() { return platform::localizedString("EMAIL_ALERT_ERROR_TEXT", kTable); }
std::string closingText() { return platform::localizedString("EMAIL_ALERT_END_MONITORING", kTable); }

} // namespace

AdxEmailAlertManager& AdxEmailAlertManager::sharedInstance() {
    // Allocated once and never deleted, so the destructor does not run for the shared manager at
    // program exit.
    static AdxEmailAlertManager* shared = new AdxEmailAlertManager(EmailAlertEnvironment::shared());
    return *shared;
}

// A null environment falls back to the shared one. appDelegate_ has to be set before the body
// runs, because both isBackground() and reset() call through it.
AdxEmailAlertManager::AdxEmailAlertManager(std::shared_ptr<EmailAlertEnvironment> environment)
    : appDelegate_(environment ? std::move(environment) : EmailAlertEnvironment::shared()) {
    isBackground_ = appDelegate_->isBackground();
    isEmailAlertInProgress_ = false;
    isAnotherEmailAlertPending_ = false;
    isErrorEmailAlertPending_ = false;
    reset();
}

AdxEmailAlertManager::~AdxEmailAlertManager() { invalidatePeriodicTimer(); }

// Rebuilds the server configuration, recipients and intervals from the stored settings.
// smtpSession_ is left alone, so a mail in flight is still recognised when it completes and its
// waiting block still gets an answer.
void AdxEmailAlertManager::reset() {
    auto& defaults = UserDefaults::standard();
    usingRelay_ = defaults.boolForKey(key(keys::kSetting_MyEmailServer));
    dropSavedBlockUnlessInFlight();

    // Both are cleared before the branch so that at most one of them describes the relay
    // afterwards: an account when it is available, otherwise the text saying why not.
    relayAccount_.reset();
    relayProblem_.clear();
    if (usingRelay_) {
        auto account = appDelegate_->relayAccount();
        if (auto* a = std::get_if<EmailRelayAccount>(&account)) {
            relayAccount_ = *a;
            email_server_ = a->host;
            email_serverLogin_ = a->mailbox;
            email_from_ = a->mailbox;
        } else {
            relayProblem_ = std::get<std::string>(account);
            email_server_.clear();
            email_serverLogin_.clear();
            email_from_.clear();
        }
        // No relay password is held after a reset, so one kept from the previous configuration
        // cannot be used with the new account. Login, TLS from the first byte and the certificate
        // check are fixed for the relay, whatever the owner's own server settings say.
        email_serverPassword_.reset();
        email_serverRequiresAuthorisation_ = true;
        email_serverWantsSecure_ = true;
        email_serverChecksCertificate_ = true;
    } else {
        email_server_ = defaults.stringForKey(key(keys::kSetting_EmailConfig_Server));
        email_serverLogin_ = defaults.stringForKey(key(keys::kSetting_EmailConfig_Login));
        email_serverPassword_ = defaults.optionalStringForKey(key(keys::kSetting_EmailConfig_Password));
        email_from_ = defaults.stringForKey(key(keys::kSetting_EmailConfig_From));
        // The settings screen's two connection options: "secure" chooses TLS from the first
        // byte (otherwise STARTTLS, which is required), "validated" the certificate check.
        // The server is logged in to whenever a user name is stored.
        email_serverRequiresAuthorisation_ = !isBlank(email_serverLogin_);
        email_serverWantsSecure_ = defaults.boolForKey(key(keys::kSetting_EmailConfig_IsSecure));
        email_serverChecksCertificate_ = defaults.boolForKey(key(keys::kSetting_EmailConfig_IsSSLValidated));
    }

    email_to_ = getEmailRecipientsUsingMyServer(usingRelay_);

    sendFailCount_ = 0;
    invalidatePeriodicTimer();
    lastForcedEmailAlert_.reset();
    numberOfEmailsSent_ = 0;
    numberOfEmailsDelivered_ = 0;
    numberOfEmailsFailed_ = 0;
    wasEmailAlertMonitoringOn_ = false;
    isEmailAlertInProgress_ = false;
    isAnotherEmailAlertPending_ = false;
    isErrorEmailAlertPending_ = false;
    isClosingEmailAlertPending_ = false;

    // Minutes, multiplied in single precision as the settings hold them; read within their
    // range, as the settings screen shows them.
    float periodic =
        static_cast<float>(frame::StoredNumbers::read(keys::kSetting_EmailedAlertsPeriodicDispatchInterval, defaults)) *
        60.0f;
    float barking = static_cast<float>(frame::StoredNumbers::read(
                        keys::kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval, defaults)) *
                    60.0f;
    eMailAlertInterval_ = static_cast<double>(periodic);
    eMailBarkingAlertInterval_ = static_cast<double>(barking);
    // Written as a negated comparison so that NaN is caught as well as a small value. A stored 0.5
    // minutes gives 30 s and is raised to 60 s; 10 minutes gives 600 s and stays.
    if (!(eMailAlertInterval_ >= kShortestInterval)) {
        ADX_LOG("Periodic e-mail interval of %.0f s is too short; %.0f s is used", eMailAlertInterval_,
                kShortestInterval);
        eMailAlertInterval_ = kShortestInterval;
    }
    // Negative values and NaN become 0, with which the barking limit lapses as soon as any time
    // has passed since the last alert.
    if (!(eMailBarkingAlertInterval_ >= 0.0)) eMailBarkingAlertInterval_ = 0.0;
}

// Walks the ten numbered address slots in order and joins those that count; duplicates are kept.
// With usable addresses a in slot 1 and c in slot 3 the result is "a, c". It stays nullopt when
// none qualifies, and the callers take that, not an empty string, as having no recipients.
std::optional<std::string> AdxEmailAlertManager::getEmailRecipientsUsingMyServer(bool usingMyServer) const {
    auto& defaults = UserDefaults::standard();
    std::optional<std::string> list;
    for (int n = 1; n <= 10; ++n) {
        auto address = defaults.optionalStringForKey(key(keys::kSetting_EmailedAlertsEmailAddressNo) + std::to_string(n));
        if (!address || isBlank(*address)) continue;
        // One malformed address must not cost every other recipient the alert (the message
        // builder refuses a message with any invalid recipient).
        if (!platform::mail::MessageBuilder::isValidMailbox(*address)) {
            ADX_LOG("Recipient %d is not a valid e-mail address ('%s') and is left out", n, address->c_str());
            continue;
        }
        if (usingMyServer) {
            std::string stored =
                defaults.stringForKey(key(keys::kSetting_EmailedAlertsConfirmationCodeNo) + std::to_string(n));
            // The code is compared with one generated from the address as it stands now, so
            // editing an address after confirming it makes the old code stop matching. An empty
            // stored code never counts as a confirmation.
            if (stored.empty() || stored != appDelegate_->generateUUIDStringFromString(*address)) continue;
        }
        list = list ? *list + ", " + *address : *address;
    }
    return list;
}

// Replaces any running timer, so at most one periodic timer is held. The callback captures a bare
// this and therefore tests the weak life_ reference before touching the manager.
void AdxEmailAlertManager::schedulePeriodicTimer(double period) {
    invalidatePeriodicTimer();
    std::weak_ptr<int> life = life_;
    scheduleNextEmailAlertTimer_ = Timer::scheduled(period, true, [this, life](Timer& t) {
        if (!life.expired()) periodicEmailAlert(t);
    });
}

void AdxEmailAlertManager::invalidatePeriodicTimer() {
    if (scheduleNextEmailAlertTimer_) scheduleNextEmailAlertTimer_->invalidate();
    scheduleNextEmailAlertTimer_.reset();
}

void AdxEmailAlertManager::initiateEmailAlertMonitoring() {
    dropSavedBlockUnlessInFlight();
    if (!UserDefaults::standard().boolForKey(key(keys::kSetting_EmailedAlerts))) return;
    if (appDelegate_->isInternetReachable()) {
        // The two flags part ways when the session ends: finaliseEmailAlertMonitoring clears the
        // first, while the second stays true until the next reset so that the session's summary
        // can still tell that alerts were on.
        isEmailAlertMonitoringOn_ = true;
        wasEmailAlertMonitoringOn_ = true;
        // An interval of 1800 s starts with a 600 s period, one of 300 s starts with 300 s.
        // periodicEmailAlert changes to the full interval after the first firing.
        schedulePeriodicTimer(std::min(eMailAlertInterval_, kFirstPeriodCap));
    } else {
        frame::AlertRequest alert;
        alert.title = platform::localizedString("EMAILED_ALERTS_UNAVAILABLE_ALERT_TITLE");
        alert.message = platform::localizedString("THERE_IS_NO_NETWORK_CONNECTION");
        alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    }
}

void AdxEmailAlertManager::periodicEmailAlert(Timer& timer) {
    if (!isEmailAlertMonitoringOn_) return;
    // A waiting error alert keeps its text and reason; this period's alert is then skipped.
    // Otherwise, with a mail under way, the alert only sets a flag, so several that come due
    // meanwhile collapse into one.
    if (!isErrorEmailAlertPending_) {
        subjectInfo_ = periodicText();
        emailReasonCode_ = "P";
        if (isEmailAlertInProgress_) isAnotherEmailAlertPending_ = true;
        else sendEmailAlert(subjectInfo_);
    }
    // The first period is at most ten minutes; every later one is the full interval.
    if (timer.interval() == eMailAlertInterval_ && timer.isValid()) return;
    // With an interval of 1800 s the first firing comes from a 600 s timer, fails the test above
    // and is replaced here by an 1800 s one. Later firings match and leave the timer running.
    timer.invalidate();
    schedulePeriodicTimer(eMailAlertInterval_);
}

void AdxEmailAlertManager::sendSnapshotNow() {
    Date now = Date::now();
    // The comparison is strict: with a limit of 600 s, a call exactly 600 s after the last barking
    // alert is still held back and one at 601 s goes through.
    if (lastForcedEmailAlert_ && now.timeIntervalSince(*lastForcedEmailAlert_) > eMailBarkingAlertInterval_) {
        lastForcedEmailAlert_.reset();
    }
    if (!isEmailAlertMonitoringOn_) {
        ADX_LOG("EmailAlertMonitoring is not on");
        return;
    }
    if (lastForcedEmailAlert_) return;
    // The periodic timer is stopped here and started afresh below, so the next periodic alert
    // comes a full interval after this one instead of right behind it.
    invalidatePeriodicTimer();
    if (!isErrorEmailAlertPending_) {
        subjectInfo_ = noiseText();
        emailReasonCode_ = "T";
        if (isEmailAlertInProgress_) isAnotherEmailAlertPending_ = true;
        else sendEmailAlert(subjectInfo_);
    }
    schedulePeriodicTimer(eMailAlertInterval_);
    // The time is noted even when the alert only waits, or gives way to a waiting error alert, so
    // further barking within the limit changes nothing.
    lastForcedEmailAlert_ = now;
}

// Follows the barking alert's pattern but keeps its own time stamp, so a recent barking alert does
// not hold back an error. Unlike the others it overwrites whatever text is waiting.
void AdxEmailAlertManager::sendErrorSnapshotNow() {
    Date now = Date::now();
    if (lastErrorEmailAlert_ && now.timeIntervalSince(*lastErrorEmailAlert_) > eMailBarkingAlertInterval_) {
        lastErrorEmailAlert_.reset();
    }
    if (!isEmailAlertMonitoringOn_ || lastErrorEmailAlert_) return;
    invalidatePeriodicTimer();
    subjectInfo_ = errorText();
    emailReasonCode_ = "E";
    // Both flags are needed: the first makes servePending start the alert, the second keeps
    // periodic and barking alerts from replacing its text and lets it go out even after monitoring
    // has ended.
    if (isEmailAlertInProgress_) {
        isAnotherEmailAlertPending_ = true;
        isErrorEmailAlertPending_ = true;
    } else {
        sendEmailAlert(subjectInfo_);
    }
    schedulePeriodicTimer(eMailAlertInterval_);
    lastErrorEmailAlert_ = now;
}

// Ends monitoring after starting or queueing the closing alert. The on flag must be cleared last,
// because sendEmailAlert does nothing once it is false. startAlert does not test it, so the
// closing mail's delayed capture still goes ahead. A second call returns at once.
void AdxEmailAlertManager::finaliseEmailAlertMonitoring() {
    if (!isEmailAlertMonitoringOn_) return;
    if (isEmailAlertInProgress_) {
        // Sent when the mail in flight completes (after a waiting error alert, if any).
        ADX_LOG("Closing e-mail alert waits for the mail in flight");
        isClosingEmailAlertPending_ = true;
    } else {
        emailReasonCode_ = "P";
        subjectInfo_ = closingText();
        if (delegate_.lock() && email_to_) startAlert(subjectInfo_, true);
        else sendEmailAlert(subjectInfo_);  // reports missing recipients as every alert does
    }
    isEmailAlertMonitoringOn_ = false;
    invalidatePeriodicTimer();
}

// Without recipients nothing is counted or marked as in progress; the status message is the only
// effect. Without a delegate, or with alerts off, it returns silently.
void AdxEmailAlertManager::sendEmailAlert(const std::string& text) {
    auto delegate = delegate_.lock();
    if (!delegate || !isEmailAlertMonitoringOn_) return;
    if (email_to_) {
        startAlert(text, false);
    } else {
        ADX_LOG("%s", kNoRecipients);
        platform::NotificationCenter::defaultCenter().post(key(notifications::kAudioModelNotificationStatusMessage),
                                                           std::string(kNoRecipients));
    }
}

void AdxEmailAlertManager::startAlert(const std::string& text, bool closing) {
    auto delegate = delegate_.lock();
    if (!delegate || !email_to_) return;
    // Set before the delay, so an alert arriving during the half second waits instead of starting
    // a second mail.
    isEmailAlertInProgress_ = true;
    currentAlertIsClosing_ = closing;
    delegate->infoEmailSent(emailReasonCode_);
    // Counted at the start and taken back by alertNotSent or messageFailed if the alert does not
    // get out.
    ++numberOfEmailsSent_;
    std::weak_ptr<int> life = life_;
    // The text is captured by value, because subjectInfo_ may already hold a waiting alert's text
    // when the delayed step runs.
    platform::dispatch::afterMain(kScreenUpdateDelay, [this, life, text] {
        if (!life.expired()) sendEmailAlertAfterScreenUpdate(text);
    });
}

void AdxEmailAlertManager::sendEmailAlertAfterScreenUpdate(const std::string& text) {
    // The delegate is held weakly and may have gone during the delay, so it is locked again. A
    // missing delegate and a missing capture both end in alertNotSent, which keeps the chain of
    // waiting alerts moving.
    auto delegate = delegate_.lock();
    std::shared_ptr<const AdxScreenSnapshot> picture = delegate ? delegate->getScreenSnapshot() : nullptr;
    if (!picture) {
        alertNotSent("no screen capture");
        return;
    }
    sendImageViaEmail(picture, text);
}

void AdxEmailAlertManager::alertNotSent(const char* why) {
    ADX_LOG("Email alert not sent: %s", why);
    // The guard keeps the count from going below zero when a reset during the delay has already
    // zeroed it. Normally 3 sent and 0 failed become 2 and 1.
    if (numberOfEmailsSent_ > 0) --numberOfEmailsSent_;
    ++numberOfEmailsFailed_;
    servePending(true);
}

// Starts at most one waiting alert per completion; that alert's own completion leads back here for
// the next. If a session ends while an error alert waits, the first completion starts the error
// alert and the second the closing one.
void AdxEmailAlertManager::servePending(bool completedAnAlert) {
    // A test or confirmation mail that completes leaves an alert that is still taking its
    // capture alone; only a waiting alert is started.
    if (!completedAnAlert && !isAnotherEmailAlertPending_ && !isClosingEmailAlertPending_) return;
    isEmailAlertInProgress_ = false;
    if (isAnotherEmailAlertPending_) {
        bool wasError = isErrorEmailAlertPending_;
        isAnotherEmailAlertPending_ = false;
        isErrorEmailAlertPending_ = false;
        // While alerts are on, subjectInfo_ holds the waiting alert's text. Once they are off, a
        // waiting periodic or barking alert is dropped and just the closing alert follows.
        if (isEmailAlertMonitoringOn_) {
            sendEmailAlert(subjectInfo_);
            return;
        }
        if (wasError && isClosingEmailAlertPending_) {
            // The session ended while the error alert waited: it goes first, then the closing one.
            startAlert(subjectInfo_, false);
            // startAlert leaves the flag false when the delegate or the recipients are missing.
            // Otherwise the error alert is under way and the closing flag stays set for its
            // completion.
            if (isEmailAlertInProgress_) return;
        }
    }
    if (isClosingEmailAlertPending_) {
        // Cleared before the start, so that the closing alert's completion finds nothing left to
        // send and the chain ends.
        isClosingEmailAlertPending_ = false;
        emailReasonCode_ = "P";
        subjectInfo_ = closingText();
        startAlert(subjectInfo_, true);
    }
}

void AdxEmailAlertManager::messageSent(const std::shared_ptr<platform::mail::SmtpSession>& session) {
    if (session != smtpSession_) {
        ADX_LOG("Completion of a mail that is no longer in flight; ignored");
        return;
    }
    ADX_LOG("Email sent successfully!");
    auto& defaults = UserDefaults::standard();
    defaults.removeObject(key(keys::kActivityInProgressTransientState));
    defaults.synchronize();
    // Released before the block and servePending run, so that the finished mail no longer counts
    // as in flight when either of them goes on to send another.
    smtpSession_.reset();
    // Only the server's acceptance counts an alert as delivered.
    if (inFlightIsAlert_) ++numberOfEmailsDelivered_;
    callSavedBlock(true, "");
    servePending(inFlightIsAlert_);
}

void AdxEmailAlertManager::messageFailed(const std::shared_ptr<platform::mail::SmtpSession>& session,
                                         const platform::mail::MailError& error) {
    if (session != smtpSession_) {
        ADX_LOG("Completion of a mail that is no longer in flight; ignored");
        return;
    }
    // Counts failed test and confirmation mails as well as alerts, and a success in between does
    // not clear it; reset() does.
    ++sendFailCount_;
    // Only alerts are counted as sent; a failed test or confirmation mail leaves the count.
    if (inFlightIsAlert_ && numberOfEmailsSent_ > 0) --numberOfEmailsSent_;
    if (inFlightIsAlert_) ++numberOfEmailsFailed_;
    auto& defaults = UserDefaults::standard();
    defaults.removeObject(key(keys::kActivityInProgressTransientState));
    defaults.synchronize();
    // The first ten failures are only logged and counted. The eleventh, and each later one until a
    // reset, marks the server as untested, which also withdraws it from testedOwnServer, and shows
    // the owner the number of failures.
    if (sendFailCount_ >= kMultipleFailureThreshold) {
        defaults.setBool(key(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), false);
        defaults.synchronize();
        if (auto delegate = delegate_.lock()) {
            delegate->infoTextShowError(formatWithArguments(
                platform::localizedString("EMAIL_ALERT_MULTIPLE_FAILURE"), {std::to_string(sendFailCount_)}));
        }
    }
    ADX_LOG("Darn! Email message failed!\n%ld: %s\n%s [%s]", error.code, error.description.c_str(),
            error.recoverySuggestion.c_str(), error.detail.c_str());
    smtpSession_.reset();
    callSavedBlock(false, errorTextFor(error));
    servePending(inFlightIsAlert_);
}

void AdxEmailAlertManager::dropSavedBlockUnlessInFlight() {
    // A block whose mail is still in flight keeps waiting for that mail's outcome: dropping
    // it would leave its caller waiting for ever.
    if (!smtpSession_) savedBlock_ = nullptr;
}

void AdxEmailAlertManager::callSavedBlock(bool success, const std::string& message) {
    if (!savedBlock_) return;
    // The block is moved out and the member emptied before the call, so it runs at most once and
    // may store a new block without having it wiped on return. The explicit nullptr is needed
    // because a moved-from std::function has an unspecified value.
    CompletionBlock block = std::move(savedBlock_);
    savedBlock_ = nullptr;
    block(success, message);
}
