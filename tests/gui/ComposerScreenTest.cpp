// The relay composer in a real window: the six rows, a refused address marked red, and the
// form's message beside the disabled Send button; without a relay, the owner's tested server
// as the sender, and the message that goes as the owner types.

#include "gui/XvfbApplication.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "remote/AdxProtectedEmailRules.h"
#include "remote/AdxProtectedEmailVC.h"
#include "remote/EmailAlertEnvironment.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

// Answers the composer's questions about the device with fixed values, so the form's state depends
// on the stored addresses and text and on the relay flag alone. The flag is read on each
// relayAccount() call: true gives the account alternative of the variant, false gives the string
// alternative with the reason.
struct RelayEnvironment : EmailAlertEnvironment {
    bool relay = true;
    bool isBackground() const override { return false; }
    bool isInternetReachable() const override { return true; }
    std::string deviceName() const override { return "study"; }
    std::string generateUUIDStringFromString(const std::string&) const override { return {}; }
    std::variant<EmailRelayAccount, std::string> relayAccount() const override {
        if (!relay)
            return std::string("The send relay is not configured (no relay.conf).");
        return EmailRelayAccount{"relay.tessivon.test", "protected@relay.tessivon.test", "x"};
    }
};

} // namespace

TEST(ComposerScreen, FormWithAMarkedAddress) {
    GUI_REQUIRE_XVFB();
    auto& store = platform::UserDefaults::standard();
    // The defaults store is shared by the whole process, so a CC value left by an earlier test
    // would otherwise show up in this form.
    store.removeObject(AdxProtectedEmailRules::kCCKey);
    // Two addresses in one entry, parted by a space; Send can only become enabled below if both
    // are accepted.
    store.setString(AdxProtectedEmailRules::kToKey, "ann@example.org bob@example.travel");
    store.setString(AdxProtectedEmailRules::kUserTextKey, "Rex was a good boy all afternoon.\n\nThe recording is below.");
    auto* composer = new AdxProtectedEmailVC(std::make_shared<RelayEnvironment>());
    composer->setSubject("Protected Tessivon recording of 12 Dec 2026 (1 h 20 min)");
    composer->setBodySuffix("<p>A Tessivon recording made on 12 Dec 2026, lasting 1 h 20 min.</p><hr/>"
                            "<p><a href=\"file:///cloud/rec.m4a\">Recording</a> &middot; <a "
                            "href=\"file:///cloud/rec.jpg\">Summary picture</a></p>");
    composer->resize(1000, 620);
    composer->loadViewIfNeeded();
    composer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer, 60000));
    composer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(composer, 60000));
    // The result of the wait is not used: the expectation after it checks the button again and
    // reports a timeout as a failure.
    guisupport::waitFor([&] { return composer->sendButton()->isEnabled(); }, guisupport::kPatience);
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    guisupport::saveScreenshot(composer, "composer-ready");

    // A QTextEdit takes mouse events on its viewport but key events on itself, hence the two
    // different targets.
    QTextEdit* cc = composer->entry(AdxProtectedEmailVC::RowCC);
    QTest::mouseClick(cc->viewport(), Qt::LeftButton);
    // The comma in place of the dot makes the address malformed.
    QTest::keyClicks(cc, "carl@example,org");
    // Clicking another row takes the focus out of CC, which ends the editing there before the mark
    // is awaited.
    QTest::mouseClick(composer->entry(AdxProtectedEmailVC::RowUserText)->viewport(), Qt::LeftButton);
    // Waits for both effects together, so the checks below cannot catch the form with the mark set
    // and Send still enabled.
    guisupport::waitFor(
        [&] {
            return composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowCC) && !composer->sendButton()->isEnabled();
        },
        guisupport::kPatience);
    EXPECT_TRUE(composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowCC));
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    const std::string path = guisupport::saveScreenshot(composer, "composer-invalid-cc");
    const QImage shot(QString::fromStdString(path));
    // Ten pixels in from the right edge at half height, clear of the short address typed at the
    // left. The point is mapped to the composer because the screenshot is of the composer, not of
    // the entry.
    const QPoint inside = cc->mapTo(composer, QPoint(cc->width() - 10, cc->height() / 2));
    const QColor c = shot.pixelColor(inside);
    // Both bounds are needed: a plain white background (255, 255, 255) passes the red check but
    // fails the green one.
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 80);
    delete composer;
}

// A new owner without a relay, whose own server is set and tested: the form shows their sender,
// and the message asking for a text goes with the first key typed into it.
TEST(ComposerScreen, OwnServerSenderAndTheMessageGoesAsTheOwnerTypes) {
    GUI_REQUIRE_XVFB();
    auto& store = platform::UserDefaults::standard();
    store.removeObject(AdxProtectedEmailRules::kCCKey);
    // Without a stored text the form starts out incomplete, which the message expected below
    // relies on.
    store.removeObject(AdxProtectedEmailRules::kUserTextKey);
    store.setString(AdxProtectedEmailRules::kToKey, "ann@example.org");
    store.setString(std::string(settings_keys::kSetting_EmailConfig_From), "owner@home.example");
    store.setBool(std::string(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    auto environment = std::make_shared<RelayEnvironment>();
    // Cleared before the composer is built, so it never sees a relay account from this
    // environment.
    environment->relay = false;
    auto* composer = new AdxProtectedEmailVC(environment);
    composer->setSubject("Protected Tessivon recording of 12 Dec 2026 (1 h 20 min)");
    composer->setBodySuffix("<p>A Tessivon recording made on 12 Dec 2026.</p><hr/>");
    composer->resize(1000, 620);
    composer->loadViewIfNeeded();
    composer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer, 60000));
    composer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(composer, 60000));
    EXPECT_EQ(composer->readOnlyText(AdxProtectedEmailVC::RowFrom)->text().toStdString(), "owner@home.example");
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "A user text message is required");

    QTextEdit* text = composer->entry(AdxProtectedEmailVC::RowUserText);
    QTest::mouseClick(text->viewport(), Qt::LeftButton);
    QTest::keyClicks(text, "Rex");
    guisupport::waitFor([&] { return composer->sendButton()->isEnabled(); }, guisupport::kPatience);
    // The focus is still in the entry, so Send was enabled by the typing itself and not by leaving
    // the field, unlike the CC check in the test above.
    EXPECT_TRUE(text->hasFocus()) << "still typing";
    EXPECT_EQ(composer->errorLabel()->text().toStdString(), "");
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    guisupport::saveScreenshot(composer, "composer-own-server-typing");
    // Taken back so that later tests in this process do not find a server marked as tested.
    store.removeObject(std::string(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully));
    delete composer;
}
