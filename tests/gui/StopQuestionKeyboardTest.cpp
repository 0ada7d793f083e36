// The stop question of a monitoring session in the real program, answered from the keyboard
// as an owner would: the keys go to the window, which hands them to what has the focus. Tab and
// Shift+Tab stay among the question's buttons and show the focused one; keys and clicks aimed at
// the controls behind it (the problem report, the padlock) do nothing while it is up; Esc
// answers Cancel and the session goes on; Return answers the default (Cancel while stopping
// would discard the session, OK otherwise) and OK pressed by name ends the session.
// Screenshots: stop-question-keyboard-*.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/ProblemReport.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {





// The question's button that has the focus: its index, or -1 when the focus is elsewhere.
int focusedButton(const interface::DLAVAlertView& question, QWidget* window) {
    QWidget* focus = window->focusWidget();
    for (int i = 0; i < question.numberOfButtons(); ++i)
        if (question.buttonAtIndex(i) == focus)
            return i;
    return -1;
}

} // namespace

TEST(StopQuestionKeyboard, KeyboardAnswersTheStopQuestionAndNothingBehindReacts) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("stop-question-keyboard", 300, 29));
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;

    // Title -> set-up -> START MONITORING.
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.microPhoneSensitivitySlider->isVisible(); }, kPatience));

    // What a key or click behind the question would change: a problem report written, the
    // padlock's state.
    const std::string reports = frame::ProblemReport::folder();
    const std::set<std::string> reportsBefore = guisupport::filesIn(reports);
    const bool lockShown = v.microphoneSensitivityLockButton->isVisible();
    const bool unlockShown = v.microphoneSensitivityUnLockButton->isVisible();
    QPushButton* padlock = lockShown ? v.microphoneSensitivityLockButton : v.microphoneSensitivityUnLockButton;
    ASSERT_TRUE(padlock->isVisible());

    const auto askToStop = [&]() -> std::shared_ptr<interface::DLAVAlertView> {
        EXPECT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
        guisupport::click(v.monitorButton);
        EXPECT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
        auto question = monitor->finishMonitoringAlert();
        if (question) {
            EXPECT_TRUE(waitFor([&] { return question->isVisible(); }, kPatience));
        }
        guisupport::settleDrawn(window);
        return question;
    };

    auto question = askToStop();
    ASSERT_TRUE(question);
    // The focus starts on the default: OK, or Cancel when stopping now discards the session.
    const int first = question->destroys() ? 0 : 1;
    EXPECT_EQ(focusedButton(*question, window), first);
    guisupport::saveScreenshot(window, "stop-question-keyboard-default");

    // Tab and Shift+Tab go round the question's two buttons, never to the screen behind.
    guisupport::pressKey(window, Qt::Key_Tab);
    EXPECT_EQ(focusedButton(*question, window), 1 - first) << "Tab moves to the other button";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "stop-question-keyboard-after-tab");
    for (int i = 0; i < 5; ++i) {
        guisupport::pressKey(window, Qt::Key_Tab);
        EXPECT_NE(focusedButton(*question, window), -1) << "after Tab " << i + 2;
    }
    for (int i = 0; i < 3; ++i) {
        guisupport::pressKey(window, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_NE(focusedButton(*question, window), -1) << "after Shift+Tab " << i + 1;
    }
    // Keys and clicks aimed at the controls behind reach none of them.
    QTest::keyClick(v.reportButton, Qt::Key_Space);
    QTest::keyClick(padlock, Qt::Key_Space);
    QTest::mouseClick(v.reportButton, Qt::LeftButton);
    QTest::mouseClick(padlock, Qt::LeftButton);
    guisupport::settle();
    EXPECT_EQ(interface::DLAVAlertViewController::sharedController().currentAlertView(), question)
        << "nothing else came up";
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(monitor->audioState(), 1);

    // Esc answers Cancel: the session goes on, and nothing behind has reacted.
    guisupport::pressKey(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() == nullptr; }, kPatience)) << "Esc answered";
    ASSERT_TRUE(waitFor([] { return interface::DLAVAlertViewController::sharedController().alertViews().empty(); },
                        kPatience));
    guisupport::settle();
    EXPECT_EQ(monitor->audioState(), 1) << "Cancel keeps the session";
    EXPECT_EQ(guisupport::filesIn(reports), reportsBefore) << "no problem report was written";
    EXPECT_EQ(v.microphoneSensitivityLockButton->isVisible(), lockShown);
    EXPECT_EQ(v.microphoneSensitivityUnLockButton->isVisible(), unlockShown);

    // Return answers the default. A session still too short to keep goes on (stopping would
    // discard it); then OK, pressed by name, ends it.
    question = askToStop();
    ASSERT_TRUE(question);
    if (question->destroys()) {
        guisupport::pressKey(window, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() == nullptr; }, kPatience));
        ASSERT_TRUE(waitFor([] { return interface::DLAVAlertViewController::sharedController().alertViews().empty(); },
                            kPatience));
        EXPECT_EQ(monitor->audioState(), 1) << "Return alone kept the session";
        question = askToStop();
        ASSERT_TRUE(question);
        guisupport::pressKey(window, Qt::Key_Tab);
        EXPECT_EQ(focusedButton(*question, window), 1) << "Tab moves to OK";
    }
    guisupport::pressKey(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() != 1; }, kPatience)) << "Return answered OK";
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session is finalised";
    EXPECT_EQ(guisupport::filesIn(reports), reportsBefore);

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
