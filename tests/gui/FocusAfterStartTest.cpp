// Starting a monitoring session from the keyboard in the real program's window, as a new owner
// does: the set-up screen's Start Monitoring pressed with Space, then Space pressed again at
// once and again as the session runs. No key may reach the problem report's button unseen: no
// report is written, and once the button that stops the session takes presses it has the focus,
// shown with a ring. Screenshot: focus-after-start.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "frame/ProblemReport.h"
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

constexpr int kRate = 16000;

std::string writeQuietRoom(const std::string& folder) {
    const std::string path = folder + "/quiet-room.wav";
    std::vector<float> samples(300 * kRate);
    std::uint64_t state = 37;
    for (float& s : samples)
        s = 0.01f * static_cast<float>(testsupport::nextWhiteNoise(state));
    auto writer = platform::audio::WavFileWriter::create(path, kRate, 1);
    if (!writer || !writer->write(samples.data(), static_cast<std::uint32_t>(samples.size())) || !writer->close())
        return {};
    return path;
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void press(QWidget* window, Qt::Key key) {
    QTest::keyClick(window->windowHandle(), key);
    QApplication::processEvents();
}

std::string describe(const QWidget* w) {
    if (!w)
        return "nothing";
    std::string text = w->metaObject()->className();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text += " \"" + b->text().toStdString() + "\"";
    return text;
}

} // namespace

TEST(FocusAfterStart, SpaceRightAfterStartWritesNoReportAndTheFocusIsOnStop) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("focus-after-start");
    const std::string recording = writeQuietRoom(data);
    ASSERT_FALSE(recording.empty());
    std::string error;
    auto input = guisupport::installFileInput(recording, &error);
    ASSERT_TRUE(input) << error;

    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav && program.appDelegate());
    guisupport::leaveTheSanitizersMemoryAlone(program);
    platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", false);
    // The owner's window has the keyboard, as on a desktop: the toolkit then hands the focus on,
    // as a control goes, to the next control of the window.
    // (An X server without a window manager may never make it active; the test goes on.)
    window->activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window, 5000);
    const std::string reports = frame::ProblemReport::folder();
    const std::set<std::string> reportsBefore = filesIn(reports);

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
    press(window, Qt::Key_Space);
    MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (monitor = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; },
                        kPatience));
    // Space again at once, as the screen comes, and again as the session runs.
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience)) << "the session starts";
    press(window, Qt::Key_Space);
    guisupport::settle();
    EXPECT_EQ(filesIn(reports), reportsBefore) << "no problem report was written";
    EXPECT_TRUE(interface::DLAVAlertViewController::sharedController().alertViews().empty()) << "nothing came up";
    EXPECT_NE(window->focusWidget(), monitor->views().reportButton);

    // Once Stop takes presses, it has the focus, and the ring shows it.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == v.monitorButton; }, kPatience))
        << "the focus is on " << describe(window->focusWidget());
    press(window, Qt::Key_Shift);
    guisupport::settleDrawn(window);
    auto* ring = platform::ui::FocusRing::instance();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->target(), v.monitorButton);
    EXPECT_TRUE(ring->ringWidget() && ring->ringWidget()->isVisible());
    guisupport::saveScreenshot(window, "focus-after-start");
    EXPECT_EQ(monitor->audioState(), 1);
    EXPECT_EQ(filesIn(reports), reportsBefore);

    // The owner's deliberate press writes a report, about the session under way.
    guisupport::click(v.reportButton);
    ASSERT_TRUE(waitFor([&] { return filesIn(reports).size() == reportsBefore.size() + 1; }, kPatience));
    std::string written;
    for (const auto& name : filesIn(reports))
        if (!reportsBefore.count(name))
            written = readText(reports + "/" + name);
    EXPECT_NE(written.find("About: the monitoring session under way"), std::string::npos) << written.substr(0, 400);
    EXPECT_EQ(written.find("previous run"), std::string::npos) << "the running session is not the previous run";
    ASSERT_TRUE(waitFor([] { return guisupport::alertShown(); }, kPatience)) << "the owner is told where it is";
    press(window, Qt::Key_Return);
    EXPECT_TRUE(waitFor([] { return interface::DLAVAlertViewController::sharedController().alertViews().empty(); },
                        kPatience));
    EXPECT_EQ(monitor->audioState(), 1);

    // Stop, answered OK with Return: the session ends.
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    guisupport::click(v.monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr && guisupport::alertShown(); },
                        kPatience));
    press(window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session is finalised";

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
