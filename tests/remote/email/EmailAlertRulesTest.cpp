// The rules that need no server: recipients, the SMTP session rule, confirmation codes, the
// relay configuration file and the texts.

#include "EmailAlertTestSupport.h"

#include <ctime>
#include <fstream>
#include <sys/stat.h>

using namespace emailtest;
using platform::mail::ConnectionType;

namespace {

// Host, mailbox and password, in that order. The relay case of the session rule expects exactly
// these values.
EmailRelayAccount relayAccount() { return {"relay.tessivon.test", "alerts@relay.tessivon.test", "Relay-Pass-7"}; }

} // namespace

// With the owner's own server an address needs no confirmation code. Through the relay an address
// counts only if the code stored beside it is the one generated from that same address.
TEST(EmailAlertRules, RecipientsFollowTheStoredNumbersAndTheRelaysConfirmationCodes) {
    auto env = std::make_shared<TestEnvironment>();
    auto code = [&](const std::string& a) { return env->generateUUIDStringFromString(a); };
    storeOwnerServerSettings();
    auto& d = UserDefaults::standard();
    d.removeObject(key(keys::kSetting_EmailedAlertsEmailAddressNo) + "1");
    AdxEmailAlertManager m(env);
    // With slot 1 removed there is no recipient, and the answer is an empty optional, not an empty
    // text.
    EXPECT_EQ(m.getEmailRecipientsUsingMyServer(false), std::nullopt);

    // Slot 2 is left out on purpose, as a gap must not end the search. Slot 3 has a code made for
    // another address, slot 4 holds only blanks and slot 5 has no code.
    storeRecipient(1, "first@tessivon.test", code("first@tessivon.test"));
    storeRecipient(3, "third@tessivon.test", code("someone-else@tessivon.test"));
    storeRecipient(4, "   ");
    storeRecipient(5, "fifth@tessivon.test");
    EXPECT_EQ(m.getEmailRecipientsUsingMyServer(false),
              "first@tessivon.test, third@tessivon.test, fifth@tessivon.test");
    // Only the first address has its own code; the third's belongs to someone else and the fifth
    // has none.
    EXPECT_EQ(m.getEmailRecipientsUsingMyServer(true), "first@tessivon.test");

    // The same manager gives a new answer after this, so the recipients are read from the settings
    // at each call and not kept.
    storeRecipient(3, "third@tessivon.test", code("third@tessivon.test"));
    EXPECT_EQ(m.getEmailRecipientsUsingMyServer(true), "first@tessivon.test, third@tessivon.test");
}

TEST(EmailAlertRules, SessionRuleForEveryServerChoice) {
    struct Case {
        const char* what;
        bool relay;
        const char* server;
        bool secure;     // "EmailConfig_IsSecure"
        bool validated;  // "EmailConfig_IsSSLValidated"
        const char* login;
        const char* password;  // nullptr: none stored
        ConnectionType type;
        int port;
        bool check;
        // Empty means that the session does not authenticate. A password that is present but "" is
        // another case: the login is still used.
        std::optional<std::string> user;
        std::optional<std::string> pass;
    };
    // The port follows the connection type, 587 for STARTTLS and 465 for TLS. The webmail host
    // gets TLS even with the secure switch off, but the switch for certificate checking is still
    // obeyed. The relay takes nothing from the owner's settings: its case turns checking off and
    // gives another server and login, and none of that shows in the result.
    const Case cases[] = {
        {"secure off: STARTTLS", false, "mail.tessivon.test", false, true, "owner", "pa55", ConnectionType::StartTLS,
         587, true, "owner", "pa55"},
        {"secure on: TLS", false, "mail.tessivon.test", true, true, "owner", "pa55", ConnectionType::TLS, 465, true,
         "owner", "pa55"},
        {"checking is its own switch", false, "mail.tessivon.test", true, false, "owner", "pa55", ConnectionType::TLS,
         465, false, "owner", "pa55"},
        {"checking off on STARTTLS", false, "mail.tessivon.test", false, false, "owner", "pa55",
         ConnectionType::StartTLS, 587, false, "owner", "pa55"},
        {"webmail in any case", false, "Smtp.GMail.COM", false, true, "owner", "pa55", ConnectionType::TLS, 465, true,
         "owner", "pa55"},
        {"webmail, checking off", false, "smtp.gmail.com", false, false, "owner", "pa55", ConnectionType::TLS, 465,
         false, "owner", "pa55"},
        {"a name that only ends like it", false, "smtp.notgmail.com", false, true, "owner", "pa55",
         ConnectionType::StartTLS, 587, true, "owner", "pa55"},
        {"no login: no authentication", false, "mail.tessivon.test", false, true, "", "pa55",
         ConnectionType::StartTLS, 587, true, std::nullopt, std::nullopt},
        {"no stored password: never the relay's", false, "mail.tessivon.test", false, true, "owner", nullptr,
         ConnectionType::StartTLS, 587, true, "owner", ""},
        {"empty password kept", false, "mail.tessivon.test", false, true, "owner", "", ConnectionType::StartTLS, 587,
         true, "owner", ""},
        {"relay", true, "ignored.tessivon.test", false, false, "ignored", "ignored", ConnectionType::TLS, 465, true,
         "alerts@relay.tessivon.test", "Relay-Pass-7"},
    };
    auto env = std::make_shared<TestEnvironment>();
    // The relay account is there in every case, so if its password slipped into a session with the
    // owner's server, the case without a stored password would show it.
    env->relay = relayAccount();
    storeOwnerServerSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& d = UserDefaults::standard();
        // Every setting is written anew in each case, and a missing password is removed, because
        // the defaults are shared and would carry over from the case before.
        d.setBool(key(keys::kSetting_MyEmailServer), c.relay);
        d.setString(key(keys::kSetting_EmailConfig_Server), c.server);
        d.setBool(key(keys::kSetting_EmailConfig_IsSecure), c.secure);
        d.setBool(key(keys::kSetting_EmailConfig_IsSSLValidated), c.validated);
        d.setString(key(keys::kSetting_EmailConfig_Login), c.login);
        if (c.password) d.setString(key(keys::kSetting_EmailConfig_Password), c.password);
        else d.removeObject(key(keys::kSetting_EmailConfig_Password));
        AdxEmailAlertManager m(env);
        auto s = m.smtpSessionConfiguration();
        EXPECT_EQ(s.hostname, c.relay ? "relay.tessivon.test" : c.server);
        EXPECT_EQ(s.connectionType, c.type);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.checkCertificate, c.check);
        EXPECT_EQ(s.username, c.user);
        EXPECT_EQ(s.password, c.pass);
    }
}

