/*
 * Sends real messages through SmtpSession to a test server on the loopback interface and checks
 * both ends: the error the client reports and what the server recorded. Each test starts a peer,
 * derives a configuration that redirects a made-up host name to it, and sends either with a
 * callback or with the blocking sendNow. Both report an optional MailError, where empty means
 * success, so EXPECT_FALSE on a result expects delivery. The last test needs no peer, as the host
 * name itself must be refused.
 */
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/mail/MessageBuilder.h"
#include "platform/mail/SmtpSession.h"
#include "platform/mail/SmtpTestPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace platform;
using namespace platform::mail;
using testpeer::SmtpTestPeer;
using Options = SmtpTestPeer::Options;
using Mode = SmtpTestPeer::Mode;
using Certificate = SmtpTestPeer::Certificate;

namespace {

constexpr const char* kHost = "mail.tessivon.test";

Data attachmentBytes() {
    Data d;
    // 37 is odd, so the low byte runs through all 256 values before it repeats, and the attachment
    // holds bytes that plain text could not carry.
    for (int i = 0; i < 3000; ++i) d.push_back(static_cast<std::uint8_t>((i * 37) & 0xff));
    return d;
}

OutgoingMessage message(std::vector<std::string> to = {"owner@tessivon.test", "second@tessivon.test"}) {
    MessageBuilder b;
    b.setFrom("alerts@tessivon.test");
    b.setTo(std::move(to));
    b.setSubject("Tessivon - Gebell erkannt äöü");
    b.setHtmlBody("<p>Hallo Kläffer</p>");
    b.addAttachment(attachmentBytes(), "capture.jpg");
    // std::get throws if the builder refused the message, so a bad address given here fails the
    // test at once.
    return std::get<OutgoingMessage>(b.build());
}

// The session still believes it talks to kHost on the standard port; only connectTo sends the
// connection to the peer's own port. The certificate is therefore checked against kHost, with the
// test CA as the trusted root.
SmtpSessionConfiguration configFor(const SmtpTestPeer& peer, ConnectionType type, int standardPort) {
    SmtpSessionConfiguration c;
    c.hostname = kHost;
    c.port = standardPort;
    c.connectionType = type;
    c.caFile = testpeer::certificates().caFile;
    c.connectTo = {peer.connectToFrom(kHost, standardPort)};
    c.connectTimeout = 10;
    c.responseTimeout = 10;
    c.totalTimeout = 20;
    return c;
}

int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port, and getsockname then tells which one it chose.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);  // nobody listens there now
    return ntohs(a.sin_port);
}

} // namespace

TEST(SmtpSession, StartTlsWithAuthDeliversTheMessageOnTheMainQueue) {
    SmtpTestPeer peer(Options::make(Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    auto c = configFor(peer, ConnectionType::StartTLS, 587);
    c.username = "owner";
    c.password = "pa55";
    auto session = SmtpSession::create(c);

    bool done = false, onMain = false;
    std::optional<MailError> outcome;
    session->sendMessage(message(), [&](const std::optional<MailError>& e) {
        done = true;
        onMain = dispatch::isMainThread();
        outcome = e;
    });
    // The callback is expected on the main thread, so this thread has to turn its run loop. The 30
    // seconds exceed the session's total limit of 20, so a send that times out still reports its
    // error here.
    ASSERT_TRUE(dispatch::RunLoop::runUntil([&] { return done; }, 30));
    EXPECT_TRUE(onMain);
    ASSERT_FALSE(outcome) << outcome->toString();

    auto mails = peer.received();
    ASSERT_EQ(mails.size(), 1u);
    const auto& m = mails[0];
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.authLogin, "owner");
    EXPECT_EQ(m.mailFrom, "alerts@tessivon.test");
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"owner@tessivon.test", "second@tessivon.test"}));
    EXPECT_EQ(m.header("Subject"), "Tessivon - Gebell erkannt äöü");
    EXPECT_EQ(m.header("To"), "owner@tessivon.test, second@tessivon.test");
    // The lookup ignores case, so this finds the header the builder writes as Message-Id.
    EXPECT_FALSE(m.header("Message-ID").empty());
    EXPECT_FALSE(m.header("Date").empty());
    EXPECT_NE(m.html.find("<p>Hallo Kläffer</p>"), std::string::npos);
    Data bytes = attachmentBytes();
    // at() throws when the attachment is missing, which fails the test too.
    EXPECT_EQ(m.attachments.at("capture.jpg"), std::string(bytes.begin(), bytes.end()));
}

TEST(SmtpSession, ImplicitTlsWithAndWithoutAuthentication) {
    SmtpTestPeer peer(Options::make(Mode::ImplicitTLS, "relay", "r3lay"));
    ASSERT_TRUE(peer.running()) << peer.log();
    auto c = configFor(peer, ConnectionType::TLS, 465);
    // No user name is set yet, so the session must skip AUTH even though the server has an
    // account.
    EXPECT_FALSE(SmtpSession(c).sendNow(message({"a@tessivon.test"}))) << "no AUTH asked, none made";
    c.username = "relay";
    c.password = "r3lay";
    EXPECT_FALSE(SmtpSession(c).sendNow(message({"b@tessivon.test"})));
    auto mails = peer.received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].authLogin, "-");
    EXPECT_EQ(mails[1].authLogin, "relay");
    EXPECT_TRUE(mails[0].tls && mails[1].tls);
    // Two mails but one attempt: the first send did not try to log in.
    EXPECT_EQ(peer.authAttempts().size(), 1u);
}

