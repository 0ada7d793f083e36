// When alerts go out, on the manual clock. Mails are sent to a server that never answers,
// so each one stays in flight until the test completes it through the SMTP completions.

#include "EmailAlertTestSupport.h"

#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"

using namespace emailtest;
using platform::Clock;
using platform::mail::MailError;
using platform::mail::MailErrorCode;
using platform::mail::SmtpSession;
using testpeer::SmtpTestPeer;

// The fixture plays the mail transport's part. A test calls start(), moves the manual clock, lets
// the picture be captured through letTheAlertGoOut() and ends the mail with complete(). The
// delegate records a reason code when an alert begins, before any mail leaves: "T" for barking,
// "P" for periodic, "E" for an error, and "P" again for the closing alert, which only its subject
// tells apart. GoogleTest builds a new fixture object for each test, while the server is shared by
// the suite.
class EmailAlertScheduling : public ::testing::Test {
protected:
    static inline std::unique_ptr<SmtpTestPeer> silent;

    static void SetUpTestSuite() {
        silent = std::make_unique<SmtpTestPeer>(SmtpTestPeer::Options::make(SmtpTestPeer::Mode::Silent));
    }
    static void TearDownTestSuite() { silent.reset(); }

    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
        ASSERT_TRUE(silent->running()) << silent->log();
        Clock::setManual(true);
        storeOwnerServerSettings();
        env->connectTo = {silent->connectToFrom("mail.tessivon.test", 587)};
        // Long enough that the transport does not give up on the silent server before the test
        // completes the mail itself.
        env->responseTimeout = 300;
        frame::AlertService::install(alerts);
    }
    void TearDown() override {
        // The manager goes first, while the alert service and the manual clock it was started with
        // are still in place.
        manager.reset();
        frame::AlertService::install(nullptr);
        Clock::reset();
    }

    // The returned reference is valid only until the next start() or manager.reset(), since both
    // destroy the manager behind it.
    AdxEmailAlertManager& start() {
        manager = std::make_unique<AdxEmailAlertManager>(env);
        manager->setDelegate(delegate);
        manager->initiateEmailAlertMonitoring();
        return *manager;
    }

    // The pause that lets the screen show the status, then the capture and the send.
    // Returns the session in flight, or nullptr when the alert could not go.
    std::shared_ptr<SmtpSession> letTheAlertGoOut() {
        // The count is taken before the clock moves and compared relatively, because a test may
        // let several alerts go out and the counter is not set back in between.
        int before = delegate->captureRequests;
        Clock::advance(0.5);
        pumpUntil([&] { return delegate->captureRequests > before; }, 10);
        return manager->smtpSession();
    }

    // Hands the outcome to the manager with the very session in flight, as the transport would.
    // The ASSERT returns only from this helper, so the calling test runs on after a missing
    // session.
    void complete(bool success) {
        auto session = manager->smtpSession();
        ASSERT_TRUE(session);
        if (success) manager->messageSent(session);
        else manager->messageFailed(session, MailError(MailErrorCode::Connection, "Lost.", "Later."));
    }

    std::shared_ptr<TestEnvironment> env = std::make_shared<TestEnvironment>();
    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
    std::shared_ptr<RecordingAlertService> alerts = std::make_shared<RecordingAlertService>();
    std::unique_ptr<AdxEmailAlertManager> manager;
};

TEST_F(EmailAlertScheduling, FirstPeriodicAlertAfterAtMostTenMinutesThenEveryFullInterval) {
    // The interval is stored in minutes and expected in seconds: 10 gives 600 and 30 gives 1800.
    // The first alert comes at 600 s in both cases, so only the 30-minute case shows that the
    // first wait is capped.
    struct Case {
        float minutes;
        double later;
    };
    for (Case c : {Case{10.0f, 600.0}, Case{30.0f, 1800.0}}) {
        SCOPED_TRACE(c.minutes);
        storeOwnerServerSettings();
        UserDefaults::standard().setFloat(key(keys::kSetting_EmailedAlertsPeriodicDispatchInterval), c.minutes);
        delegate->codes.clear();
        auto& m = start();
        ASSERT_TRUE(m.isEmailAlertMonitoringOn());

        passTime(m, 599.0);
        EXPECT_TRUE(delegate->codes.empty());
        passTime(m, 1.0);
        ASSERT_EQ(delegate->codes, std::vector<std::string>{"P"});
        EXPECT_EQ(m.subjectInfo(), tessivonText("EMAIL_ALERT_PERIODIC_TEXT"));
        ASSERT_TRUE(letTheAlertGoOut());
        complete(true);

        // letTheAlertGoOut() has already used half a second, which is taken off here. With 30
        // minutes the clock goes from 600.5 to 2399 s, one second short of the second alert at 600
        // + 1800 = 2400 s.
        passTime(m, c.later - 1.0 - 0.5);
        EXPECT_EQ(delegate->codes.size(), 1u);
        passTime(m, 1.0);
        EXPECT_EQ(delegate->codes.size(), 2u);
        ASSERT_TRUE(letTheAlertGoOut());
        complete(true);
        passTime(m, c.later - 0.5);
        EXPECT_EQ(delegate->codes.size(), 3u);
        // The third alert has only begun, yet it is counted: this number rises when an alert
        // starts and is taken back if the alert fails or finds no capture.
        EXPECT_EQ(m.numberOfEmailsSent(), 3);
        manager.reset();
    }
}

