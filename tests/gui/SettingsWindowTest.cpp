// The settings screen in a real window: the owner types into a numeric field, a text field and
// a whistle field, ticks a box and closes with Done; the store holds what was typed. The
// screen is photographed in a landscape and a portrait window.

#include "gui/XvfbApplication.h"

#include "frame/SettingsKeys.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "session/ScriptedLocationProvider.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

namespace keys = settings_keys;

class Opener : public interface::ModalViewControllerDelegate {
public:
    void actionsCompletedFor(QObject*, const std::any&) override { ++completions; }
    int completions = 0;
};

struct Hosted {
    std::unique_ptr<QWidget> window;
    QPointer<settings::SettingsViewController> screen;
    std::vector<std::string> resets;
};

std::unique_ptr<Hosted> openSettings(int width, int height) {
    auto h = std::make_unique<Hosted>();
    h->window = std::make_unique<QWidget>();
    h->window->resize(width, height);
    platform::ui::Screen::followWindow(h->window.get());
    settings::SettingsViewController::Services services;
    auto* resets = &h->resets;
    services.resetReprimandManager = [resets] { resets->push_back("reprimand"); };
    services.resetRemoteMonitoringManager = [resets] { resets->push_back("remote"); };
    services.resetEmailAlertManager = [resets] { resets->push_back("e-mail"); };
    auto location = std::make_shared<session::ScriptedLocationProvider>();
    services.makeLocationProvider = [location] { return location; };
    services.hoursFromGMT = [] { return 1.0; };
    services.locale = "en_US";
    h->screen = new settings::SettingsViewController(h->window.get(), services);
    h->screen->setGeometry(0, 0, width, height);
    h->window->show();
    h->screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(h->window.get(), 5000));
    h->window->activateWindow();
    guisupport::settle(300);
    return h;
}

// Scrolls the field into view, clicks it, replaces its text by typing and presses Return.
void typeInto(settings::SettingsViewController* screen, settings::SettingsTextField* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    auto* table = screen->settingsTableView();
    table->ensureWidgetVisible(field, 10, 40);
    guisupport::settle(100);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    guisupport::settle(50);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    guisupport::settle(100);
}

} // namespace

TEST(SettingsWindow, TheOwnerEditsFieldsTicksABoxAndClosesWithDone) {
    GUI_REQUIRE_XVFB();
    platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-settings") + "/settings.sqlite");
    auto& store = platform::UserDefaults::standard();
    store.setInteger(std::string(keys::kSetting_FrequencyDogDisturbed), 400);
    auto h = openSettings(1024, 768);
    Opener opener;
    h->screen->setDelegate(&opener);
    guisupport::saveScreenshot(h->window.get(), "settings-landscape");

    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 3), "4");
    EXPECT_EQ(store.integerForKey(std::string(keys::kSetting_ReprimandNumberOfBarks)), 4);
    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 2), "twenty");
    EXPECT_NE(h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 2)->text(), "twenty");

    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionWhistle, 1), "30000");
    EXPECT_EQ(store.integerForKey("WhistleFrequency"), settings::whistleMaximumFrequency());

    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionSupportEmail, settings::kTagSupportEmail),
             " Owner@Example.org ");
    EXPECT_EQ(store.stringForKey("kSettingName_SupportEmailAddress"), "owner@example.org");

    auto* colour = h->screen->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8);
    ASSERT_NE(colour, nullptr);
    h->screen->settingsTableView()->ensureWidgetVisible(colour, 10, 40);
    guisupport::settle(100);
    QTest::mouseClick(colour, Qt::LeftButton);
    guisupport::settle(100);
    EXPECT_TRUE(store.boolForKey(std::string(keys::kSetting_colorAudioAnalysis)));

    // A value still being typed when Done is pressed is stored before the managers re-read.
    auto* quiet = h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 5);
    h->screen->settingsTableView()->ensureWidgetVisible(quiet, 10, 40);
    guisupport::settle(100);
    QTest::mouseClick(quiet, Qt::LeftButton, {}, quiet->rect().center());
    QTest::keyClick(quiet, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(quiet, "6.5");
    guisupport::saveScreenshot(h->window.get(), "settings-editing");
    QTest::mouseClick(h->screen->doneButton(), Qt::LeftButton);
    guisupport::settle(100);
    EXPECT_FLOAT_EQ(store.floatForKey(std::string(keys::kSetting_ReprimandRequiredQuietGap)), 6.5f);
    EXPECT_EQ(h->resets, (std::vector<std::string>{"reprimand", "remote", "e-mail"}));
    EXPECT_EQ(opener.completions, 1);

    // The table is drawn: the navigation bar's dark brown along the top, the rows' cream below.
    QImage shot = h->window->grab().toImage();
    EXPECT_LT(QColor(shot.pixel(5, 5)).lightness(), 80);
    EXPECT_GT(QColor(shot.pixel(shot.width() / 2, shot.height() - 5)).lightness(), 150);
}

TEST(SettingsWindow, APortraitWindowShowsTheTableWithinItsWidth) {
    GUI_REQUIRE_XVFB();
    platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-settings") + "/settings.sqlite");
    auto h = openSettings(600, 960);
    guisupport::saveScreenshot(h->window.get(), "settings-portrait");
    auto* table = h->screen->settingsTableView();
    EXPECT_LE(table->x() + table->width(), 600);
    h->screen->settingsTableView()->verticalScrollBar()->setValue(900);
    guisupport::settle(200);
    guisupport::saveScreenshot(h->window.get(), "settings-portrait-scrolled");
    auto h2 = openSettings(800, 480);
    guisupport::saveScreenshot(h2->window.get(), "settings-small-landscape");
    h2->screen->settingsTableView()->verticalScrollBar()->setValue(1400);
    guisupport::settle(200);
    guisupport::saveScreenshot(h2->window.get(), "settings-small-landscape-scrolled");
}
