// The e-mail rows of the settings screen: the owner's server fields and their tested state,
// the test send against a real SMTP server on 127.0.0.1 (STARTTLS with a test certificate),
// stale and missing answers, and the recipient rows.

#include "SettingsTestSupport.h"

#include "frame/AppDelegate.h"
#include "remote/email/EmailAlertTestSupport.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"
#include "interface/SCO_CheckBox.h"

#include <QLabel>
#include <QPushButton>
#include <mutex>

using namespace settingstest;
using emailtest::TestEnvironment;
using testpeer::SmtpTestPeer;
namespace keys = settings_keys;

namespace {

const QString kTested = QString::fromUtf8("\u2714\uFE0F");
const QString kUntested = QString::fromUtf8("\u274C");

class SettingsMail : public SettingsScreenTest {
protected:
    static inline std::unique_ptr<SmtpTestPeer> starttls_, silent_, selfSigned_;
    static SmtpTestPeer& peer(std::unique_ptr<SmtpTestPeer>& p, SmtpTestPeer::Options o) {
        if (!p) {
            p = std::make_unique<SmtpTestPeer>(o.account("owner", "pa55"));
            EXPECT_TRUE(p->running()) << p->log();
        }
        return *p;
    }
    static void TearDownTestSuite() {
        starttls_.reset();
        silent_.reset();
        selfSigned_.reset();
    }

    void SetUp() override {
        SettingsScreenTest::SetUp();
        emailtest::storeOwnerServerSettings();
        store().setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), false);
        env->caFile = testpeer::certificates().caFile;
        env->responseTimeout = 5;
        manager = std::make_unique<AdxEmailAlertManager>(env);
        emailAlertManager = [this] { return manager.get(); };
    }
    void TearDown() override {
        SettingsScreenTest::TearDown();
        manager.reset();
    }
    void route(const std::string& host, int port, SmtpTestPeer& p) { env->connectTo.push_back(p.connectToFrom(host, port)); }
    bool until(const std::function<bool()>& done, double seconds = 30) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                settle();
                return done();
            },
            seconds);
    }
    bool tested() { return store().boolForKey(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully)); }
    bool alertsOn() { return store().boolForKey(std::string(keys::kSetting_EmailedAlerts)); }
    QString testTitle() const { return QString::fromStdString(platform::localizedString("EMAILCONFIG_TEST_BUTTON_TEXT")); }
    // Presses Test and waits for its answer (the button shows its title again).
    void testSend() {
        ASSERT_NE(screen->testEmailButton(), nullptr);
        screen->testEmailButton()->click();
        EXPECT_EQ(screen->testEmailButton()->text(), "...");
        EXPECT_TRUE(until([&] { return screen->testEmailButton() && screen->testEmailButton()->text() == testTitle(); }));
    }

    std::shared_ptr<TestEnvironment> env = std::make_shared<TestEnvironment>();
    std::unique_ptr<AdxEmailAlertManager> manager;
};

} // namespace

TEST_F(SettingsMail, EditingTheServerClearsTheTestedStateAndNoPasswordReachesTheLog) {
    store().setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    std::mutex m;
    std::vector<std::string> lines;
    platform::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    open();
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kTested);
    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer), " Mail.Tessivon.TEST\t");
    EXPECT_EQ(store().stringForKey(std::string(keys::kSetting_EmailConfig_Server)), "mail.tessivon.test");
    EXPECT_FALSE(tested());
    EXPECT_FALSE(alertsOn());
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
    // The alerts box cannot be ticked without a tested server.
    screen->rebuildSection(settings::kSectionEmailAlerts);
    settle();
    EXPECT_EQ(screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14), nullptr);

    auto* password = screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagPassword);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    type(password, "  Secret-Pass-9 ");
    EXPECT_EQ(store().stringForKey(std::string(keys::kSetting_EmailConfig_Password)), "Secret-Pass-9");
    route("mail.tessivon.test", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    testSend(); // refused by the server (wrong password), which logs its answer
    platform::Log::setSink(nullptr);
    std::lock_guard lock(m);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Secret-Pass-9"), std::string::npos) << line;
}

TEST_F(SettingsMail, ATestSendMarksTheServerTestedOrNot) {
    route("mail.tessivon.test", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    store().setBool(std::string(keys::kSetting_EmailedAlerts), false);
    open();
    testSend();
    EXPECT_TRUE(tested());
    EXPECT_TRUE(alertsOn()); // a successful test switches alerts on
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kTested);
    EXPECT_NE(screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14), nullptr);

    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagPassword), "wrong");
    testSend();
    EXPECT_FALSE(tested());
    EXPECT_FALSE(alertsOn());
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
}

TEST_F(SettingsMail, ACertificateTheServerCannotProveFailsTheTest) {
    store().setBool(std::string(keys::kSetting_EmailConfig_IsSecure), true);
    route("mail.tessivon.test", 465,
          peer(selfSigned_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::ImplicitTLS)
                                .with(SmtpTestPeer::Certificate::SelfSigned)));
    open();
    testSend();
    EXPECT_FALSE(tested());
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
}

