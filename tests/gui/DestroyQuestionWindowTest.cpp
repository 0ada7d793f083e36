// Settings of the real program, by the keyboard alone once open, before it loses something the
// owner made: Tab to the recorded reprimand's Delete and Space ask first, with Cancel ringed;
// Return keeps the reprimand; asked again, Tab to "Delete Reprimand" and Space delete it, and the
// keyboard goes on with its ring. Return on a focused tick box of the sheet ticks it, as Space
// does. Screenshots: destroy-question-asked.png (Cancel ringed), destroy-question-named.png (the
// destructive button ringed), destroy-question-after.png.

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/SCO_CheckBox.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"
#include "screens/title/MainViewController.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using guisupport::click;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;
using Command = settings::SettingsViewController::Command;

namespace {

// A key as the keyboard gives it: to the window, which hands it to what has the focus.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

bool tabTo(QWidget* window, const QWidget* target, int most = 300) {
    for (int i = 0; i < most && window->focusWidget() != target; ++i)
        press(window, Qt::Key_Tab);
    return window->focusWidget() == target;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(DestroyQuestionWindow, AsksBeforeDestroyingTheReprimandAndOnlyItsNamedButtonDeletesIt) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("destroy-question");
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(),
                                                          "file:" + data + "/speaker.wav");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav);
    // The owner's reprimand, recorded earlier.
    const std::string reprimand = program.appDelegate()->appDirRecordedCommands() + "/" +
                                  settings::SettingsViewController::commandFileName(Command::Reprimand);
    const std::string recorded = "the owner's reprimand, recorded earlier";
    std::ofstream(reprimand, std::ios::binary) << recorded;
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_ReprimandEnabled), true);
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, static_cast<int>(kPatience * 1000));

    click(main->optionsButton());
    settings::SettingsViewController* sheet = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (sheet = dynamic_cast<settings::SettingsViewController*>(presentedOver(nav))) != nullptr; },
        kPatience));
    waitFor([&] { return sheet->isVisible() && sheet->doneButton() && sheet->doneButton()->isVisible(); }, kPatience);
    guisupport::settleDrawn(window);

    // Return on a focused tick box ticks it, as Space does.
    const std::string colourKey(settings_keys::kSetting_colorAudioAnalysis);
    auto* colour = sheet->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8);
    ASSERT_NE(colour, nullptr);
    ASSERT_TRUE(tabTo(window, colour)) << "Tab never reached the colour box";
    const bool colourBefore = platform::UserDefaults::standard().boolForKey(colourKey);
    press(window, Qt::Key_Return);
    EXPECT_EQ(platform::UserDefaults::standard().boolForKey(colourKey), !colourBefore) << "Return left the box as it was";

    // Delete, reached by Tab and pressed by Space, asks; Cancel has the ring; Return keeps.
    ASSERT_NE(sheet->trashButton(Command::Reprimand), nullptr);
    ASSERT_TRUE(tabTo(window, sheet->trashButton(Command::Reprimand))) << "Tab never reached Delete";
    press(window, Qt::Key_Space);
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    std::shared_ptr<interface::DLAVAlertView> question;
    ASSERT_TRUE(waitFor([&] { return (question = sheet->destroyQuestion()) && question->isVisible(); }, kPatience))
        << "Delete did not ask";
    EXPECT_EQ(question->titleLabel()->text().toStdString(), "Delete the Reprimand?");
    const int destructive = question->indexOfButtonWithTitle("Delete Reprimand");
    ASSERT_GE(destructive, 0);
    EXPECT_EQ(window->focusWidget(), question->buttonAtIndex(question->cancelButtonIndex()));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "destroy-question-asked");
    press(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return alerts.currentAlertView() != question && !question->isDismissing(); }, kPatience));
    EXPECT_EQ(contentsOf(reprimand), recorded) << "Return deleted the reprimand";
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == sheet->trashButton(Command::Reprimand); }, kPatience))
        << "the keyboard did not come back to Delete";

    // Asked again: Tab to the button that says what it does, then Space.
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return (question = sheet->destroyQuestion()) && question->isVisible(); }, kPatience));
    ASSERT_TRUE(tabTo(window, question->buttonAtIndex(destructive), 4));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "destroy-question-named");
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(reprimand); }, kPatience)) << "the reprimand is still there";
    EXPECT_TRUE(waitFor([&] { return sheet->trashButton(Command::Reprimand) == nullptr; }, kPatience));
    // The keyboard goes on, with its ring, to a control that deletes and records nothing.
    ASSERT_TRUE(waitFor([&] { return window->focusWidget() == sheet->doneButton(); }, kPatience))
        << "the focus is on " << guisupport::describeWidget(window->focusWidget());
    auto* ring = platform::ui::FocusRing::instance();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(waitFor([&] { return ring->target() == sheet->doneButton(); }, kPatience));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "destroy-question-after");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
