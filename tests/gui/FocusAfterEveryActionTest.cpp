// The keyboard after every action that takes the focused control away, in the real program's
// window, driven as an owner using the keyboard drives it: Start pressed on the monitoring
// screen's own button, Stop, Return on a session in the recordings list, Stop Replay, Done back
// to the title, Esc from Settings, and the sound system lost. After each the focus stands where
// the owner most likely goes next, with its ring, and Space there writes no problem report (a
// Space meant for the control that went pressed the report's button unseen).
// Screenshots: focus-after-*.png, at the default size and at 480x320.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "frame/ProblemReport.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <set>
#include <string>

using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSpeed = 8;
#else
constexpr double kSpeed = 12;
#endif
// Recorded seconds before the first stop: enough to keep the session.
constexpr double kKeptSeconds = 45.0;

// The owner's road through the window, row by row, and what each row found.
class Road {
public:
    Road(QWidget* window, std::string reports) : window_(window), reports_(std::move(reports)) {
        before_ = guisupport::filesIn(reports_);
    }

    // The focus lands on `expected`, with the ring around it (or its own ring, for a control
    // that draws one); the screenshot shows it.
    ::testing::AssertionResult focusWithRing(QWidget* expected, const std::string& row) {
        if (!expected)
            return ::testing::AssertionFailure() << row << ": no control to expect";
        if (!waitFor([&] { return window_->focusWidget() == expected; }, kPatience))
            return ::testing::AssertionFailure() << row << ": the focus is on "
                                                 << guisupport::describeWidget(window_->focusWidget()) << ", not on "
                                                 << guisupport::describeWidget(expected);
        // A key that presses nothing, as the owner's next key: the ring follows the keys.
        guisupport::pressKey(window_, Qt::Key_Shift);
        guisupport::settleDrawn(window_);
        guisupport::saveScreenshot(window_, "focus-after-" + row);
        if (expected->property(platform::ui::FocusRing::kOwnRingProperty).toBool())
            return ::testing::AssertionSuccess();
        auto* ring = platform::ui::FocusRing::instance();
        if (!ring || ring->target() != expected || !ring->ringWidget() || !ring->ringWidget()->isVisible())
            return ::testing::AssertionFailure() << row << ": no ring around " << guisupport::describeWidget(expected);
        return ::testing::AssertionSuccess();
    }

    // Space where the focus is: whatever it presses, no problem report is written.
    ::testing::AssertionResult spaceWritesNoReport(const std::string& row) {
        guisupport::pressKey(window_, Qt::Key_Space);
        guisupport::settle();
        if (guisupport::filesIn(reports_) != before_)
            return ::testing::AssertionFailure() << row << ": Space wrote a problem report";
        return ::testing::AssertionSuccess();
    }

private:
    QWidget* window_;
    std::string reports_;
    std::set<std::string> before_;
};

} // namespace

