// Alerts, test messages and confirmation codes sent to real SMTP servers on 127.0.0.1: one
// with STARTTLS and AUTH, one with TLS from the first byte, one with a self-signed
// certificate. Host names are routed to them by the transport's connect-to list, so the
// session rule's ports (587, 465) are what is tested.

#include "EmailAlertTestSupport.h"
#include "frame/BuildSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace emailtest;
using platform::Clock;
using testpeer::ReceivedMail;
using testpeer::SmtpTestPeer;
using Options = SmtpTestPeer::Options;
using Mode = SmtpTestPeer::Mode;

namespace {

const EmailRelayAccount kRelay{"relay.tessivon.test", "alerts@relay.tessivon.test", "Relay-Pass-7"};

// Binding to port 0 lets the system pick a free port, getsockname() reads which one, and closing
// the socket leaves it without a listener. As listen() is never called, a connection there is
// refused at once instead of timing out.
int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// done separates "no answer yet" from a reported failure, as both leave success false.
struct Outcome {
    bool done = false;
    bool success = false;
    std::string text;
};

} // namespace

// The fixture sends through the real transport. A test routes a host and port to a peer, builds a
// manager, sends, pumps until the outcome is known and then reads what the peer received. The
// peers live as long as the suite and keep mails from earlier tests, so a test notes the number
// received before it sends and compares with that.
class EmailAlertSending : public ::testing::Test {
protected:
    // Started on first use, so that a test run alone starts only the servers it needs.
    static inline std::unique_ptr<SmtpTestPeer> starttls_, tls_, selfSigned_;

    // The options matter only on the first call; later calls return the running peer. Both
    // accounts are known to each of these peers, so a single TLS peer can act as the owner's
    // server and as the relay. The check is an EXPECT because a GoogleTest ASSERT cannot be used
    // in a function that returns a value.
    static SmtpTestPeer& peer(std::unique_ptr<SmtpTestPeer>& p, Options o) {
        if (!p) {
            p = std::make_unique<SmtpTestPeer>(o.account("owner", "pa55").account(kRelay.mailbox, kRelay.password));
            EXPECT_TRUE(p->running()) << p->log();
        }
        return *p;
    }
    static SmtpTestPeer& starttls() { return peer(starttls_, Options::make(Mode::StartTLS)); }
    static SmtpTestPeer& tls() { return peer(tls_, Options::make(Mode::ImplicitTLS)); }
    static SmtpTestPeer& selfSigned() {
        return peer(selfSigned_, Options::make(Mode::ImplicitTLS).with(SmtpTestPeer::Certificate::SelfSigned));
    }

    static void TearDownTestSuite() {
        starttls_.reset();
        tls_.reset();
        selfSigned_.reset();
    }

    void SetUp() override {
        storeOwnerServerSettings();
        // The relay account is present in every test, including those that use the owner's server,
        // so a mix-up of the two credentials can show.
        env->relay = kRelay;
        // Makes the test certificates verifiable; the self-signed one still fails the check.
        env->caFile = testpeer::certificates().caFile;
    }

    // Routes HOST:PORT to the peer, which is started if need be.
    void route(const std::string& host, int port, SmtpTestPeer& p) { env->connectTo.push_back(p.connectToFrom(host, port)); }

    // Unlike the scheduling fixture's start(), this does not begin monitoring. Each call destroys
    // the previous manager, and references to it end there.
    AdxEmailAlertManager& manager() {
        manager_ = std::make_unique<AdxEmailAlertManager>(env);
        manager_->setDelegate(delegate);
        return *manager_;
    }

    // Turns the callback into a return value. The answer may come inside the call or later from
    // the pumped loop; the done flag covers both.
    Outcome testSend(AdxEmailAlertManager& m) {
        Outcome o;
        m.sendTestMessagewithCompletion([&](bool ok, const std::string& text) {
            o.done = true;
            o.success = ok;
            o.text = text;
        });
        EXPECT_TRUE(pumpUntil([&] { return o.done; }));
        return o;
    }

    // Gives a mail only if exactly one arrived since the count was taken. With before = 3 the peer
    // must hold 4 mails: 3 means nothing came, 5 means a duplicate, and both yield no value.
    static std::optional<ReceivedMail> newest(const SmtpTestPeer& peer, size_t before) {
        auto mails = peer.received();
        if (mails.size() != before + 1) return std::nullopt;
        return mails.back();
    }

    std::shared_ptr<TestEnvironment> env = std::make_shared<TestEnvironment>();
    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
    std::unique_ptr<AdxEmailAlertManager> manager_;
};