TEST(EmailAlertRules, WithoutTheRelayConfigurationRelaySendsFailAtOnceWithItsReason) {
    storeOwnerServerSettings();
    UserDefaults::standard().setBool(key(keys::kSetting_MyEmailServer), true);
    auto env = std::make_shared<TestEnvironment>();
    // The relay is either an account or a text that says why there is none; here it is the text,
    // which must reach the caller unchanged.
    env->relay = std::string("The send relay is not configured (/etc/x/relay.conf is missing).");
    AdxEmailAlertManager m(env);
    // An empty host name is how the configuration says that there is no server to connect to.
    EXPECT_TRUE(m.smtpSessionConfiguration().hostname.empty());
    std::vector<std::string> texts;
    m.sendTestMessagewithCompletion([&](bool ok, const std::string& t) { texts.push_back((ok ? "ok " : "") + t); });
    m.sendConfirmationCode("CODE", "friend@tessivon.test", [&](bool ok, const std::string& t) {
        texts.push_back((ok ? "ok " : "") + t);
    });
    // No run loop is turned in this test, so both completions must have been called before their
    // methods returned. A success would have put "ok " in front of the text and failed the
    // comparison.
    EXPECT_EQ(texts, std::vector<std::string>(2, std::get<std::string>(env->relay)));
    EXPECT_FALSE(m.smtpSession());
}

TEST(EmailAlertRules, ConfirmationCodes) {
    using E = DefaultEmailAlertEnvironment;
    // A fixed code for a known text. The relay rule compares stored codes with newly generated
    // ones, so a change in the calculation would make codes already stored stop matching.
    EXPECT_EQ(E::confirmationCode("abc"), "23272A24-262A-2427-2924");
    EXPECT_EQ(E::confirmationCode(""), "") << "an empty text has no code (and does not loop)";
    // Groups of 8, 4, 4 and 4 upper-case hexadecimal digits joined by hyphens.
    auto hasShape = [](const std::string& c) {
        // 8 + 4 + 4 + 4 digits and three hyphens make 23 characters, with the hyphens at positions
        // 8, 13 and 18.
        if (c.size() != 23) return false;
        for (size_t i = 0; i < c.size(); ++i) {
            bool hyphen = i == 8 || i == 13 || i == 18;
            // Checked both ways: a hyphen must stand at these positions and nowhere else.
            if (hyphen != (c[i] == '-')) return false;
            if (!hyphen && !std::isdigit(static_cast<unsigned char>(c[i])) && (c[i] < 'A' || c[i] > 'F')) return false;
        }
        return true;
    };
    // From a single character to a text with bytes outside ASCII: the shape must not depend on
    // length or content, and the same text must give the same code again.
    for (const char* text : {"a", "owner@tessivon.test", "0123456789abcdef", "grüße@tessivon.test"}) {
        std::string c = E::confirmationCode(text);
        EXPECT_TRUE(hasShape(c)) << text << " -> " << c;
        EXPECT_EQ(c, E::confirmationCode(text));
    }
    EXPECT_NE(E::confirmationCode("a@tessivon.test"), E::confirmationCode("b@tessivon.test"));
}

