// The relay composer in a real window: the six rows, a refused address marked red, and the
// form's message beside the disabled Send button.

#include "gui/XvfbApplication.h"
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

struct RelayEnvironment : EmailAlertEnvironment {
    bool isBackground() const override { return false; }
    bool isInternetReachable() const override { return true; }
    std::string deviceName() const override { return "study"; }
    std::string generateUUIDStringFromString(const std::string&) const override { return {}; }
    std::variant<EmailRelayAccount, std::string> relayAccount() const override {
        return EmailRelayAccount{"relay.tessivon.test", "protected@relay.tessivon.test", "x"};
    }
};

} // namespace

TEST(ComposerScreen, FormWithAMarkedAddress) {
    GUI_REQUIRE_XVFB();
    auto& store = platform::UserDefaults::standard();
    store.removeObject(AdxProtectedEmailRules::kCCKey);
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
    guisupport::waitFor([&] { return composer->sendButton()->isEnabled(); }, guisupport::kPatience);
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    guisupport::saveScreenshot(composer, "composer-ready");

    QTextEdit* cc = composer->entry(AdxProtectedEmailVC::RowCC);
    QTest::mouseClick(cc->viewport(), Qt::LeftButton);
    QTest::keyClicks(cc, "carl@example,org");
    QTest::mouseClick(composer->entry(AdxProtectedEmailVC::RowUserText)->viewport(), Qt::LeftButton);
    guisupport::waitFor(
        [&] {
            return composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowCC) && !composer->sendButton()->isEnabled();
        },
        guisupport::kPatience);
    EXPECT_TRUE(composer->isEntryMarkedInvalid(AdxProtectedEmailVC::RowCC));
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    const std::string path = guisupport::saveScreenshot(composer, "composer-invalid-cc");
    const QImage shot(QString::fromStdString(path));
    const QPoint inside = cc->mapTo(composer, QPoint(cc->width() - 10, cc->height() / 2));
    const QColor c = shot.pixelColor(inside);
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 80);
    delete composer;
}