TEST(SmtpSession, NoCredentialLeavesUnlessTheConnectionIsEncrypted) {
    // A server that offers no STARTTLS: the send fails before AUTH or MAIL is said.
    SmtpTestPeer peer(Options::make(Mode::StartTLS, "owner", "pa55").with(Certificate::None));
    ASSERT_TRUE(peer.running()) << peer.log();
    auto c = configFor(peer, ConnectionType::StartTLS, 587);
    c.username = "owner";
    c.password = "pa55";
    auto e = SmtpSession(c).sendNow(message());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is(MailErrorCode::TlsNotAvailable)) << e->toString();
    // An empty list shows that the password was never sent, not merely that it was refused.
    EXPECT_TRUE(peer.authAttempts().empty());
    EXPECT_TRUE(peer.received().empty());
}

TEST(SmtpSession, CertificateFailuresReportTheCertificateCode) {
    for (auto certificate : {Certificate::SelfSigned, Certificate::Expired}) {
        // A new peer for each certificate, so the counts of received mails start from zero.
        SmtpTestPeer peer(Options::make(Mode::ImplicitTLS).with(certificate));
        ASSERT_TRUE(peer.running()) << peer.log();
        auto c = configFor(peer, ConnectionType::TLS, 465);
        auto e = SmtpSession(c).sendNow(message());
        ASSERT_TRUE(e);
        // Both kinds of bad certificate must give this same number.
        EXPECT_EQ(e->code, -9807) << e->toString();
        EXPECT_TRUE(peer.received().empty());
        // Checking off is the owner's choice for a server they trust.
        c.checkCertificate = false;
        e = SmtpSession(c).sendNow(message());
        EXPECT_FALSE(e) << e->toString();
        // One mail in total: the second send arrived and the first left nothing behind.
        EXPECT_EQ(peer.received().size(), 1u);
    }
}

TEST(SmtpSession, BadServersGiveClearErrorsInBoundedTime) {
    platform::Log::setQuiet(true);
    SmtpTestPeer picky(Options::make(Mode::StartTLS, "owner", "pa55")
                           .rejecting("second@tessivon.test")
                           .droppingFor("drop@tessivon.test"));
    // This peer and the next never complete a usable SMTP dialogue, so only the session's own time
    // limits can end those sends.
    SmtpTestPeer silent(Options::make(Mode::Silent));
    SmtpTestPeer garbage(Options::make(Mode::Garbage));
    for (auto* p : {&picky, &silent, &garbage}) ASSERT_TRUE(p->running()) << p->log();
    struct Case {
        const char* what;
        SmtpTestPeer* peer;  // nullptr: a port where nobody listens
        const char* password;
        std::vector<std::string> to;
        MailErrorCode expected;
    };
    const Case cases[] = {
        {"refused connection", nullptr, "pa55", {"owner@tessivon.test"}, MailErrorCode::Connection},
        {"wrong password", &picky, "wrong", {"owner@tessivon.test"}, MailErrorCode::Authentication},
        {"rejected recipient", &picky, "pa55", {"owner@tessivon.test", "second@tessivon.test"},
         MailErrorCode::RecipientRejected},
        {"dropped mid-message", &picky, "pa55", {"drop@tessivon.test"}, MailErrorCode::Connection},
        {"never answers", &silent, "pa55", {"owner@tessivon.test"}, MailErrorCode::Timeout},
        {"answers garbage", &garbage, "pa55", {"owner@tessivon.test"}, MailErrorCode::Timeout},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = configFor(picky, ConnectionType::StartTLS, 587);
        // Replaces the route to picky set by configFor. Without a peer, the route leads to a port
        // that was just closed, which gives the refused connection.
        c.connectTo = {k.peer ? k.peer->connectToFrom(kHost, 587)
                              : std::string(kHost) + ":587:127.0.0.1:" + std::to_string(closedPort())};
        c.username = "owner";
        c.password = k.password;
        // Short limits keep the silent and garbage cases quick. The bound of 8 seconds below
        // leaves 3 seconds beyond the total limit for slow machines.
        c.responseTimeout = 1;
        c.totalTimeout = 5;
        auto start = std::chrono::steady_clock::now();
        auto e = SmtpSession(c).sendNow(message(k.to));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->is(k.expected)) << e->toString();
        EXPECT_FALSE(e->description.empty());
        EXPECT_FALSE(e->recoverySuggestion.empty());
        // This also covers the password "wrong", so the text of an authentication error must not
        // contain that word.
        EXPECT_EQ(e->toString().find(k.password), std::string::npos) << "no password in error texts";
        EXPECT_LT(took, 8.0);
    }
    EXPECT_TRUE(picky.received().empty());
    platform::Log::setQuiet(false);
}

TEST(SmtpSession, RefusesAHostNameThatWouldChangeTheAddress) {
    // A slash, an at sign or a colon would separate parts of a URL and lead the connection
    // elsewhere; an empty name or one with a space is no host at all. All of them count as a
    // configuration error, not a connection error.
    for (const char* host : {"", "evil.test/x", "user@evil.test", "evil.test:25", "a b"}) {
        SmtpSessionConfiguration c;
        c.hostname = host;
        auto e = SmtpSession(c).sendNow(message());
        ASSERT_TRUE(e) << host;
        EXPECT_TRUE(e->is(MailErrorCode::NotConfigured)) << host;
    }
}
