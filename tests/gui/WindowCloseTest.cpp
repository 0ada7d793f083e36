// A monitoring session ended by closing the window, as an owner does: the close asks first,
// as the stop button does (Cancel keeps the session and the window), and once confirmed the
// session is finalised exactly as by that stop before the window goes: the recording with all
// its companions (".jpg", ".his", ".sob", ".arl"), the "Monitoring has ended" alert on the
// owner's mail server, and a replay that shows the session's summary and start time.
// Screenshots: close-*.png.
#include "gui/ProgramWindow.h"
#include "gui/ProcessStateGuard.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/Common.h"
#include "frame/SearchPaths.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/mail/SmtpTestPeer.h"
#include "platform/ui/NavigationController.h"
#include "remote/AdxEmailAlertManager.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AdxHistoryObject.h"
#include "session/AudioModel.h"
#include "support/OwnerMailSettings.h"
#include "support/RoutedMailEnvironment.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using guisupport::click;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::shownButtonWithText;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;
using testsupport::RoutedMailEnvironment;

namespace {

using guisupport::ProcessStateGuard;

// The names (without folder) of the files in `folder` that start with `base`.
std::vector<std::string> filesOf(const std::string& folder, const std::string& base) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(base, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr double kLiveSpeed = 8;
#else
constexpr double kLiveSpeed = 12;
#endif

} // namespace

TEST(WindowClose, ClosingTheWindowMidSessionAsksFirstThenKeepsTheWholeSessionAndMailsItsEnd) {
    GUI_REQUIRE_XVFB();
    ProcessStateGuard restore;
    testpeer::SmtpTestPeer peer(
        testpeer::SmtpTestPeer::Options::make(testpeer::SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    ASSERT_TRUE(testpeer::certificates().ok);
    RoutedMailEnvironment::setRoute(
        RoutedMailEnvironment::Route{peer.connectToFrom("mail.tessivon.test", AdxEmailAlertManager::kStartTlsPort),
                                     testpeer::certificates().caFile});

    const std::string data = testsupport::makeTempDir("window-close");
    std::string error;
    auto input = guisupport::installFileInput(app::Launcher::packagedSamplePath(), &error);
    ASSERT_TRUE(input) << error;

    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    std::string recordings, summaries, base;
    std::optional<platform::Date> modelStart;
    {
        app::WindowedProgram program(options);
        QWidget* window = guisupport::openProgramWindow(program);
        ASSERT_NE(window, nullptr);
        auto* main = program.mainViewController();
        auto* nav = program.navigationController();
        auto* app = program.appDelegate();
        ASSERT_TRUE(main && nav && app);
#if defined(__SANITIZE_ADDRESS__)
        app->startMemoryWarningChecks(0);
#endif
        recordings = app->appDirSessionRecordings();
        summaries = app->appDirSessionSummaries();
        platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", false);
        ASSERT_TRUE(testsupport::writeOwnersMailSettings("mail.tessivon.test"));

        // Title -> set-up -> START MONITORING.
        platform::Clock::setSpeed(kLiveSpeed);
        std::string notStarted;
        auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
        ASSERT_NE(monitor, nullptr) << notStarted;
        auto& model = session::AudioModel::sharedInstance();
        ASSERT_TRUE(waitFor([&] { return model.audioStartDateAndTime().has_value(); }, 30));
        modelStart = model.audioStartDateAndTime();
        // Long enough to be kept (more than 30 s).
        ASSERT_TRUE(waitFor(
            [&] { return input->framesDelivered() >= static_cast<std::int64_t>(40 * input->sampleRate()); }, 120));

        // The window manager's close: the session is not cut short, the owner is asked.
        window->close();
        guisupport::settle(200);
        EXPECT_FALSE(program.isShutDown());
        EXPECT_TRUE(window->isVisible());
        ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
        waitFor(guisupport::alertShown, kPatience);
        guisupport::saveScreenshot(window, "close-question");
        QPushButton* cancel = nullptr;
        // The question's own Cancel: the monitoring screen's bar has a button of that name too.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto& alert = monitor->finishMonitoringAlert();
                cancel = alert ? alert->buttonAtIndex(alert->cancelButtonIndex()) : nullptr;
                return cancel && cancel->isVisible();
            },
            kPatience))
            << "audio state " << monitor->audioState() << ", question " << (monitor->finishMonitoringAlert() != nullptr)
            << ", its Cancel " << (cancel != nullptr);
        click(cancel);
        guisupport::settle(300);
        EXPECT_EQ(monitor->audioState(), 1) << "Cancel keeps the session";
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(program.isShutDown());
        // The question answered has gone before the window asks again.
        waitFor([] { return interface::DLAVAlertViewController::sharedController().currentAlertView() == nullptr; },
                kPatience);

        // Asked again and confirmed: finalised as by the stop button, then the window goes.
        window->close();
        ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
        QPushButton* ok = nullptr;
        ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
        click(ok);
        ASSERT_TRUE(waitFor([&] { return program.isShutDown(); }, 180)) << "the window does not close";
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(model.audioState(), session::AudioModel::kIdle);
    }