TEST_F(EmailAlertScheduling, BarkingAlertsAreLimitedAndPushThePeriodicAlertAway) {
    auto& m = start();
    passTime(m, 100.0);
    m.sendSnapshotNow();
    ASSERT_EQ(delegate->codes, std::vector<std::string>{"T"});
    EXPECT_EQ(m.subjectInfo(), tessivonText("EMAIL_ALERT_NOISE_TEXT"));
    ASSERT_TRUE(letTheAlertGoOut());
    complete(true);

    // The clock now stands at 100 + 0.5 + 300 = 400.5 s, which is the figure subtracted further
    // down to arrive at exactly 699 s.
    passTime(m, 300.0);
    m.sendSnapshotNow();  // within the barking interval: only finds the limit
    EXPECT_EQ(delegate->codes.size(), 1u);

    // The periodic alert is now a full interval after the barking alert (t = 100 + 600).
    passTime(m, 699.0 - 400.5);
    EXPECT_EQ(delegate->codes.size(), 1u);
    passTime(m, 1.0);
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "P"}));
    ASSERT_TRUE(letTheAlertGoOut());
    complete(true);

    // The limit has expired: the next barking request starts an alert.
    passTime(m, 10.0);
    // At 710.5 s the first barking alert is 610.5 s old. The periodic alert in between did not
    // start a new barking limit, or this request would be refused.
    m.sendSnapshotNow();
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "P", "T"}));
}

TEST_F(EmailAlertScheduling, AnAlertDueWhileAMailIsInFlightGoesWhenItCompletes) {
    for (bool success : {true, false}) {
        SCOPED_TRACE(success);
        delegate->codes.clear();
        auto& m = start();
        m.sendSnapshotNow();
        ASSERT_TRUE(letTheAlertGoOut());
        // The session is still open, so the due alert is only noted as pending. No new code
        // reaches the delegate until the mail has ended.
        passTime(m, 600.0);  // the periodic alert falls due
        EXPECT_TRUE(m.isAnotherEmailAlertPending());
        EXPECT_EQ(delegate->codes, std::vector<std::string>{"T"});
        complete(success);
        EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "P"}));
        EXPECT_FALSE(m.isAnotherEmailAlertPending());
        EXPECT_TRUE(m.isEmailAlertInProgress());
        // The periodic alert is already counted as it begins. After a success that makes 1 + 1 =
        // 2; after a failure the first alert is taken back, leaving 1 - 1 + 1 = 1.
        EXPECT_EQ(m.numberOfEmailsSent(), success ? 2 : 1);
        manager.reset();
    }
}

TEST_F(EmailAlertScheduling, AWaitingErrorAlertIsNotReplaced) {
    auto& m = start();
    m.sendSnapshotNow();
    ASSERT_TRUE(letTheAlertGoOut());
    m.sendErrorSnapshotNow();
    EXPECT_TRUE(m.isErrorEmailAlertPending());
    // Both later requests meet an error alert that is already waiting. There is one waiting place,
    // and neither may take it, so the reason code and the subject stay those of the error.
    passTime(m, 600.0);   // periodic
    m.sendSnapshotNow();  // barking
    EXPECT_EQ(m.emailReasonCode(), "E");
    EXPECT_EQ(m.subjectInfo(), tessivonText("EMAIL_ALERT_ERROR_TEXT"));
    complete(true);
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "E"}));
    EXPECT_FALSE(m.isErrorEmailAlertPending());
}