TEST_F(EmailAlertSending, PeriodicAlertCarriesTheCaptureTheTextAndTheDeviceName) {
    Clock::setManual(true);
    storeRecipient(2, "second@tessivon.test");
    route("mail.tessivon.test", 587, starttls());
    auto& m = manager();
    size_t before = starttls().received().size();
    m.initiateEmailAlertMonitoring();
    passTime(m, 600.0);
    ASSERT_EQ(delegate->codes, std::vector<std::string>{"P"});
    Clock::advance(0.5);
    // Read after the pause and before the send. The manual clock then stands still, so the
    // attachment's file name can be computed from exactly this moment.
    platform::Date sentAt = platform::Date::now();
    // The session is null before the capture as well as after the mail has ended. Without the
    // capture count this wait would be over before anything was sent.
    ASSERT_TRUE(pumpUntil([&] { return delegate->captureRequests == 1 && !m.smtpSession(); }));
    EXPECT_EQ(m.numberOfEmailsSent(), 1);
    EXPECT_EQ(m.sendFailCount(), 0);
    EXPECT_FALSE(m.isEmailAlertInProgress());
    EXPECT_FALSE(UserDefaults::standard().hasKey(key(keys::kActivityInProgressTransientState)));
    // Comparing the whole list also proves that the picture was encoded only once for the two
    // recipients.
    EXPECT_EQ(delegate->snapshot->qualities, std::vector<double>{AdxEmailAlertManager::kAlertPictureQuality});

    auto mail = newest(starttls(), before);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->tls);
    EXPECT_EQ(mail->authLogin, "owner");
    EXPECT_EQ(mail->mailFrom, "alerts@tessivon.test");
    EXPECT_EQ(mail->recipients, (std::vector<std::string>{"owner@tessivon.test", "second@tessivon.test"}));
    EXPECT_EQ(mail->header("Subject"), "Tessivon - " + tessivonText("EMAIL_ALERT_PERIODIC_TEXT"));
    // The test build names no product page: the body links nowhere.
    ASSERT_TRUE(frame::BuildSettings::productPageURL().empty());
    // The device name holds <, >, & and quotes, so this text shows each of them escaped. Only the
    // start of the received HTML is compared, and the link check after it covers the rest.
    std::string expectedBody = "<p>" + tessivonText("EMAIL_ALERT_PERIODIC_TEXT") + " " +
                               AdxEmailAlertManager::escapeHtml(platform::localizedString("EMAIL_ALERT_SENT_TO_YOU_FROM")) +
                               " Tessivon.</p><br><br><br><p>Kitchen &lt;Pi&gt; &amp; &quot;Rex&quot;</p>";
    EXPECT_EQ(mail->html.substr(0, expectedBody.size()), expectedBody);
    EXPECT_EQ(mail->html.find("<a "), std::string::npos) << mail->html;
    std::string name = AdxEmailAlertManager::attachmentFileName(sentAt);
    ASSERT_EQ(mail->attachments.count(name), 1u) << name;
    EXPECT_EQ(mail->attachments.at(name), std::string(delegate->snapshot->bytes.begin(), delegate->snapshot->bytes.end()));

    // Alert texts are escaped as well; the subject carries them as they are.
    m.sendImageViaEmail(delegate->snapshot, "Rex <barked> & howled");
    ASSERT_TRUE(pumpUntil([&] { return !m.smtpSession(); }));
    mail = newest(starttls(), before + 1);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->header("Subject"), "Tessivon - Rex <barked> & howled");
    // rfind() with position 0 looks only at the start, so a result of 0 means the body begins with
    // this text.
    EXPECT_EQ(mail->html.rfind("<p>Rex &lt;barked&gt; &amp; howled ", 0), 0u) << mail->html;
    Clock::reset();
}

