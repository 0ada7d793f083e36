// The settings screen in a real window: the owner types into a numeric field, a text field and
// a whistle field, ticks a box and closes with Done; the store holds what was typed. The
// screen is photographed in a landscape and a portrait window.

#include "gui/XvfbApplication.h"

#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/Metrics.h"
#include "interface/ModalViewControllerDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "session/ScriptedLocationProvider.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsControlNames.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace keys = settings_keys;

class Opener : public interface::ModalViewControllerDelegate {
public:
    void actionsCompletedFor(QObject*, const std::any&) override { ++completions; }
    int completions = 0;
};

struct Hosted {
    std::unique_ptr<platform::ui::ViewController> window;
    QPointer<settings::SettingsViewController> screen;
    std::vector<std::string> resets;
};

// Opens the screen as the title screen does: a form sheet of the metrics' settings frame over
// the window on a tablet-sized window, the whole window otherwise.
std::unique_ptr<Hosted> openSettings(int width, int height) {
    auto h = std::make_unique<Hosted>();
    h->window = std::make_unique<platform::ui::ViewController>();
    h->window->resize(width, height);
    platform::ui::Screen::followWindow(h->window.get());
    h->window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(h->window.get(), 60000));
    settings::SettingsViewController::Services services;
    auto* resets = &h->resets;
    services.resetReprimandManager = [resets] { resets->push_back("reprimand"); };
    services.resetRemoteMonitoringManager = [resets] { resets->push_back("remote"); };
    services.resetEmailAlertManager = [resets] { resets->push_back("e-mail"); };
    auto location = std::make_shared<session::ScriptedLocationProvider>();
    services.makeLocationProvider = [location] { return location; };
    services.hoursFromGMT = [] { return 1.0; };
    services.locale = "en_US";
    h->screen = new settings::SettingsViewController(nullptr, services);
    auto& m = interface::Metrics::sharedInstance();
    m.initDimensions({static_cast<double>(width), static_cast<double>(height)}, false, h->window.get());
    if (platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad)
        h->screen->preferredContentSize = m.stg_viewFrame.size();
    h->screen->modalPresentationStyle = m.modalPresentationStyle;
    h->window->presentViewController(h->screen, false);
    h->window->activateWindow();
    guisupport::waitFor([&h] { return h->screen->isVisible(); }, guisupport::kPatience);
    guisupport::settleDrawn(h->window.get());
    return h;
}

// Scrolls the field into view, clicks it, replaces its text by typing and presses Return.
void typeInto(settings::SettingsViewController* screen, settings::SettingsTextField* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    auto* table = screen->settingsTableView();
    table->ensureWidgetVisible(field, 10, 40);
    QApplication::processEvents();
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QApplication::processEvents();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
}

// Runs the events until `stored` holds (what was typed reaches the store).
void waitUntil(const std::function<bool()>& stored) {
    guisupport::waitFor(stored, guisupport::kPatience);
}

} // namespace

