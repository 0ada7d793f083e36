// Starting a monitoring session from the keyboard in the real program's window, as a new owner
// does: the set-up screen's Start Monitoring pressed with Space, then Space pressed again at
// once and again as the session runs. No key may reach the problem report's button unseen: no
// report is written, and once the button that stops the session takes presses it has the focus,
// shown with a ring. Screenshot: focus-after-start.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "frame/ProblemReport.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/UserDefaults.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {




std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}



} // namespace

TEST(FocusAfterStart, SpaceRightAfterStartWritesNoReportAndTheFocusIsOnStop) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("focus-after-start", 300, 37));
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;
    // The owner's window has the keyboard, as on a desktop: the toolkit then hands the focus on,
    // as a control goes, to the next control of the window.
    // (An X server without a window manager may never make it active; the test goes on.)
    window->activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window, 5000);
    const std::string reports = frame::ProblemReport::folder();
    const std::set<std::string> reportsBefore = guisupport::filesIn(reports);

    // Title -> set-up; its Start Monitoring pressed with Space.
    guisupport::click(main->monitorSettingsButton());
    screens::MonitorSetupVC* setup = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(guisupport::topScreen(program))) != nullptr; },
        kPatience));
    ASSERT_TRUE(waitFor([&] { return setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible() &&
                                     setup->startMonitoringButton()->isEnabled(); },
                        kPatience));
    setup->startMonitoringButton()->setFocus(Qt::TabFocusReason);
    guisupport::pressKey(window, Qt::Key_Space);
    MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (monitor = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; },
                        kPatience));
    // Space again at once, as the screen comes, and again as the session runs.
    guisupport::pressKey(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience)) << "the session starts";
    guisupport::pressKey(window, Qt::Key_Space);
    guisupport::settle();
    EXPECT_EQ(guisupport::filesIn(reports), reportsBefore) << "no problem report was written";
    EXPECT_TRUE(interface::DLAVAlertViewController::sharedController().alertViews().empty()) << "nothing came up";
    EXPECT_NE(window->focusWidget(), monitor->views().reportButton);

    // Once Stop takes presses, it has the focus, and the ring shows it.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == v.monitorButton; }, kPatience))
        << "the focus is on " << guisupport::describeWidget(window->focusWidget());
    guisupport::pressKey(window, Qt::Key_Shift);
    guisupport::settleDrawn(window);
    auto* ring = platform::ui::FocusRing::instance();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->target(), v.monitorButton);
    EXPECT_TRUE(ring->ringWidget() && ring->ringWidget()->isVisible());
    guisupport::saveScreenshot(window, "focus-after-start");
    EXPECT_EQ(monitor->audioState(), 1);
    EXPECT_EQ(guisupport::filesIn(reports), reportsBefore);

    // The owner's deliberate press writes a report, about the session under way.
    guisupport::click(v.reportButton);
    ASSERT_TRUE(waitFor([&] { return guisupport::filesIn(reports).size() == reportsBefore.size() + 1; }, kPatience));
    std::string written;
    for (const auto& name : guisupport::filesIn(reports))
        if (!reportsBefore.count(name))
            written = readText(reports + "/" + name);
    EXPECT_NE(written.find("About: the monitoring session under way"), std::string::npos) << written.substr(0, 400);
    EXPECT_EQ(written.find("previous run"), std::string::npos) << "the running session is not the previous run";
    ASSERT_TRUE(waitFor([] { return guisupport::alertShown(); }, kPatience)) << "the owner is told where it is";
    guisupport::pressKey(window, Qt::Key_Return);
    EXPECT_TRUE(waitFor([] { return interface::DLAVAlertViewController::sharedController().alertViews().empty(); },
                        kPatience));
    EXPECT_EQ(monitor->audioState(), 1);

    // Stop, answered OK from the keyboard: the session ends. While stopping would discard the
    // session, OK is pressed by name (Tab to it, then Return).
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    guisupport::click(v.monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr && guisupport::alertShown(); },
                        kPatience));
    if (auto question = monitor->finishMonitoringAlert(); question && question->destroys())
        guisupport::pressKey(window, Qt::Key_Tab);
    guisupport::pressKey(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session is finalised";

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
