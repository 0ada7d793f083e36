// A recording read faster than real time as the window's microphone: the owner's time on the
// screens before the press passes at the wall's pace, so the session is dated, named and shown
// at the moment of the press, never in the future; and once that session is over the program's
// time is the wall's again, so the next session of the run is dated at its own press.
// Screenshot: sped-up-start-*.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/Common.h"
#include "platform/Clock.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;
using guisupport::click;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSpeed = 4;
#else
constexpr double kSpeed = 8;
#endif

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A session's name as its recording is named: the start to the millisecond, which sorts as
// the moments do.
std::string nameAt(double secondsSince1970) {
    return frame::Common::getDateString(platform::Date::fromSecondsSince1970(secondsSince1970),
                                        "yyyyMMdd'-'HHmmss.SSS");
}

std::string stampOf(const std::string& path) {
    return fs::path(path).filename().string().substr(0, nameAt(0).size());
}

// The sample recording read sped up in a window, on a fresh data folder.
app::LaunchOptions spedUpOptions(const std::string& folder) {
    app::LaunchOptions options;
    options.dataDir = testsupport::makeTempDir(folder) + "/home";
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    options.audioOutput = "none";
    options.speed = kSpeed;
    return options;
}

} // namespace

TEST(SpedUpSessionStart, TheSessionIsDatedNamedAndShownAtThePressNotInTheFuture) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const app::LaunchOptions options = spedUpOptions("sped-up-start");

    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav);
    guisupport::leaveTheSanitizersMemoryAlone(program);

    // The owner reads the title screen for a moment. A busy machine only makes the moment
    // longer, and a clock that ran ahead on the screens further ahead.
    QTest::qWait(1500);
    EXPECT_NEAR(platform::Clock::now(), wallNow(), 0.5) << "the screens' time is the wall's";

    double pressed = 0;
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted, [&] { pressed = wallNow(); });
    ASSERT_NE(monitor, nullptr) << notStarted;
    const double running = wallNow();
    auto& model = session::AudioModel::sharedInstance();
    const auto recording = model.audioMonitoringSessionFilePath();
    ASSERT_TRUE(recording);
    // Named at the press: not before it, not after the session was seen running.
    EXPECT_GE(stampOf(*recording), nameAt(pressed - 0.001)) << *recording;
    EXPECT_LE(stampOf(*recording), nameAt(running)) << *recording;

    // Dated by its first block, which the recording's time line puts at the press too: the
    // recording has only just begun to drive the clock.
    ASSERT_TRUE(waitFor([&] { return model.audioStartDateAndTime().has_value(); }, kPatience));
    const double started = model.audioStartDateAndTime()->timeIntervalSince1970();
    EXPECT_GE(started, pressed - 0.001);
    EXPECT_LE(started, running + 1.0);
    const std::string shown = monitor->views().sessionTimeLabel->text().toStdString();
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sped-up-start-running");

    // The 72 s sample plays in seconds; the kept files carry the start and were written after it.
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session goes on after the recording";
    ASSERT_TRUE(waitFor([&] { return !model.audioMonitoringSessionFilePath(); }, kPatience));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sped-up-start-ended");
    const std::string recordings = program.appDelegate()->appDirSessionRecordings();
    std::string kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings, ec))
        if (e.path().extension() == ".m4a")
            kept = e.path().string();
    ASSERT_FALSE(kept.empty()) << "no recording kept in " << recordings;
    EXPECT_EQ(stampOf(kept), stampOf(*recording));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    const double written = static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
    EXPECT_LE(stampOf(kept), nameAt(written)) << "a file named after a moment it was written before";
    // The start shown is one of the seconds between the press and the session seen running.
    bool shownAtThePress = false;
    for (double t = std::floor(pressed) - 1.0; t <= running + 1.0; t += 1.0)
        shownAtThePress = shownAtThePress ||
                          shown.find(frame::Common::getMediumDateAndLongTimeString(
                              platform::Date::fromSecondsSince1970(t))) != std::string::npos;
    EXPECT_TRUE(shownAtThePress) << shown;

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

// After a sped-up session the program's clock stayed ahead of the wall by what the recording had
// gained on it (about 63 s for the 72 s sample at 8 times): the next session of the run would
// have been dated in the future.
TEST(SpedUpSessionStart, AfterASpedUpSessionTheNextIsDatedAtItsPressToo) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const app::LaunchOptions options = spedUpOptions("sped-up-next");

    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav);
    guisupport::leaveTheSanitizersMemoryAlone(program);
    auto& model = session::AudioModel::sharedInstance();

    // A session from Monitor Set-up's start button: the wall's moments of the press and of the
    // session seen running.
    auto startASession = [&](double& pressed, double& running) -> MonitorAndPlaybackVC* {
        click(main->monitorSettingsButton());
        screens::MonitorSetupVC* setup = nullptr;
        if (!waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; },
                     kPatience))
            return nullptr;
        waitFor([&] { return setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible(); },
                kPatience);
        pressed = wallNow();
        click(setup->startMonitoringButton());
        MonitorAndPlaybackVC* monitor = nullptr;
        if (!waitFor([&] {
                monitor = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController());
                return monitor && monitor->audioState() == 1;
            }, kPatience))
            return nullptr;
        running = wallNow();
        return monitor;
    };

    double pressed = 0, running = 0;
    MonitorAndPlaybackVC* monitor = startASession(pressed, running);
    ASSERT_NE(monitor, nullptr) << "the first session starts";
    // The whole sample plays, far faster than the wall: the session ends by itself.
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0 && !model.audioMonitoringSessionFilePath(); }, 180))
        << "the first session ends";
    // The session's last steps come after its files are written: its end is waited for, not
    // assumed.
    EXPECT_TRUE(waitFor([] { return std::fabs(platform::Clock::now() - wallNow()) < 1.0; }, kPatience))
        << "the program's time is " << platform::Clock::now() - wallNow() << " s off the wall's once the session is over";

    // The same run goes on with a new recording in the microphone's place, from the monitoring
    // screen the first session left open, as its owner would.
    std::string error;
    ASSERT_TRUE(guisupport::installFileInput(app::Launcher::packagedSamplePath(), &error)) << error;
    ASSERT_EQ(nav->topViewController(), monitor);
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isVisible() && v.monitorButton->isEnabled(); }, kPatience));
    pressed = wallNow();
    click(v.monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience)) << "the second session starts";
    running = wallNow();
    const auto recording = model.audioMonitoringSessionFilePath();
    ASSERT_TRUE(recording);
    EXPECT_GE(stampOf(*recording), nameAt(pressed - 0.001)) << *recording;
    EXPECT_LE(stampOf(*recording), nameAt(running)) << *recording << ": named in the future";
    ASSERT_TRUE(waitFor([&] { return model.audioStartDateAndTime().has_value(); }, kPatience));
    const double started = model.audioStartDateAndTime()->timeIntervalSince1970();
    EXPECT_GE(started, pressed - 0.001);
    EXPECT_LE(started, running + 1.0) << "dated " << started - running << " s after the session was seen running";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sped-up-start-next-running");

    // Ended without a question, as a signal ends it.
    program.shutdown();
    waitFor([&] { return !model.audioMonitoringSessionFilePath(); }, kPatience);
}
