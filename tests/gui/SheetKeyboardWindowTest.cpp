// The settings sheet and the recordings list of the real program, driven by the keyboard alone
// once they are open: the keys go to the window, which hands them to what has the focus. Tab
// reaches Done in Settings, which Space presses; in the list, Tab reaches the list, Down chooses
// a session and Return replays it. Screenshots: sheet-keyboard-*.png (the focused tick box, the
// focused Done, the focused row of the list).

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "interface/SCO_CheckBox.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/PropertyList.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/title/MainViewController.h"
#include "session/AdxHistoryObject.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using guisupport::click;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;

namespace {

// A key as the keyboard gives it: to the window, which hands it to what has the focus.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

// Tab until `target` has the window's focus (at most two rounds of the sheet's controls).
bool tabTo(QWidget* window, const QWidget* target, int most = 300) {
    for (int i = 0; i < most && window->focusWidget() != target; ++i)
        press(window, Qt::Key_Tab);
    return window->focusWidget() == target;
}

} // namespace

TEST(SheetKeyboardWindow, TabReachesDoneInSettingsAndASessionIsReplayedFromTheListByKeys) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("sheet-keyboard");
    // The sample plays the microphone's part; what a replay plays goes into a WAV file.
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
    guisupport::leaveTheSanitizersMemoryAlone(program);
    // A session of half a minute to replay: its recording and its history.
    const std::string session = "20240101-120000.000 (0-30)";
    ASSERT_TRUE(testsupport::writeToneRecording(program.appDelegate()->appDirSessionRecordings() + "/" + session + ".m4a",
                                                440, 30));
    {
        session::AdxHistoryObject history;
        history.interval = 30;
        ASSERT_TRUE(platform::writeStringArray(program.appDelegate()->appDirSessionSummaries() + "/" + session + ".his",
                                               {history.serialise()}));
    }
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, static_cast<int>(kPatience * 1000));

    // Settings: Tab walks to the colour box, then round to Done; Space presses Done.
    click(main->optionsButton());
    settings::SettingsViewController* sheet = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (sheet = dynamic_cast<settings::SettingsViewController*>(presentedOver(nav))) != nullptr; },
        kPatience));
    waitFor([&] { return sheet->isVisible() && sheet->doneButton() && sheet->doneButton()->isVisible(); }, kPatience);
    guisupport::settleDrawn(window);
    auto* colour = sheet->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8);
    ASSERT_NE(colour, nullptr);
    ASSERT_TRUE(tabTo(window, colour)) << "Tab never reached the colour box";
    EXPECT_TRUE(colour->showsFocus());
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sheet-keyboard-focused-tick-box");
    ASSERT_TRUE(tabTo(window, sheet->doneButton())) << "Tab never reached Done";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sheet-keyboard-focused-done");
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return presentedOver(nav) != sheet && nav->topViewController() == main; }, kPatience))
        << "Space on Done did not close Settings";

    // The recordings list: Tab to the list, Down chooses the first session, Return replays it.
    click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(main))) != nullptr; }, kPatience));
    waitFor([&] { return list->isVisible() && list->tableView()->rowCount() > 0; }, kPatience);
    ASSERT_GT(list->tableView()->rowCount(), 0) << "the session is listed";
    guisupport::settleDrawn(window);
    ASSERT_TRUE(tabTo(window, list->tableView(), 20)) << "Tab never reached the list";
    press(window, Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return list->selectedFile().has_value() && list->doneButton()->isEnabled(); }, kPatience));
    const std::string chosen = *list->selectedFile();
    EXPECT_TRUE(list->tableView()->cellForRow(0)->hasFocusMark());
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sheet-keyboard-focused-row");
    press(window, Qt::Key_Return);

    screens::MonitorAndPlaybackVC* replay = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            replay = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController());
            return replay && replay->audioState() == 3;
        },
        kPatience))
        << "the replay of " << chosen << " did not start";
    ASSERT_TRUE(replay->recordingInfo().has_value());
    EXPECT_EQ(replay->recordingInfo()->baseFilenameSansExt, chosen);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sheet-keyboard-replay");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
