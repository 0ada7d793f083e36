// A monitoring session in the real program while its window changes size, as an owner drags it:
// narrowed to the smallest window the program accepts and widened again mid-session, the stop
// button still asks first, Cancel keeps the session, and OK keeps the recording; a session
// started in the smallest window and stopped in a wide one likewise. In the smallest window
// every control of the monitoring screen is inside the window and is clicked where it is shown.
// Screenshots: stop-at-every-size-*.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "interface/DLAVAlertView.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

constexpr QSize kWide(1024, 700);
// Smaller than the program accepts: the window stops at its minimum.
constexpr QSize kTooSmall(320, 320);

#if defined(__SANITIZE_ADDRESS__)
constexpr double kLiveSpeed = 8;
#else
constexpr double kLiveSpeed = 12;
#endif


// The shown controls of `screen` that are not wholly inside `window`.
std::vector<std::string> controlsOutside(QWidget* window, QWidget* screen) {
    std::vector<std::string> outside;
    std::vector<QWidget*> controls;
    for (auto* b : screen->findChildren<QAbstractButton*>())
        controls.push_back(b);
    for (auto* s : screen->findChildren<QSlider*>())
        controls.push_back(s);
    for (QWidget* w : controls) {
        if (!w->isVisible())
            continue;
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(inWindow))
            outside.push_back((w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString()) +
                              " \"" + (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text().toStdString() : "") +
                              "\" at (" + std::to_string(inWindow.x()) + ", " + std::to_string(inWindow.y()) + ") " +
                              std::to_string(inWindow.width()) + "x" + std::to_string(inWindow.height()));
    }
    return outside;
}

// A click where the window shows `w`: it reaches `w` only when nothing else is shown there.
::testing::AssertionResult clickWhereShown(QWidget* window, QWidget* w) {
    const QPoint centre = w->mapTo(window, w->rect().center());
    if (!window->rect().contains(centre))
        return ::testing::AssertionFailure() << "its centre is outside the window";
    // What an answered question leaves over the window (its dimmed backdrop) fades out first.
    QWidget* under = nullptr;
    if (!waitFor([&] { return (under = window->childAt(centre)) == w || w->isAncestorOf(under); }, kPatience))
        return ::testing::AssertionFailure() << "something else is shown there";
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->mapFrom(window, centre));
    QApplication::processEvents();
    return ::testing::AssertionSuccess();
}

// The recordings kept so far (a kept recording carries its duration in its name).
std::vector<std::string> keptRecordings(const std::string& folder) {
    std::vector<std::string> kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".m4a" && e.path().filename().string().find(" (") != std::string::npos)
            kept.push_back(e.path().filename().string());
    return kept;
}

} // namespace

TEST(MonitorWindowSize, StopAtEverySizeAsksFirstAndKeepsTheSession) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("stop-at-every-size", 600, 11, kWide));
    const auto& input = room.input;
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;
    const std::string recordings = program.appDelegate()->appDirSessionRecordings();
    const std::string saved = platform::localizedString("MONITORING_FINISH_ALERT_QUESTION");

    // Title -> set-up -> START MONITORING, in a wide window.
    platform::Clock::setSpeed(kLiveSpeed);
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    const auto& v = monitor->views();
    const auto framesAt = [&](double seconds) { return static_cast<std::int64_t>(seconds * input->sampleRate()); };
    ASSERT_TRUE(waitFor([&] { return input->framesDelivered() >= framesAt(35); }, 120)) << "long enough to keep";

    // The press, where the window shows the button, asks first: the question says the session
    // will be saved.
    const auto askToStop = [&](const char* where) -> std::shared_ptr<interface::DLAVAlertView> {
        SCOPED_TRACE(where);
        EXPECT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
        // A question answered before fades out over the window; on a busy machine that takes a
        // while, and until it has gone it is what a click there reaches.
        EXPECT_TRUE(waitFor([] { return !guisupport::alertShown(); }, kPatience)) << "an answered question stays";
        EXPECT_TRUE(clickWhereShown(window, v.monitorButton));
        EXPECT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience))
            << "no question after pressing \"" << v.monitorButton->text().toStdString() << "\"";
        waitFor(guisupport::alertShown, kPatience);
        auto alert = monitor->finishMonitoringAlert();
        if (alert) {
            EXPECT_EQ(alert->message().value_or(""), saved);
        }
        return alert;
    };
    const auto answer = [&](const std::shared_ptr<interface::DLAVAlertView>& alert, int index) {
        QPushButton* button = nullptr;
        ASSERT_TRUE(waitFor([&] { return (button = alert->buttonAtIndex(index)) && button->isVisible(); }, kPatience));
        guisupport::click(button);
    };

    // Narrowed mid-session, as far as the window goes: the stop asks; Cancel keeps the session.
    guisupport::resizeWindow(window, kTooSmall);
    EXPECT_EQ(window->size(), QSize(480, 320)) << "the smallest window the program accepts";
    EXPECT_EQ(controlsOutside(window, monitor), std::vector<std::string>{});
    guisupport::saveScreenshot(window, "stop-at-every-size-narrowed");
    auto alert = askToStop("narrowed");
    ASSERT_TRUE(alert);
    guisupport::saveScreenshot(window, "stop-at-every-size-narrowed-question");
    answer(alert, alert->cancelButtonIndex());
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() == nullptr; }, kPatience));
    EXPECT_EQ(monitor->audioState(), 1) << "Cancel keeps the session";

    // Widened again: the stop asks, and OK keeps the recording.
    guisupport::resizeWindow(window, kWide);
    guisupport::saveScreenshot(window, "stop-at-every-size-widened");
    alert = askToStop("widened");
    ASSERT_TRUE(alert);
    answer(alert, 1);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session is finalised";
    EXPECT_EQ(keptRecordings(recordings).size(), 1u);

    // A session started in the smallest window and stopped in a wide one.
    guisupport::resizeWindow(window, kTooSmall);
    EXPECT_EQ(controlsOutside(window, monitor), std::vector<std::string>{});
    guisupport::saveScreenshot(window, "stop-at-every-size-idle-narrow");
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isVisible() && v.monitorButton->isEnabled(); }, kPatience));
    ASSERT_TRUE(clickWhereShown(window, v.monitorButton));
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience)) << "the second session starts";
    const std::int64_t secondStart = input->framesDelivered();
    ASSERT_TRUE(waitFor([&] { return input->framesDelivered() >= secondStart + framesAt(35); }, 120));
    EXPECT_EQ(controlsOutside(window, monitor), std::vector<std::string>{});
    guisupport::saveScreenshot(window, "stop-at-every-size-started-narrow");
    guisupport::resizeWindow(window, kWide);
    guisupport::saveScreenshot(window, "stop-at-every-size-started-narrow-widened");
    alert = askToStop("started narrow, widened");
    ASSERT_TRUE(alert);
    answer(alert, 1);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the second session is finalised";
    EXPECT_EQ(keptRecordings(recordings).size(), 2u);

    platform::Clock::setSpeed(1.0);
    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