// The product link stands in the body only where the build names the product's page; it shows
// the build's picture, or the product's name without one.
TEST(EmailAlertBody, LinksTheProductPageOnlyWhereTheBuildNamesOne) {
    const std::string sentFrom = AdxEmailAlertManager::escapeHtml(platform::localizedString("EMAIL_ALERT_SENT_TO_YOU_FROM"));
    const std::string tail = "</p><br><br><br><p>Den</p>";
    struct Case {
        const char* page;
        const char* picture;
        std::string link;
    };
    // The last row puts markup characters into the address itself: & must become &amp; and each
    // quote &quot;, or the quote would end the href attribute early. The other rows fix the order
    // of the parts, with the link placed between the sentence and the closing paragraph tag.
    const Case cases[] = {
        {"", "", ""},
        {"", "https://pages.test/like.png", ""},
        {"https://pages.test/dog", "", "<br><a href=\"https://pages.test/dog\">Tessivon</a>"},
        {"https://pages.test/dog", "https://pages.test/like.png",
         "<br><a href=\"https://pages.test/dog\"><img src=\"https://pages.test/like.png\" align=\"middle\"></a>"},
        {"https://pages.test/?a=1&b=\"2\"", "", "<br><a href=\"https://pages.test/?a=1&amp;b=&quot;2&quot;\">Tessivon</a>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AdxEmailAlertManager::alertBodyHtml("Barking", "Den", c.page, c.picture),
                  "<p>Barking " + sentFrom + " Tessivon." + c.link + tail)
            << c.page << " | " << c.picture;
    }
}

TEST_F(EmailAlertSending, SessionRuleReachesTheRightServer) {
    // The peer field names the server that must receive the mail, and expectedLogin is what that
    // peer notes as the login. Taking the peers' addresses in the table also starts them.
    struct Case {
        const char* server;
        bool secure;
        const char* login;
        SmtpTestPeer* peer;
        const char* expectedLogin;
    };
    const Case cases[] = {
        {"mail.tessivon.test", false, "owner", &starttls(), "owner"},
        {"mail.tessivon.test", true, "owner", &tls(), "owner"},
        {"SMTP.Gmail.com", false, "owner", &tls(), "owner"},
        {"mail.tessivon.test", false, "", &starttls(), "-"},
    };
    // Both ports are routed for each host, so a wrong choice of port still reaches a working
    // server and shows up as a mail missing from the expected peer. The Gmail row is stored as not
    // secure and in mixed case, and must nevertheless arrive at the peer behind port 465.
    route("mail.tessivon.test", 587, starttls());
    route("mail.tessivon.test", 465, tls());
    route("smtp.gmail.com", 587, starttls());
    route("smtp.gmail.com", 465, tls());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + (c.secure ? " secure" : " not secure") + " login '" + c.login + "'");
        auto& d = UserDefaults::standard();
        d.setString(key(keys::kSetting_EmailConfig_Server), c.server);
        d.setBool(key(keys::kSetting_EmailConfig_IsSecure), c.secure);
        d.setString(key(keys::kSetting_EmailConfig_Login), c.login);
        // Counted per row, because several rows share a peer and its list keeps growing.
        size_t before = c.peer->received().size();
        auto& m = manager();
        Outcome o = testSend(m);
        EXPECT_TRUE(o.success) << o.text;
        auto mail = newest(*c.peer, before);
        ASSERT_TRUE(mail);
        EXPECT_TRUE(mail->tls);
        EXPECT_EQ(mail->authLogin, c.expectedLogin);
        EXPECT_EQ(mail->recipients, std::vector<std::string>{"alerts@tessivon.test"}) << "to the sender's own mailbox";
        EXPECT_EQ(mail->header("Subject"),
                  AdxEmailAlertManager::formatWithArguments(
                      platform::localizedString("EMAIL_TEST_MESSAGE_SUBJECT_TEMPLATE"), {"Tessivon"}));
        EXPECT_NE(mail->html.find("Kitchen &lt;Pi&gt; &amp; &quot;Rex&quot;"), std::string::npos) << mail->html;
    }
}

TEST_F(EmailAlertSending, RelayTestMessageAndConfirmationCode) {
    // This one switch replaces the owner's server, login and sender by the relay account. Only the
    // relay's host is routed, and the owner's settings stay stored beside it.
    UserDefaults::standard().setBool(key(keys::kSetting_MyEmailServer), true);
    route("relay.tessivon.test", 465, tls());
    auto& m = manager();
    size_t before = tls().received().size();
    Outcome o = testSend(m);
    EXPECT_TRUE(o.success) << o.text;
    auto mail = newest(tls(), before);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->authLogin, kRelay.mailbox);
    EXPECT_EQ(mail->mailFrom, kRelay.mailbox);

    // The plus sign checks that the address reaches both the recipient list and the mail text
    // unchanged.
    std::string address = "friend+dogs@tessivon.test";
    std::string code = env->generateUUIDStringFromString(address);
    Outcome c;
    m.sendConfirmationCode(code, address, [&](bool ok, const std::string& text) {
        c = {true, ok, text};
    });
    ASSERT_TRUE(pumpUntil([&] { return c.done; }));
    EXPECT_TRUE(c.success) << c.text;
    mail = newest(tls(), before + 1);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->recipients, std::vector<std::string>{address});
    EXPECT_EQ(mail->header("Subject"),
              AdxEmailAlertManager::formatWithArguments(
                  platform::localizedString("EMAIL_CONFIRMATION_CODE_SUBJECT_TEMPLATE"), {"Tessivon"}));
    EXPECT_NE(mail->html.find(code), std::string::npos);
    EXPECT_NE(mail->html.find(address), std::string::npos);
    for (const auto& a : tls().authAttempts()) EXPECT_TRUE(a.accepted);
}