TEST(EmailAlertRules, RelayConfigurationFile) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        bool ok;
    };
    const Case cases[] = {
        {"complete", "# the relay\nhost = relay.tessivon.test\n  mailbox=alerts@relay.tessivon.test  \npassword = p w=1\n",
         true},
        {"no file", nullptr, false},
        {"no password", "host = relay.tessivon.test\nmailbox = alerts@relay.tessivon.test\n", false},
        {"bad mailbox", "host = relay.tessivon.test\nmailbox = alerts\npassword = x\n", false},
        {"garbage", "\x01\x02 not a config\n===\n", false},
    };
    platform::Log::setQuiet(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the case without a file cannot find one left by the case
        // before.
        std::string path = testsupport::makeTempDir("relay") + "/relay.conf";
        if (c.content) {
            // The stream is a temporary and closes at the end of this statement, so the content is
            // on file before it is loaded. The mode then limits the file, which holds a password,
            // to its owner.
            std::ofstream(path) << c.content;
            chmod(path.c_str(), 0600);
        }
        auto r = EmailRelayAccount::load(path);
        ASSERT_EQ(std::holds_alternative<EmailRelayAccount>(r), c.ok);
        if (c.ok) {
            const auto& a = std::get<EmailRelayAccount>(r);
            EXPECT_EQ(a.host, "relay.tessivon.test");
            EXPECT_EQ(a.mailbox, "alerts@relay.tessivon.test");
            // The line is split at its first equals sign, and only the blanks around the name and
            // the value are dropped; the blank and the second sign inside the password stay.
            EXPECT_EQ(a.password, "p w=1");
        } else {
            EXPECT_NE(std::get<std::string>(r).find(path), std::string::npos) << "the text names the file";
        }
    }
    platform::Log::setQuiet(false);
    // The default relay file lies in the same folder as the stored settings.
    EXPECT_EQ(std::filesystem::path(EmailRelayAccount::defaultPath()).parent_path(),
              std::filesystem::path(UserDefaults::standardPath()).parent_path());
}

TEST(EmailAlertRules, TextsFormatsAndNames) {
    using M = AdxEmailAlertManager;
    // The arguments are all texts, so "%li" simply takes the next one, just as "%@" does.
    EXPECT_EQ(M::formatWithArguments("%@ = %li: '%@' '%@'", {"Error", "-9807", "desc", "hint"}),
              "Error = -9807: 'desc' 'hint'");
    // Numbered places do not move the running position: "%d" is the first place without a number
    // and so takes "a". "%%" gives one percent sign and uses no argument.
    EXPECT_EQ(M::formatWithArguments("%2$@ before %1$@, 100%% %d", {"a", "b"}), "b before a, 100% a");
    // A place without an argument becomes empty text.
    EXPECT_EQ(M::formatWithArguments("%@ %@", {"only"}), "only ");
    EXPECT_EQ(M::escapeHtml("<b>Rex & \"Bella\"</b>'s"), "&lt;b&gt;Rex &amp; &quot;Bella&quot;&lt;/b&gt;&#39;s");

    std::tm t{};
    // tm counts years from 1900 and months from 0, so month 2 is March.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 15;
    t.tm_sec = 2;
    // -1 lets mktime find out whether summer time applies. The fields are read as local time, and
    // the file name is expected in local time too, so the test holds in any time zone.
    t.tm_isdst = -1;
    auto date = platform::Date::fromSecondsSince1970(static_cast<double>(std::mktime(&t)));
    EXPECT_EQ(M::attachmentFileName(date), "2024-03-05 091502.jpg");
}

// Slot 2 has no "@" and slot 3 has two. Each is dropped by itself, and the joined list has no
// empty place where it stood.
TEST(EmailAlertRules, AMalformedStoredRecipientIsLeftOutAndTheOthersStillGetTheAlert) {
    auto env = std::make_shared<TestEnvironment>();
    storeOwnerServerSettings();
    storeRecipient(1, "first@tessivon.test");
    storeRecipient(2, "not an address");
    storeRecipient(3, "two@@tessivon.test");
    storeRecipient(4, "fourth@tessivon.test");
    AdxEmailAlertManager m(env);
    EXPECT_EQ(m.getEmailRecipientsUsingMyServer(false), "first@tessivon.test, fourth@tessivon.test");
    // The defaults are shared by the tests of this process, so the four slots are emptied again.
    for (int n = 1; n <= 4; ++n)
        UserDefaults::standard().removeObject(key(keys::kSetting_EmailedAlertsEmailAddressNo) + std::to_string(n));
}