TEST_F(EmailAlertScheduling, ElevenFailuresTellTheOwnerAndMarkTheServerUntested) {
    // Set to true first, so that finding it false at the end proves that the failures cleared it.
    UserDefaults::standard().setBool(key(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    auto& m = start();
    for (int i = 1; i <= 12; ++i) {
        passTime(m, 600.0);
        ASSERT_TRUE(letTheAlertGoOut()) << i;
        complete(false);
        // Failures 1 to 10 stay silent. The 11th and the 12th each report, with their own number
        // in the text, which gives two errors in all.
        if (i < 11) {
            EXPECT_TRUE(delegate->errors.empty()) << i;
        }
    }
    ASSERT_EQ(delegate->errors.size(), 2u);
    auto text = [](int n) {
        return AdxEmailAlertManager::formatWithArguments(platform::localizedString("EMAIL_ALERT_MULTIPLE_FAILURE"),
                                                         {std::to_string(n)});
    };
    EXPECT_EQ(delegate->errors[0], text(11));
    EXPECT_EQ(delegate->errors[1], text(12));
    EXPECT_NE(text(11).find("11"), std::string::npos);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(key(keys::kSetting_mailConfig_HasBeenTestedSuccessfully)));
    // Each failed alert gave back the count it took when it began, so twelve failures leave zero.
    EXPECT_EQ(m.numberOfEmailsSent(), 0);
    EXPECT_TRUE(m.isEmailAlertMonitoringOn()) << "alerts go on";
}

TEST_F(EmailAlertScheduling, WithoutACaptureNothingIsCountedAndLaterAlertsStillGo) {
    auto& m = start();
    delegate->hasCapture = false;
    m.sendSnapshotNow();
    // Counted already while the capture is awaited; the missing picture then takes it back to 0,
    // as no mail was ever started.
    EXPECT_EQ(m.numberOfEmailsSent(), 1);
    EXPECT_FALSE(letTheAlertGoOut());
    EXPECT_FALSE(m.isEmailAlertInProgress());
    EXPECT_EQ(m.numberOfEmailsSent(), 0);

    // An alert that falls due while the capture is awaited is served when there is none.
    m.sendErrorSnapshotNow();
    // Calls the timer's handler directly, so the periodic alert falls due without the clock moving
    // and the error alert is still in its pause.
    m.periodicEmailAlert(*m.scheduleNextEmailAlertTimer());
    EXPECT_TRUE(m.isAnotherEmailAlertPending());
    // The error alert ends without a picture, and that end starts the waiting periodic alert. No
    // session is open yet, because the periodic alert still has its own pause ahead.
    EXPECT_FALSE(letTheAlertGoOut());
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "E", "P"}));
    delegate->hasCapture = true;
    EXPECT_TRUE(letTheAlertGoOut());
    EXPECT_EQ(m.numberOfEmailsSent(), 1);
}

TEST_F(EmailAlertScheduling, TheClosingAlertWaitsForTheMailInFlight) {
    // The fatal-interruption path: error alert, then the end of alerts at once.
    auto& m = start();
    m.sendErrorSnapshotNow();
    ASSERT_TRUE(letTheAlertGoOut());
    // Monitoring is off at once, but the closing alert must not take over the open session. Its
    // code appears only after complete().
    m.finaliseEmailAlertMonitoring();
    EXPECT_FALSE(m.isEmailAlertMonitoringOn());
    EXPECT_EQ(delegate->codes, std::vector<std::string>{"E"});
    complete(true);
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"E", "P"}));
    EXPECT_EQ(m.subjectInfo(), tessivonText("EMAIL_ALERT_END_MONITORING"));
    ASSERT_TRUE(letTheAlertGoOut());
    complete(true);
    EXPECT_EQ(m.numberOfEmailsSent(), 2);
    EXPECT_FALSE(m.isEmailAlertInProgress());

    // An error alert that was still waiting goes before the closing one; a periodic one does not.
    manager.reset();
    delegate->codes.clear();
    auto& n = start();
    n.sendSnapshotNow();
    ASSERT_TRUE(letTheAlertGoOut());
    n.sendErrorSnapshotNow();
    // Two alerts now wait behind the barking mail, the error alert and the closing one, and each
    // completion releases one of them in that order.
    n.finaliseEmailAlertMonitoring();
    complete(true);
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "E"}));
    ASSERT_TRUE(letTheAlertGoOut());
    complete(true);
    EXPECT_EQ(delegate->codes, (std::vector<std::string>{"T", "E", "P"}));
    EXPECT_EQ(n.subjectInfo(), tessivonText("EMAIL_ALERT_END_MONITORING"));
}