TEST_F(SettingsMail, ASilentServerTimesOutAndTheButtonComesBack) {
    serverTestTimeout = 1.0;
    env->responseTimeout = 60;
    route("mail.tessivon.test", 587, peer(silent_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::Silent)));
    open();
    testSend();
    EXPECT_FALSE(tested());
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
    EXPECT_FALSE(screen->isServerTestRunning());
}

TEST_F(SettingsMail, AnAnswerForSettingsEditedMeanwhileIsIgnored) {
    route("mail.tessivon.test", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    open();
    const auto before = starttls_->received().size();
    screen->testEmailButton()->click();
    ASSERT_TRUE(screen->isServerTestRunning());
    // The owner changes the sender while the test runs: the good answer is for the old one.
    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagFrom), "other@tessivon.test");
    EXPECT_FALSE(screen->isServerTestRunning());
    EXPECT_EQ(screen->testEmailButton()->text(), testTitle());
    EXPECT_TRUE(until([&] { return starttls_->received().size() > before; }));
    until([] { return false; }, 1.0);
    EXPECT_FALSE(tested());
    EXPECT_FALSE(alertsOn());
    EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
}

// Ticking "secure" or "certificate" while a test runs changes how the server is reached: the
// test no longer counts, its answer is dropped, and the Test button never stays at "...".
TEST_F(SettingsMail, TickingSecureOrCertificateDuringATestGivesTheButtonBack) {
    route("mail.tessivon.test", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    open();
    for (const int tag : {12, 13}) {
        const auto before = starttls_->received().size();
        screen->testEmailButton()->click();
        ASSERT_TRUE(screen->isServerTestRunning()) << tag;
        auto* box = screen->checkBoxWithTag(settings::kSectionUseMyEmailServer, tag);
        ASSERT_NE(box, nullptr) << tag;
        box->click();
        EXPECT_FALSE(screen->isServerTestRunning()) << tag;
        EXPECT_TRUE(until([&] { return starttls_->received().size() > before; })) << tag;
        until([] { return false; }, 1.0);
        EXPECT_EQ(screen->testEmailButton()->text(), testTitle()) << tag;
        EXPECT_FALSE(tested()) << tag;
        EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested) << tag;
        box->click(); // back as it was, for the next round
    }
}

// The test mark stayed after the certificate check was ticked, which can make the tested server
// fail: a mark stands for the exact settings tested, so ticking "secure" or "certificate" clears
// it, and the alerts with it, as editing the server does.
TEST_F(SettingsMail, TickingSecureOrCertificateClearsTheTestMark) {
    struct Box {
        int tag;
        std::string_view key;
    };
    for (const Box b : {Box{12, keys::kSetting_EmailConfig_IsSecure}, Box{13, keys::kSetting_EmailConfig_IsSSLValidated}}) {
        SCOPED_TRACE(b.tag);
        store().setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
        store().setBool(std::string(keys::kSetting_EmailedAlerts), true);
        open();
        ASSERT_EQ(screen->webEmailStatusLabel()->text(), kTested);
        ASSERT_NE(screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14), nullptr);
        auto* box = screen->checkBoxWithTag(settings::kSectionUseMyEmailServer, b.tag);
        ASSERT_NE(box, nullptr);
        const bool before = store().boolForKey(std::string(b.key));
        box->click();
        settle();
        EXPECT_EQ(store().boolForKey(std::string(b.key)), !before);
        EXPECT_FALSE(tested());
        EXPECT_FALSE(alertsOn());
        EXPECT_EQ(screen->webEmailStatusLabel()->text(), kUntested);
        EXPECT_EQ(screen->emailedAlertsCaption()->text(),
                  QString::fromStdString(platform::localizedString("EMAILED_ALERTS_DISABLED")));
        // The alerts box is locked until the new settings are tested.
        EXPECT_EQ(screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14), nullptr);
        delete screen.data();
        settle();
    }
}