TEST_F(EmailAlertSending, OnlyTheRelayEverReceivesTheRelayPassword) {
    // With the owner's password gone and the relay's at hand, a fallback to the wrong one would be
    // tempting. The send has to fail instead.
    UserDefaults::standard().removeObject(key(keys::kSetting_EmailConfig_Password));
    route("mail.tessivon.test", 587, starttls());
    auto& m = manager();
    Outcome o = testSend(m);
    EXPECT_FALSE(o.success);
    // Only the prefix is fixed: the word for error, the code 5 and the opening quote. The text
    // that follows is left open.
    EXPECT_EQ(o.text.rfind(platform::localizedString("ERROR") + " = 5: '", 0), 0u) << o.text;
    auto attempts = starttls().authAttempts();
    // The peer must have seen a login attempt, otherwise the password checks below would pass
    // without testing anything.
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().login, "owner");
    EXPECT_EQ(attempts.back().password, "");
    for (const auto& a : attempts) EXPECT_NE(a.password, kRelay.password);
    // Any server that ever saw the relay's password saw it from the relay's own login.
    for (const auto& a : tls().authAttempts()) {
        // Run alone, this test finds no relay login on the TLS peer and the loop has nothing to
        // check. After the relay test it finds entries that must carry the relay's mailbox.
        if (a.password == kRelay.password) {
            EXPECT_EQ(a.login, kRelay.mailbox);
        }
    }
}

TEST_F(EmailAlertSending, CertificateFailureReportsTheCertificateText) {
    auto& d = UserDefaults::standard();
    d.setString(key(keys::kSetting_EmailConfig_Server), "selfsigned.tessivon.test");
    d.setBool(key(keys::kSetting_EmailConfig_IsSecure), true);
    route("selfsigned.tessivon.test", 465, selfSigned());
    platform::Log::setQuiet(true);
    auto& m = manager();
    Outcome o = testSend(m);
    EXPECT_FALSE(o.success);
    // The whole text is compared here: a certificate failure shows its own message without the
    // numbered error prefix the other failures carry.
    EXPECT_EQ(o.text, platform::localizedString("EMAIL_SSL_CERTIFICATE_VALIDATION_FAILED"));
    // A failed test message counts as a send failure too, not just a failed alert.
    EXPECT_EQ(m.sendFailCount(), 1);

    // With validation switched off the same server and certificate must work, which shows that the
    // certificate alone caused the failure.
    d.setBool(key(keys::kSetting_EmailConfig_IsSSLValidated), false);
    size_t before = selfSigned().received().size();
    // A new manager takes up the changed setting. It replaces the one behind m, which must not be
    // used after this line.
    o = testSend(manager());
    EXPECT_TRUE(o.success) << o.text;
    EXPECT_TRUE(newest(selfSigned(), before));
    platform::Log::setQuiet(false);
}

TEST_F(EmailAlertSending, ADeadServerIsReportedAndAlertsGoOn) {
    Clock::setManual(true);
    UserDefaults::standard().setString(key(keys::kSetting_EmailConfig_Server), "dead.tessivon.test");
    // Replaces the whole list with one entry that leads the host and port 587 to a local port
    // where nothing listens.
    env->connectTo = {"dead.tessivon.test:587:127.0.0.1:" + std::to_string(closedPort())};
    platform::Log::setQuiet(true);
    auto& m = manager();
    m.initiateEmailAlertMonitoring();
    m.sendSnapshotNow();
    Clock::advance(0.5);
    ASSERT_TRUE(pumpUntil([&] { return delegate->captureRequests == 1 && !m.smtpSession(); }));
    // The refused connection has to leave a clean state: one failure, the count taken back, no
    // alert in progress and no transient marker in the settings, while monitoring stays on for the
    // next alert.
    EXPECT_EQ(m.sendFailCount(), 1);
    EXPECT_EQ(m.numberOfEmailsSent(), 0);
    EXPECT_FALSE(m.isEmailAlertInProgress());
    EXPECT_TRUE(m.isEmailAlertMonitoringOn());
    EXPECT_FALSE(UserDefaults::standard().hasKey(key(keys::kActivityInProgressTransientState)));

    // The same manager can send again after the failed alert, and the test message reports the
    // refused connection as code 1.
    Outcome o = testSend(m);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.text.rfind(platform::localizedString("ERROR") + " = 1: '", 0), 0u) << o.text;
    platform::Log::setQuiet(false);
    Clock::reset();
}