TEST_F(EmailAlertScheduling, TestAndConfirmationSendsNeverReportAnotherMailsResult) {
    auto& m = start();
    m.sendSnapshotNow();
    ASSERT_TRUE(letTheAlertGoOut());

    std::vector<std::pair<bool, std::string>> results;
    // A busy manager answers inside the call and keeps no callback, so the alert's later failure
    // has nothing to report to.
    m.sendTestMessagewithCompletion([&](bool ok, const std::string& text) { results.emplace_back(ok, text); });
    ASSERT_EQ(results.size(), 1u) << "answered at once";
    EXPECT_FALSE(results[0].first);
    EXPECT_EQ(results[0].second, platform::localizedString("EMAIL_SEND_BUSY"));

    complete(false);  // the alert's failure is not the test's
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(m.numberOfEmailsSent(), 0);

    // A failed test send does not uncount the alerts sent.
    m.sendSnapshotNow();  // limited: nothing
    m.sendErrorSnapshotNow();
    ASSERT_TRUE(letTheAlertGoOut());
    complete(true);
    EXPECT_EQ(m.numberOfEmailsSent(), 1);
    m.sendTestMessagewithCompletion([&](bool ok, const std::string& text) { results.emplace_back(ok, text); });
    // A test message needs no pause and no capture, so its session is open as soon as the call
    // returns.
    ASSERT_TRUE(m.smtpSession());
    complete(false);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].first);
    EXPECT_EQ(m.numberOfEmailsSent(), 1);

    // Settings re-read while the test mail is in flight do not lose its answer.
    m.sendTestMessagewithCompletion([&](bool ok, const std::string& text) { results.emplace_back(ok, text); });
    // Re-reading the settings must keep both the open session and the callback that belongs to it.
    m.reset();
    complete(true);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[2].first);
    // Drops the successful answer so that the next one again lands at index 2.
    results.pop_back();

    // No sender: answered at once, nothing sent.
    UserDefaults::standard().setString(key(keys::kSetting_EmailConfig_From), "  ");
    m.reset();
    m.sendTestMessagewithCompletion([&](bool ok, const std::string& text) { results.emplace_back(ok, text); });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[2].first);
    EXPECT_EQ(results[2].second, platform::localizedString("EMAIL_NO_SENDER_ADDRESS"));
    EXPECT_FALSE(m.smtpSession());

    // Outside the relay a confirmation code is refused with the designed text.
    m.sendConfirmationCode("X", "friend@tessivon.test", [&](bool ok, const std::string& text) {
        results.emplace_back(ok, text);
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3].second, "Incorrect logic. Not using the app's own email server");
}

TEST_F(EmailAlertScheduling, NoNetworkOrNoRecipientsSendNothing) {
    env->reachable = false;
    auto& m = start();
    EXPECT_FALSE(m.isEmailAlertMonitoringOn());
    EXPECT_FALSE(m.scheduleNextEmailAlertTimer());
    // Starting without a network tells the user once and leaves neither monitoring nor a timer
    // behind, so the later barking request has nothing to act on.
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].title, platform::localizedString("EMAILED_ALERTS_UNAVAILABLE_ALERT_TITLE"));
    EXPECT_EQ(alerts->shown[0].message, platform::localizedString("THERE_IS_NO_NETWORK_CONNECTION"));
    m.sendSnapshotNow();
    EXPECT_TRUE(delegate->codes.empty());

    env->reachable = true;
    UserDefaults::standard().removeObject(key(keys::kSetting_EmailedAlertsEmailAddressNo) + "1");
    // Declared before the token, so that the list the observer writes to is still alive when the
    // token is destroyed.
    std::vector<std::string> status;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        key(notifications::kAudioModelNotificationStatusMessage), [&](const platform::Notification& n) {
            if (auto* s = n.objectAs<std::string>()) status.push_back(*s);
        }));
    // Assigning the new manager destroys the first one, so m must not be used from here on.
    auto& n = start();
    n.sendSnapshotNow();
    EXPECT_TRUE(delegate->codes.empty());
    EXPECT_EQ(status, std::vector<std::string>{"Email Alert: No email addresses specified"});
    EXPECT_FALSE(n.isEmailAlertInProgress());
}

TEST_F(EmailAlertScheduling, AStoredIntervalOfZeroDoesNotFloodTheOwner) {
    UserDefaults::standard().setFloat(key(keys::kSetting_EmailedAlertsPeriodicDispatchInterval), 0.0f);
    auto& m = start();
    EXPECT_GE(m.eMailAlertInterval(), 60.0);
    ASSERT_TRUE(m.scheduleNextEmailAlertTimer());
    // The getter and the timer are checked separately, since a lower bound applied to only one of
    // them would still let the timer fire without pause.
    EXPECT_GE(m.scheduleNextEmailAlertTimer()->interval(), 60.0);
}