// A successful test switched the alerts on and the row said they went through the owner's
// server while no recipient was listed; it now says none can go until one is added, and says
// they go once one is.
TEST_F(SettingsMail, AfterATestTheAlertsRowSaysWhetherAnAlertCanGo) {
    route("mail.tessivon.test", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    store().removeObject(settings::recipientAddressKey(1));
    open();
    testSend();
    ASSERT_TRUE(tested());
    EXPECT_TRUE(alertsOn());
    auto caption = [&] { return screen->emailedAlertsCaption()->text().toStdString(); };
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_ENABLED_NO_RECIPIENT"));
    type(screen->fieldWithTag(settings::kSectionEmailAlerts, settings::recipientStartTag(0)), "owner@tessivon.test");
    settle();
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_ENABLED"));
}

// Through the relay an alert goes only to a recipient confirmed by code: until one is, the row
// says so.
TEST_F(SettingsMail, ThroughTheRelayTheAlertsRowWaitsForAConfirmedRecipient) {
    store().setBool(std::string(keys::kSetting_MyEmailServer), true);
    store().setBool(std::string(keys::kSetting_EmailedAlerts), true);
    open();
    auto caption = [&] { return screen->emailedAlertsCaption()->text().toStdString(); };
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_ENABLED_NO_CONFIRMED_RECIPIENT"));
    const std::string code = *frame::AppDelegate::generateUUIDStringFromString("owner@tessivon.test");
    type(screen->fieldWithTag(settings::kSectionEmailAlerts, settings::recipientStartTag(0) + 1), code);
    settle();
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_ENABLED_FOR_MY_EMAIL_SERVER"));
}

// After the server is edited the alerts box is unticked, and its caption says so.
TEST_F(SettingsMail, EditingTheServerTurnsTheAlertsCaptionOff) {
    store().setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    store().setBool(std::string(keys::kSetting_EmailedAlerts), true);
    open();
    const QString on = QString::fromStdString(platform::localizedString("EMAILED_ALERTS_ENABLED"));
    const QString off = QString::fromStdString(platform::localizedString("EMAILED_ALERTS_DISABLED"));
    ASSERT_NE(screen->emailedAlertsCaption(), nullptr);
    EXPECT_EQ(screen->emailedAlertsCaption()->text(), on);
    type(screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer), "smtp.other.test\t");
    EXPECT_FALSE(alertsOn());
    EXPECT_EQ(screen->emailedAlertsCaption()->text(), off);
}

TEST_F(SettingsMail, ServersWithLongTopLevelDomainsOrAddressesCanBeTested) {
    store().setString(std::string(keys::kSetting_EmailConfig_Server), "smtp.tessivon.online");
    store().setString(std::string(keys::kSetting_EmailConfig_From), "alerts@tessivon.online");
    // The test certificate names mail.tessivon.test only.
    store().setBool(std::string(keys::kSetting_EmailConfig_IsSSLValidated), false);
    route("smtp.tessivon.online", 587, peer(starttls_, SmtpTestPeer::Options::make(SmtpTestPeer::Mode::StartTLS)));
    open();
    testSend();
    EXPECT_TRUE(tested());
}

TEST_F(SettingsMail, RecipientsAreCompactedAndConfirmedByCode) {
    store().setBool(std::string(keys::kSetting_MyEmailServer), true);
    store().removeObject(settings::recipientAddressKey(1));
    emailtest::storeRecipient(2, "two@tessivon.test");
    emailtest::storeRecipient(5, "five@tessivon.test", "SOME-CODE");
    open();
    EXPECT_EQ(store().stringForKey(settings::recipientAddressKey(1)), "two@tessivon.test");
    EXPECT_EQ(store().stringForKey(settings::recipientAddressKey(2)), "five@tessivon.test");
    EXPECT_EQ(store().stringForKey(settings::recipientCodeKey(2)), "SOME-CODE");
    EXPECT_FALSE(store().hasKey(settings::recipientAddressKey(5)));
    // Two recipients and one empty row for a new one.
    EXPECT_NE(screen->fieldWithTag(settings::kSectionEmailAlerts, 36), nullptr);
    EXPECT_EQ(screen->fieldWithTag(settings::kSectionEmailAlerts, 39), nullptr);

    const std::string code = *frame::AppDelegate::generateUUIDStringFromString("two@tessivon.test");
    QString lower = QString::fromStdString(code).toLower();
    type(screen->fieldWithTag(settings::kSectionEmailAlerts, 31), lower.toStdString());
    EXPECT_EQ(store().stringForKey(settings::recipientCodeKey(1)), code);
    settle();
    bool confirmed = false;
    for (auto* label : screen->cachedCell(settings::kSectionEmailAlerts)->contentView()->findChildren<QLabel*>())
        if (label->text() == QString::fromUtf8("\u2705"))
            confirmed = true;
    EXPECT_TRUE(confirmed);
    // The alerts box can be ticked: the relay is a way out.
    auto* alerts = screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14);
    ASSERT_NE(alerts, nullptr);
    store().setBool(std::string(keys::kSetting_EmailedAlerts), false);
    screen->rebuildSection(settings::kSectionEmailAlerts);
    settle();
    screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14)->click();
    EXPECT_TRUE(alertsOn());
}

TEST_F(SettingsMail, TheWebmailHelpButtonFollowsTheServer) {
    open();
    auto* server = screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer);
    type(server, "SMTP.gmail.com");
    ASSERT_NE(screen->webmailHelpButton(), nullptr);
    EXPECT_FALSE(screen->webmailHelpButton()->isHidden());
    screen->webmailHelpButton()->click();
    EXPECT_EQ(openedURLs.size(), 1u);
    type(server, "mail.tessivon.test");
    EXPECT_TRUE(screen->webmailHelpButton()->isHidden());
}