    // Every companion file of the kept session.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings, ec))
        if (e.path().extension() == ".m4a")
            base = e.path().stem().string();
    ASSERT_FALSE(base.empty()) << "no recording kept in " << recordings;
    const auto kept = filesOf(recordings, base);
    EXPECT_TRUE(contains(kept, base + ".jpg")) << "picture";
    const auto companions = filesOf(summaries, base);
    EXPECT_TRUE(contains(companions, base + ".his")) << "history";
    EXPECT_TRUE(contains(companions, base + ".sob")) << "status";
    EXPECT_TRUE(contains(companions, base + "[000].arl")) << "analysis results";
    const auto history = platform::readStringArray(summaries + "/" + base + ".his").value_or(std::vector<std::string>{});
    ASSERT_GE(history.size(), 2u) << "the replay's summary would be empty";
    const auto first = session::AdxHistoryObject::deserialise(history.front(), 0);
    ASSERT_TRUE(first && first->startTimeStamp);
    ASSERT_TRUE(modelStart);
    EXPECT_NEAR(first->startTimeStamp->timeIntervalSince1970(), modelStart->timeIntervalSince1970(), 2.0)
        << "the replay would show a wrong start time";

    // The end of monitoring reached the owner's server.
    const std::string ended = "Tessivon - " + platform::localizedString("EMAIL_ALERT_END_MONITORING", "Tessivon");
    bool endMailed = false;
    for (const auto& mail : peer.received())
        endMailed = endMailed || mail.header("Subject") == ended;
    EXPECT_TRUE(endMailed) << peer.log();

    // Replayed in the next run: the summary graph has the session's history and its start.
    platform::Clock::setSpeed(1.0);
    {
        app::WindowedProgram program(options);
        QWidget* window = guisupport::openProgramWindow(program);
        ASSERT_NE(window, nullptr);
        auto* main = program.mainViewController();
        auto* nav = program.navigationController();
        click(main->playbackButton());
        screens::PickFileToPlayVC* list = nullptr;
        ASSERT_TRUE(waitFor(
            [&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(main))) != nullptr; }, kPatience));
        waitFor([&] { return std::ranges::find(list->availableRecordings(), base) != list->availableRecordings().end(); },
                kPatience);
        const auto& names = list->availableRecordings();
        const auto at = std::find(names.begin(), names.end(), base);
        ASSERT_NE(at, names.end()) << base << " is not listed";
        auto* cell = list->tableView()->cellForRow(static_cast<int>(at - names.begin()));
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, QPoint(5, cell->height() / 2));
        waitFor([&] { return list->doneButton()->isEnabled(); }, kPatience);
        ASSERT_TRUE(list->doneButton()->isEnabled());
        click(list->doneButton());
        MonitorAndPlaybackVC* replay = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                replay = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController());
                return replay && replay->audioState() == 3;
            },
            30))
            << "the replay starts";
        const std::string startShown = platform::localizedString("START_TIME_DISPLAY_PREFIX") + " " +
                                       frame::Common::getMediumDateAndLongTimeString(*modelStart);
        waitFor(
            [&] {
                return session::AudioModel::sharedInstance().historySummaryArrayCurrentCount() ==
                           static_cast<std::int64_t>(history.size()) &&
                       replay->views().sessionTimeLabel->text().toStdString() == startShown;
            },
            kPatience);
        guisupport::saveScreenshot(window, "close-replay");
        EXPECT_EQ(session::AudioModel::sharedInstance().historySummaryArrayCurrentCount(),
                  static_cast<std::int64_t>(history.size()));
        EXPECT_EQ(replay->views().sessionTimeLabel->text().toStdString(),
                  platform::localizedString("START_TIME_DISPLAY_PREFIX") + " " +
                      frame::Common::getMediumDateAndLongTimeString(*modelStart));
        click(replay->views().barBtnStopPlaying);
        EXPECT_TRUE(waitFor([&] { return replay->audioState() == 0; }, kPatience));
        window->close();
        waitFor([&] { return program.isShutDown(); }, kPatience);
        EXPECT_TRUE(program.isShutDown());
    }
}