TEST(SettingsWindow, TheOwnerEditsFieldsTicksABoxAndClosesWithDone) {
    GUI_REQUIRE_XVFB();
    platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-settings") + "/settings.sqlite");
    auto& store = platform::UserDefaults::standard();
    store.setInteger(std::string(keys::kSetting_FrequencyDogDisturbed), 400);
    auto h = openSettings(1280, 800);
    Opener opener;
    h->screen->setDelegate(&opener);
    guisupport::saveScreenshot(h->window.get(), "settings-landscape");

    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 3), "4");
    waitUntil([&] { return store.integerForKey(std::string(keys::kSetting_ReprimandNumberOfBarks)) == 4; });
    EXPECT_EQ(store.integerForKey(std::string(keys::kSetting_ReprimandNumberOfBarks)), 4);
    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 2), "twenty");
    waitUntil([&] { return h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 2)->text() != "twenty"; });
    EXPECT_NE(h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 2)->text(), "twenty");

    // A number beyond a timing field's range is refused with its limit said, and the field keeps
    // the value in force.
    auto* quietGap = h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 5);
    const QString quietGapBefore = quietGap->text();
    typeInto(h->screen, quietGap, "-1");
    waitUntil(guisupport::alertShown);
    auto refusal = interface::DLAVAlertViewController::sharedController().currentAlertView();
    ASSERT_NE(refusal, nullptr);
    guisupport::saveScreenshot(h->window.get(), "settings-number-refused");
    QTest::mouseClick(refusal->buttonAtIndex(0), Qt::LeftButton);
    waitUntil([] { return !guisupport::alertShown(); });
    EXPECT_EQ(quietGap->text(), quietGapBefore);

    // A whistle frequency beyond its range takes the nearest bound, shown and stored, without an
    // alert; one within the range is stored as typed.
    auto* frequency = h->screen->fieldWithTag(settings::kSectionWhistle, 1);
    typeInto(h->screen, frequency, "30000");
    waitUntil([&] { return store.integerForKey("WhistleFrequency") == settings::whistleMaximumFrequency(); });
    EXPECT_EQ(store.integerForKey("WhistleFrequency"), settings::whistleMaximumFrequency());
    EXPECT_EQ(frequency->text().toStdString(), std::to_string(settings::whistleMaximumFrequency()));
    EXPECT_FALSE(guisupport::alertShown());
    typeInto(h->screen, frequency, "880");
    waitUntil([&] { return store.integerForKey("WhistleFrequency") == 880; });
    EXPECT_EQ(store.integerForKey("WhistleFrequency"), 880);

    typeInto(h->screen, h->screen->fieldWithTag(settings::kSectionSupportEmail, settings::kTagSupportEmail),
             " Owner@Example.org ");
    waitUntil([&] { return store.stringForKey("kSettingName_SupportEmailAddress") == "owner@example.org"; });
    EXPECT_EQ(store.stringForKey("kSettingName_SupportEmailAddress"), "owner@example.org");

    auto* colour = h->screen->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8);
    ASSERT_NE(colour, nullptr);
    h->screen->settingsTableView()->ensureWidgetVisible(colour, 10, 40);
    QApplication::processEvents();
    QTest::mouseClick(colour, Qt::LeftButton);
    waitUntil([&] { return store.boolForKey(std::string(keys::kSetting_colorAudioAnalysis)); });
    EXPECT_TRUE(store.boolForKey(std::string(keys::kSetting_colorAudioAnalysis)));

    // A value still being typed when Done is pressed is stored before the managers re-read.
    auto* quiet = h->screen->fieldWithTag(settings::kSectionCorrectionTiming, 5);
    h->screen->settingsTableView()->ensureWidgetVisible(quiet, 10, 40);
    QApplication::processEvents();
    QTest::mouseClick(quiet, Qt::LeftButton, {}, quiet->rect().center());
    QTest::keyClick(quiet, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(quiet, "6.5");
    guisupport::saveScreenshot(h->window.get(), "settings-editing");
    QTest::mouseClick(h->screen->doneButton(), Qt::LeftButton);
    waitUntil([&] { return opener.completions >= 1 && h->resets.size() >= 3; });
    EXPECT_FLOAT_EQ(store.floatForKey(std::string(keys::kSetting_ReprimandRequiredQuietGap)), 6.5f);
    EXPECT_EQ(h->resets, (std::vector<std::string>{"reprimand", "remote", "e-mail"}));
    EXPECT_EQ(opener.completions, 1);

    // The table is drawn: the navigation bar's dark brown along the top, the rows' cream below.
    QImage shot = h->window->grab().toImage();
    const QRect sheet(h->screen->mapTo(h->window.get(), QPoint(0, 0)), h->screen->size());
    EXPECT_LT(QColor(shot.pixel(sheet.left() + 5, sheet.top() + 5)).lightness(), 80);
    EXPECT_GT(QColor(shot.pixel(sheet.center().x(), sheet.bottom() - 15)).lightness(), 150);
}

// The folders of one test installation, all in one temporary folder, registered while it lives.
class FolderHub : public frame::AppDelegateHub {
public:
    explicit FolderHub(std::string folder) : folder_(std::move(folder)) { frame::AppDelegateHub::setShared(this); }
    ~FolderHub() override { frame::AppDelegateHub::setShared(nullptr); }
    std::string appDirSamples() const override { return folder_; }
    std::string appDirDocuments() const override { return folder_; }
    std::string appDirRecordedCommands() const override { return folder_; }
    std::string appDirSessionRecordings() const override { return folder_; }
    std::string appDirHiddenSessionRecordings() const override { return folder_; }
    std::string appDirSessionSummaries() const override { return folder_; }

private:
    std::string folder_;
};