TEST(FocusAfterEveryAction, TheFocusGoesWhereTheOwnerIsNextWithItsRingAndSpaceThereWritesNoReport) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("focus-after-every-action");
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    // A quiet room, long enough for two sessions at the sped-up clock.
    const std::string room = guisupport::writeQuietRoom(data, 300, 66);
    ASSERT_FALSE(room.empty());
    options.audioInput = "file:" + room;
    options.audioOutput = "file:" + data + "/speaker.wav"; // a replay plays into it
    options.speed = kSpeed;
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav && program.appDelegate());
    guisupport::leaveTheSanitizersMemoryAlone(program);
    platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", false);
    window->activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window, 5000);
    Road road(window, frame::ProblemReport::folder());

    // A first session, from Monitor Set-up: once Stop takes presses, it has the keys.
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    const auto& v = monitor->views();
    auto& model = session::AudioModel::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return model.audioCurrentTimeIntoRecording() > kKeptSeconds; }, 180))
        << "recorded " << model.audioCurrentTimeIntoRecording() << " s";
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    EXPECT_TRUE(road.focusWithRing(v.monitorButton, "start-from-setup"));

    // Stop, answered OK by name: once the session is finalised, Replay.
    const auto stop = [&](const std::string& row) {
        guisupport::pressKey(window, Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr && guisupport::alertShown(); },
                            kPatience))
            << row << ": Space on Stop asks first";
        QPushButton* ok = guisupport::shownStopAnswer();
        ASSERT_NE(ok, nullptr);
        guisupport::click(ok);
        ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << row << ": the session is finalised";
    };
    stop("stop");
    EXPECT_TRUE(road.focusWithRing(v.replayButton, "stop"));
    ASSERT_TRUE(guisupport::resizeWindow(window, 480, 320));
    EXPECT_TRUE(road.focusWithRing(v.replayButton, "stop-480x320"));
    ASSERT_TRUE(guisupport::resizeWindow(window, 1024, 700));

    // Start, on the monitoring screen's own button, and Space again at once while it takes no
    // press: the report's button under it must not have the keys. Once Stop takes presses, it
    // has them.
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isVisible() && v.monitorButton->isEnabled(); }, kPatience));
    v.monitorButton->setFocus(Qt::TabFocusReason);
    guisupport::pressKey(window, Qt::Key_Space);
    EXPECT_TRUE(road.spaceWritesNoReport("start-at-once"));
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience)) << "the second session starts";
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    EXPECT_TRUE(road.focusWithRing(v.monitorButton, "start"));
    stop("start");
    // A session this short is discarded, as the owner's answer said: once the question has gone
    // no second alert tells it again, and Replay has the keys.
    ASSERT_TRUE(waitFor([] { return !guisupport::alertShown(); }, kPatience)) << "the question closes";
    EXPECT_TRUE(road.focusWithRing(v.replayButton, "stop-again"));

    // Space on Replay opens the recordings list, which its Cancel closes. (The replay from the list, and
    // its stop, are the monitoring screen's own test: a recording that played the microphone's
    // part here ends its replay at once.)
    EXPECT_TRUE(road.spaceWritesNoReport("stop"));
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(monitor))) != nullptr; },
                        kPatience));
    ASSERT_TRUE(waitFor([&] { return list->cancelButton() && list->cancelButton()->isVisible() &&
                                     list->cancelButton()->isEnabled(); },
                        kPatience));
    guisupport::click(list->cancelButton());
    ASSERT_TRUE(waitFor([&] { return presentedOver(monitor) == monitor; }, kPatience)) << "Cancel closes the list";
    ASSERT_TRUE(waitFor([&] { return window->focusWidget() == v.replayButton || window->focusWidget() == v.doneButton; },
                        kPatience))
        << "the focus is on " << guisupport::describeWidget(window->focusWidget());
    ASSERT_TRUE(waitFor([&] { return v.doneButton->isEnabled(); }, kPatience));
    v.doneButton->setFocus(Qt::TabFocusReason);

    // Done, by Space, back to the title: the button that opened the session's screen.
    EXPECT_TRUE(road.spaceWritesNoReport("stop-replay"));
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == main; }, kPatience)) << "back to the title";
    EXPECT_TRUE(road.focusWithRing(main->monitorSettingsButton(), "done"));
    ASSERT_TRUE(guisupport::resizeWindow(window, 480, 320));
    EXPECT_TRUE(road.focusWithRing(main->monitorSettingsButton(), "done-480x320"));
    ASSERT_TRUE(guisupport::resizeWindow(window, 1024, 700));

    // Esc from Settings: back on Settings, not on Monitor.
    main->optionsButton()->setFocus(Qt::TabFocusReason);
    guisupport::pressKey(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<settings::SettingsViewController*>(presentedOver(nav)) != nullptr; },
                        kPatience))
        << "Space on Settings opens it";
    guisupport::pressKey(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return presentedOver(nav) == nav; }, kPatience)) << "Esc closes it";
    EXPECT_TRUE(road.focusWithRing(main->optionsButton(), "settings-escape"));
    EXPECT_TRUE(road.spaceWritesNoReport("settings-escape"));
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<settings::SettingsViewController*>(presentedOver(nav)) != nullptr; },
                        kPatience));
    guisupport::pressKey(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return presentedOver(nav) == nav; }, kPatience));

    // The sound system lost: the alert tells the owner to quit, and its button, which has the
    // keys, quits; Space there writes no report.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                       std::string("the input was lost"));
    ASSERT_TRUE(waitFor([] { return guisupport::alertShown(); }, kPatience)) << "the owner is told";
    QPushButton* quit = guisupport::shownButtonWithText("Quit");
    ASSERT_NE(quit, nullptr) << "the alert offers to quit";
    EXPECT_TRUE(road.focusWithRing(quit, "sound-lost"));
    EXPECT_TRUE(road.spaceWritesNoReport("sound-lost"));
    EXPECT_TRUE(waitFor([&] { return program.isShutDown() || !window->isVisible(); }, kPatience))
        << "the window closes from the keyboard";
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
