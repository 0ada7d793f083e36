// The owner's main road through the real window: from the title screen to the set-up screen,
// "START MONITORING" to the monitoring screen, a session watched live, the stop confirmed in
// its alert, the session finalised, and back to the title screen. The packaged sample plays the
// microphone's part. Screenshots: road-*.png.
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "interface/AdxTopNavController.h"
#include "platform/Dispatch.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using guisupport::presentedOver;
using guisupport::shownButtonWithText;
using guisupport::waitFor;

TEST(MainRoad, ASessionStartedFromTheTitleScreenIsWatchedStoppedAndFinalised) {
    GUI_REQUIRE_XVFB();
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::LaunchOptions options;
    options.dataDir = testsupport::makeTempDir("main-road");
    app::WindowedProgram program(options);
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    window->resize(1024, 700);
    guisupport::settle(300);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_NE(main, nullptr);

    // Monitor set-up: the microphone (the sample) is listed; its start button starts a session.
    QTest::mouseClick(main->monitorSettingsButton(), Qt::LeftButton);
    screens::MonitorSetupVC* setup = nullptr;
    ASSERT_TRUE(waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; }, 10));
    guisupport::settle(500);
    guisupport::saveScreenshot(window, "road-setup");
    ASSERT_NE(setup->startMonitoringButton(), nullptr);
    ASSERT_TRUE(setup->startMonitoringButton()->isVisible());
    QTest::mouseClick(setup->startMonitoringButton(), Qt::LeftButton);

    screens::MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (monitor = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; }, 10));
    EXPECT_EQ(main->monitoringScreen(), monitor);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, 30)) << "the session starts";
    EXPECT_EQ(session::AudioModel::sharedInstance().audioState(), session::AudioModel::kMonitoring);
    // A few seconds of the sample through the live graph.
    guisupport::settle(4000);
    guisupport::saveScreenshot(window, "road-monitoring");

    // Stop: the button asks first; OK finalises the session and the screen returns to idle.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, 10));
    QTest::mouseClick(v.monitorButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, 5));
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = shownButtonWithText("OK")) != nullptr; }, 5));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 90)) << "the session is finalised";
    EXPECT_EQ(session::AudioModel::sharedInstance().audioState(), session::AudioModel::kIdle);
    guisupport::settle(400);
    guisupport::saveScreenshot(window, "road-finished");

    window->close();
    guisupport::settle(300);
    EXPECT_TRUE(program.isShutDown());
}