// Each section scrolled to the top of the table in turn, in a landscape and a narrow portrait
// window, with both voice commands recorded (so that every sound button is there): every row
// can be brought wholly into view, every button says in words what it does, and a picture is
// kept of each new view.
TEST(SettingsWindow, EverySectionScrollsIntoViewInBothWindowShapes) {
    GUI_REQUIRE_XVFB();
    struct Shape {
        const char* name;
        int width, height;
    };
    const std::string commands = testsupport::makeTempDir("gui-settings-commands");
    for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
        std::ofstream(commands + "/" + name) << "not empty";
    FolderHub hub(commands);
    for (const Shape& shape : {Shape{"landscape", 1280, 800}, Shape{"portrait", 600, 900}}) {
        SCOPED_TRACE(shape.name);
        platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-settings") + "/settings.sqlite");
        auto h = openSettings(shape.width, shape.height);
        for (QAbstractButton* button : h->screen->findChildren<QAbstractButton*>()) {
            // Tick boxes and the padlock (a picture with its tooltip) are named otherwise.
            if (qobject_cast<interface::SCO_CheckBox*>(button) || !button->icon().isNull() ||
                !button->isVisibleTo(h->screen))
                continue;
            EXPECT_TRUE(settings::SettingsControlNames::hasWords(button->text().toStdString()))
                << button->objectName().toStdString() << " '" << button->text().toStdString() << "'";
        }
        auto* table = h->screen->settingsTableView();
        const int visible = table->viewport()->height();
        int shownUpTo = -1; // the content's lowest edge in the last picture
        for (int s = 0; s < settings::kNumberOfSections; ++s) {
            QWidget* row = table->shownCell(s);
            ASSERT_NE(row, nullptr);
            // The section from the top of its title.
            const int top = table->headerLabel(s)->y();
            table->verticalScrollBar()->setValue(top);
            QApplication::processEvents();
            const int offset = table->verticalScrollBar()->value();
            EXPECT_GE(top - offset, 0) << s;
            EXPECT_LE(row->y() + std::min(row->height(), visible) - offset, visible) << s;
            if (row->y() + row->height() > shownUpTo) {
                guisupport::saveScreenshot(h->window.get(),
                                           std::string("settings-") + shape.name + "-" + std::to_string(s));
                shownUpTo = offset + visible;
            }
        }
    }
}

// The owner's server was tested and e-mail alerts are on, but no recipient is listed: the alerts
// row says that none can go. Ticking the certificate check changes how the server is reached:
// the test mark goes, and the alerts with it, until the server is tested again.
TEST(SettingsWindow, TheTestMarkAndTheAlertsRowSayWhatIsSo) {
    GUI_REQUIRE_XVFB();
    platform::UserDefaults::setStandardPath(testsupport::makeTempDir("gui-settings") + "/settings.sqlite");
    auto& store = platform::UserDefaults::standard();
    store.setBool(std::string(keys::kSetting_MyEmailServer), false);
    store.setString(std::string(keys::kSetting_EmailConfig_Server), "mail.tessivon.test");
    store.setString(std::string(keys::kSetting_EmailConfig_Login), "owner");
    store.setString(std::string(keys::kSetting_EmailConfig_Password), "pa55");
    store.setString(std::string(keys::kSetting_EmailConfig_From), "alerts@tessivon.test");
    store.setBool(std::string(keys::kSetting_EmailConfig_IsSSLValidated), false);
    store.setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    store.setBool(std::string(keys::kSetting_EmailedAlerts), true);
    auto h = openSettings(1280, 800);
    auto* table = h->screen->settingsTableView();
    table->verticalScrollBar()->setValue(table->headerLabel(settings::kSectionUseMyEmailServer)->y());
    QApplication::processEvents();
    auto caption = [&] { return h->screen->emailedAlertsCaption()->text().toStdString(); };
    ASSERT_NE(h->screen->emailedAlertsCaption(), nullptr);
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_ENABLED_NO_RECIPIENT"));
    EXPECT_EQ(h->screen->webEmailStatusLabel()->text(), QString::fromUtf8("\u2714\uFE0F"));
    guisupport::saveScreenshot(h->window.get(), "settings-alerts-without-recipient");

    auto* certificate = h->screen->checkBoxWithTag(settings::kSectionUseMyEmailServer, 13);
    ASSERT_NE(certificate, nullptr);
    table->ensureWidgetVisible(certificate, 10, 40);
    QApplication::processEvents();
    QTest::mouseClick(certificate, Qt::LeftButton);
    waitUntil([&] { return !store.boolForKey(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully)); });
    EXPECT_TRUE(store.boolForKey(std::string(keys::kSetting_EmailConfig_IsSSLValidated)));
    EXPECT_FALSE(store.boolForKey(std::string(keys::kSetting_EmailedAlerts)));
    EXPECT_EQ(h->screen->webEmailStatusLabel()->text(), QString::fromUtf8("\u274C"));
    EXPECT_EQ(caption(), platform::localizedString("EMAILED_ALERTS_DISABLED"));
    // The new caption is shown whole, though it needs more room than the one it replaced.
    QLabel* shown = h->screen->emailedAlertsCaption();
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
    EXPECT_EQ(h->screen->checkBoxWithTag(settings::kSectionEmailAlerts, 14), nullptr); // locked
    guisupport::saveScreenshot(h->window.get(), "settings-certificate-ticked");
}