// An alert counts as sent only once the server has accepted it: while it is in flight it is not
// counted, and one the server refuses (5xx at AUTH or at RCPT), drops or never answers is
// counted as failed, so that the session's summary says so instead of "sent".
TEST_F(EmailAlertSending, OnlyAnAlertTheServerAcceptedCountsAsSentAndFailuresAreCounted) {
    // Each case needs its own account or refusal rules, so it starts a server of its own instead
    // of using the shared peers. The delivered flag decides all expected counts.
    struct Case {
        const char* name;
        Options options;
        bool delivered;
    };
    Case cases[] = {
        {"accepted", Options::make(Mode::StartTLS).account("owner", "pa55"), true},
        {"recipient refused", Options::make(Mode::StartTLS).account("owner", "pa55").rejecting("owner@tessivon.test"),
         false},
        {"login refused", Options::make(Mode::StartTLS).account("owner", "another"), false},
        {"connection dropped", Options::make(Mode::StartTLS).account("owner", "pa55").droppingFor("owner@tessivon.test"),
         false},
        {"no answer", Options::make(Mode::Silent), false},
    };
    // Short, so that the server that never answers fails by timeout well inside the longer wait
    // below.
    env->responseTimeout = 2;
    platform::Log::setQuiet(true);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestPeer server(c.options);
        ASSERT_TRUE(server.running()) << server.log();
        // Assigned, not appended, so that no route to the previous case's closed server stays in
        // the list.
        env->connectTo = {server.connectToFrom("mail.tessivon.test", 587)};
        // A new delegate starts with zero capture requests, which the wait for exactly one relies
        // on.
        delegate = std::make_shared<FakeDelegate>();
        Clock::setManual(true);
        auto& m = manager();
        m.initiateEmailAlertMonitoring();
        m.sendSnapshotNow();
        Clock::advance(0.5);
        ASSERT_TRUE(pumpUntil([&] { return delegate->captureRequests == 1; }));
        // A quick server may have finished the mail by now, so the in-flight checks apply only
        // while a session is open. This count differs from numberOfEmailsSent(), which already
        // rises when the alert begins.
        if (m.smtpSession()) {
            EXPECT_EQ(m.numberOfReportsDuringSession(), 0) << "counted while in flight";
            EXPECT_TRUE(m.isAlertSendOutstanding());
        }
        ASSERT_TRUE(pumpUntil([&] { return !m.smtpSession(); }, 60));
        EXPECT_FALSE(m.isAlertSendOutstanding());
        EXPECT_TRUE(m.wasReportingDuringSession());
        // Each alert ends in exactly one of the two counts: 1 and 0 when delivered, 0 and 1 when
        // not. The silent case reaches its failure through the timeout.
        EXPECT_EQ(m.numberOfReportsDuringSession(), c.delivered ? 1 : 0);
        EXPECT_EQ(m.numberOfFailedReportsDuringSession(), c.delivered ? 0 : 1);
        EXPECT_EQ(server.received().size(), c.delivered ? 1u : 0u) << server.log();
        // The closing alert is outstanding until it has its outcome.
        m.finaliseEmailAlertMonitoring();
        // Outstanding from the moment it is requested, even though its pause has not passed and no
        // session is open yet.
        EXPECT_TRUE(m.isAlertSendOutstanding());
        Clock::advance(0.5);
        ASSERT_TRUE(pumpUntil([&] { return !m.isAlertSendOutstanding(); }, 60));
        // The closing alert meets the same server and shares the first one's fate, so the counts
        // become 2 and 0 or 0 and 2.
        EXPECT_EQ(m.numberOfReportsDuringSession(), c.delivered ? 2 : 0);
        EXPECT_EQ(m.numberOfFailedReportsDuringSession(), c.delivered ? 0 : 2);
        // The manager is destroyed while this case's server is still running; the server goes at
        // the end of the loop body.
        manager_.reset();
        Clock::reset();
    }
    platform::Log::setQuiet(false);
}
