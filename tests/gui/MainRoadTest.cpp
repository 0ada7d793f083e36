// The owner's main road through the real window: from the title screen to the set-up screen,
// "START MONITORING" to the monitoring screen, a session watched live, the stop confirmed in
// its alert, the session finalised, and back to the title screen. The packaged sample plays the
// microphone's part. Screenshots: road-*.png.
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "interface/AdxTopNavController.h"
#include "interface/Metrics.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupRules.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <gtest/gtest.h>

using guisupport::kPatience;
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
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_NE(main, nullptr);

    // Monitor set-up: the microphone (the sample) is listed; its start button starts a session.
    QTest::mouseClick(main->monitorSettingsButton(), Qt::LeftButton);
    screens::MonitorSetupVC* setup = nullptr;
    ASSERT_TRUE(waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; }, kPatience));
    waitFor([&] { return setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible(); }, kPatience);
    guisupport::saveScreenshot(window, "road-setup");
    ASSERT_NE(setup->startMonitoringButton(), nullptr);
    ASSERT_TRUE(setup->startMonitoringButton()->isVisible());
    QTest::mouseClick(setup->startMonitoringButton(), Qt::LeftButton);

    screens::MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (monitor = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; }, kPatience));
    EXPECT_EQ(main->monitoringScreen(), monitor);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, 30)) << "the session starts";
    EXPECT_EQ(session::AudioModel::sharedInstance().audioState(), session::AudioModel::kMonitoring);
    // A few seconds of the sample through the live graph (the screenshot waits until it is drawn).
    auto input = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device);
    ASSERT_TRUE(input);
    waitFor([&] { return input->framesDelivered() >= static_cast<std::int64_t>(4 * input->sampleRate()); }, kPatience);
    guisupport::saveScreenshot(window, "road-monitoring");

    // Stop: the button asks first; OK finalises the session and the screen returns to idle.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    QTest::mouseClick(v.monitorButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 90)) << "the session is finalised";
    EXPECT_EQ(session::AudioModel::sharedInstance().audioState(), session::AudioModel::kIdle);
    guisupport::saveScreenshot(window, "road-finished");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}

namespace {

// The columns of `widget` that can be seen across `top`: its left and right edges cut by every
// widget between them, in `top`'s coordinates (a part scrolled out of sight keeps its columns).
std::pair<int, int> visibleColumnsIn(const QWidget* widget, const QWidget* top) {
    int left = widget->mapTo(top, QPoint(0, 0)).x();
    int right = left + widget->width();
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        const int x = w == top ? 0 : w->mapTo(top, QPoint(0, 0)).x();
        left = std::max(left, x);
        right = std::min(right, x + w->width());
        if (w == top)
            break;
    }
    return {left, right};
}

} // namespace

// The set-up screen presented over the title screen as a sheet: every section, and the start
// button, lies wholly across the sheet, uncut by the scrolling content, and each section is as
// wide as the set-up layout computed for the sheet's size says.
TEST(MainRoad, SetupSheetOverTheTitleScreenShowsEverySectionWhole) {
    GUI_REQUIRE_XVFB();
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::LaunchOptions options;
    options.dataDir = testsupport::makeTempDir("main-road-setup");
    app::WindowedProgram program(options);
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    // A correction sound is on, so the speaker section is shown too.
    platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", true);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_NE(main, nullptr);

    struct Shape {
        int width, height;
        const char* name;
    };
    for (const Shape& shape : {Shape{1024, 700, "road-setup-landscape"}, Shape{1280, 800, "road-setup-wide"},
                               Shape{600, 960, "road-setup-portrait"}}) {
        SCOPED_TRACE(shape.name);
        guisupport::resizeWindow(window, shape.width, shape.height);
        QTest::mouseClick(main->monitorSettingsButton(), Qt::LeftButton);
        screens::MonitorSetupVC* setup = nullptr;
        ASSERT_TRUE(waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; }, kPatience));
        // Laid out for the sheet's size: the content as wide as the scrolling area shows it.
        waitFor([&] { return setup->contentView() && setup->contentView()->width() == setup->scrollView()->viewport()->width(); },
                kPatience);
        guisupport::settleDrawn(setup);
        guisupport::saveScreenshot(window, shape.name);

        interface::Metrics expected;
        expected.initDimensions({static_cast<double>(setup->width()), static_cast<double>(setup->height())}, false,
                                nullptr);
        const double leftX = expected.msp_microphoneBorderedFrame.x;
        auto widthFor = [&](const platform::ui::Rect& frame) {
            return screens::MonitorSetupRules::sectionWidth(frame.width, leftX, setup->width(), setup->height());
        };
        struct Part {
            const char* name;
            QWidget* widget;
            double width; // 0: as wide as its text makes it
        };
        const Part parts[] = {
            {"microphone", setup->microphoneSection(), widthFor(expected.msp_microphoneBorderedFrame)},
            {"storage", setup->storageSection(), widthFor(expected.msp_diskSpaceBorderedFrame)},
            {"speaker", setup->outputSection(), widthFor(expected.msp_speakerBorderedFrame)},
            {"battery", setup->batterySection(), widthFor(expected.msp_batteryLifeBorderedFrame)},
            {"start button", setup->startMonitoringButton(), 0},
        };
        const QWidget* content = setup->contentView();
        ASSERT_NE(content, nullptr);
        for (const Part& part : parts) {
            SCOPED_TRACE(part.name);
            ASSERT_NE(part.widget, nullptr);
            EXPECT_TRUE(part.widget->isVisible());
            if (part.width > 0) {
                EXPECT_NEAR(part.widget->width(), part.width, 1.0) << "frames are rounded to whole pixels";
            }
            // Whole inside the scrolling content, which is as wide as the sheet shows it.
            EXPECT_TRUE(content->rect().contains(part.widget->geometry()))
                << "content " << content->width() << " wide; part at x " << part.widget->x() << ", "
                << part.widget->width() << " wide";
            // Across the sheet nothing of it is cut (what lies below the sheet's bottom scrolls).
            const QRect placed(part.widget->mapTo(setup, QPoint(0, 0)), part.widget->size());
            EXPECT_GE(placed.left(), 0);
            EXPECT_LE(placed.right(), setup->rect().right());
            const auto [left, right] = visibleColumnsIn(part.widget, setup);
            EXPECT_EQ(left, placed.left());
            EXPECT_EQ(right - left, placed.width());
        }
        EXPECT_EQ(content->width(), setup->scrollView()->viewport()->width());

        QTest::mouseClick(setup->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav)) == nullptr; }, kPatience));
    }
    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
