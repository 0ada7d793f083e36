// The whole road through the real window, as the owner takes it: a session started from the
// title screen on a recording that barks enough for the correction rule, the recorded
// reprimand heard on the output (a WAV file), the e-mail alert with its picture of the screen
// received by a local mail server, the stop confirmed in its alert, the kept session found in
// the recordings list and replayed from there with pause, seek and double speed.
// Screenshots: e2e-*.png.
#include "gui/ProgramWindow.h"
#include "gui/ProcessStateGuard.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/SearchPaths.h"
#include "frame/SettingsKeys.h"
#include "interface/AdxTopNavController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/mail/SmtpTestPeer.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/ui/NavigationController.h"
#include "remote/AdxEmailAlertManager.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "support/OwnerMailSettings.h"
#include "support/PictureChecks.h"
#include "support/RoutedMailEnvironment.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using screens::MonitorAndPlaybackVC;

using guisupport::dragSlider;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::resizeWindow;
using guisupport::shownButtonWithText;
using guisupport::waitFor;
using testsupport::isARealPicture;
using testsupport::RoutedMailEnvironment;

namespace {

// Makes the shared alert manager on the link before any test can make it otherwise.
class MailRoutingSetup : public ::testing::Environment {
public:
    void SetUp() override { RoutedMailEnvironment::makeAlertManagerOnIt(); }
};

const bool mailRoutingRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new MailRoutingSetup);
    return true;
}();

// ---- Window helpers ----------------------------------------------------------------------------

// `check`, asked at most twice a second (for checks that read files the program is writing).
std::function<bool()> nowAndThen(std::function<bool()> check) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    return [check = std::move(check), last] {
        const auto now = std::chrono::steady_clock::now();
        if (now - *last < std::chrono::milliseconds(500))
            return false;
        *last = now;
        return check();
    };
}

// Lets `clockSeconds` of the platform clock pass with the window live.
void passClockTime(double clockSeconds) {
    const double until = platform::Clock::mediaTime() + clockSeconds;
    waitFor([until] { return platform::Clock::mediaTime() >= until; }, 60);
}

void click(QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    QApplication::processEvents();
}

// ---- Sound and picture checks ------------------------------------------------------------------

// Seconds of the longest stretch of `path` (first channel) in which a tone of `hertz` is clearly
// heard: 50 ms frames with some level whose energy lies mostly at that frequency (Goertzel).
double longestToneSeconds(const std::string& path, double hertz) {
    auto opened = platform::media::MediaReader::open(path);
    if (!opened)
        return 0;
    auto& reader = *opened.reader;
    const int channels = reader.channels();
    const int rate = reader.sampleRate();
    const auto frame = static_cast<std::int64_t>(rate / 20);
    std::vector<float> block(static_cast<std::size_t>(frame * channels));
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hertz / rate);
    int run = 0, longest = 0;
    while (reader.read(block.data(), frame) == frame) {
        double s1 = 0, s2 = 0, energy = 0;
        for (std::int64_t i = 0; i < frame; ++i) {
            const double x = block[std::size_t(i * channels)];
            energy += x * x;
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The power at `hertz` against the frame's whole energy (a pure tone gives about 1).
        const double atTone = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2.0 / double(frame);
        const bool heard = std::sqrt(energy / double(frame)) > 0.01 && atTone > 0.6 * energy;
        run = heard ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest / 20.0;
}

// ---- Shared state put back ---------------------------------------------------------------------

using guisupport::ProcessStateGuard;

// The kept session (recording with its picture) in the folders of the run, or "".
std::string keptSessionBase(const frame::AppDelegate& app) {
    for (const std::string& folder : {app.appDirSessionRecordings(), app.appDirDocuments()}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const fs::path p = e.path();
            if (p.extension() == ".m4a" && fs::exists(fs::path(p).replace_extension(".jpg")))
                return p.stem().string();
        }
    }
    return {};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr double kLiveSpeed = 8, kReplaySpeed = 2;
#else
constexpr double kLiveSpeed = 12, kReplaySpeed = 4;
#endif
constexpr double kReprimandHertz = 600, kReprimandSeconds = 0.6;

} // namespace

TEST(EndToEnd, ASessionCorrectsAlertsByMailIsKeptAndIsReplayedFromTheRecordingsList) {
    GUI_REQUIRE_XVFB();
    (void)mailRoutingRegistered;
    ProcessStateGuard restore;

    // The owner's mail server, on this machine.
    testpeer::SmtpTestPeer peer(
        testpeer::SmtpTestPeer::Options::make(testpeer::SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    ASSERT_TRUE(testpeer::certificates().ok);
    RoutedMailEnvironment::setRoute(
        RoutedMailEnvironment::Route{peer.connectToFrom("mail.tessivon.test", AdxEmailAlertManager::kStartTlsPort),
                                     testpeer::certificates().caFile});

    // The recording plays the microphone's part; what the program plays goes into a WAV file.
    const std::string data = testsupport::makeTempDir("end-to-end");
    const std::string output = data + "/speaker.wav";
    auto made =
        platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "file:" + output);
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);

    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    auto* app = program.appDelegate();
    ASSERT_TRUE(main && nav && app);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own memory makes the program look far bigger than it is: its memory
    // guard would end the session for a restart.
    app->startMemoryWarningChecks(0);
#endif

    // The owner's settings: the recorded reprimand alone corrects; alerts go to the owner's server.
    ASSERT_TRUE(testsupport::writeToneRecording(app->appDirRecordedCommands() + "/ReprimandRecording.m4a",
                                                kReprimandHertz, kReprimandSeconds));
    {
        namespace k = settings_keys;
        auto& store = platform::UserDefaults::standard();
        auto set = [&store](std::string_view key, bool on) { store.setBool(std::string(key), on); };
        set(k::kSetting_BeforeWhistleEnabled, false);
        set(k::kSetting_BeforeTritoneWhistleEnabled, false);
        set(k::kSetting_ReprimandEnabled, true);
        set(k::kSetting_AfterWhistleEnabled, false);
        set(k::kSetting_AfterTritoneWhistleEnabled, false);
        set(k::kSetting_PraiseEnabled, false);
        ASSERT_TRUE(testsupport::writeOwnersMailSettings("mail.tessivon.test"));
    }

    // Title -> set-up -> START MONITORING.
    platform::Clock::setSpeed(kLiveSpeed);
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    EXPECT_TRUE(monitor->reportersRunning());

    // The barking meets the rule: the reprimand is heard, and the alert arrives with its picture.
    ASSERT_TRUE(waitFor(
        nowAndThen([&] { return longestToneSeconds(output, kReprimandHertz) >= kReprimandSeconds - 0.15; }), 120))
        << "no reprimand in " << output;
    guisupport::saveScreenshot(window, "e2e-live-landscape");
    resizeWindow(window, 700, 1000);
    guisupport::saveScreenshot(window, "e2e-live-portrait");
    for (const QSize shape : {QSize(812, 375), QSize(375, 812)}) {
        resizeWindow(window, shape);
        guisupport::saveScreenshot(window,
                                   "e2e-live-" + std::to_string(shape.width()) + "x" + std::to_string(shape.height()));
        // The status line's text fits beside the buttons (shrunk, or shortened at its end).
        const QLabel* line = monitor->views().feedbackField;
        EXPECT_TRUE(guisupport::showsItsTextWhole(line)) << line->text().toStdString();
    }
    resizeWindow(window, 1024, 700);

    auto alertWithPicture = [&peer]() -> std::optional<testpeer::ReceivedMail> {
        for (const auto& mail : peer.received())
            for (const auto& [name, bytes] : mail.attachments)
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
                    return mail;
        return std::nullopt;
    };
    std::optional<testpeer::ReceivedMail> mail;
    ASSERT_TRUE(waitFor(nowAndThen([&] { return (mail = alertWithPicture()).has_value(); }), 120)) << peer.log();
    EXPECT_EQ(mail->recipients, std::vector<std::string>{"owner@tessivon.test"});
    EXPECT_TRUE(mail->tls);
    guisupport::saveScreenshot(window, "e2e-live-alert-sent");
    // The mode's name beside the sensitivity slider is not cut: its labels hold a whole line.
    for (QLabel* part :
         {monitor->views().microPhoneSensitivityLabelPart1, monitor->views().microPhoneSensitivityLabelPart2})
        if (part && part->isVisible()) {
            EXPECT_GE(part->height(), part->fontMetrics().height()) << part->text().toStdString();
        }
    for (const auto& [name, bytes] : mail->attachments) {
        const QImage picture =
            QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "JPG");
        EXPECT_TRUE(isARealPicture(picture)) << name;
        // Kept beside the screenshots for a person to look at.
        picture.save(QString::fromStdString((fs::path(TESSIVON_SCREENSHOT_DIR) / "e2e-mailed-picture.png").string()));
    }

    // Long enough to be kept (the model keeps sessions of more than 30 s).
    auto input = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device);
    ASSERT_TRUE(input);
    ASSERT_TRUE(
        waitFor([&] { return input->framesDelivered() >= static_cast<std::int64_t>(40 * input->sampleRate()); }, 120));

    // Stop: the button asks first, OK finalises the session.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    click(v.monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
    waitFor(guisupport::alertShown, kPatience);
    guisupport::saveScreenshot(window, "e2e-stop-confirmation");
    click(ok);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 120)) << "the session is finalised";
    guisupport::saveScreenshot(window, "e2e-finished");

    // The session is kept with its picture.
    waitFor(nowAndThen([&] { return !keptSessionBase(*app).empty(); }), kPatience);
    const std::string base = keptSessionBase(*app);
    ASSERT_FALSE(base.empty()) << "no kept session with a picture under " << app->appDirSessionRecordings();

    // The screen's own replay button opens the same list; closing it without a choice gives the
    // screen back as it was.
    waitFor([&] { return v.replayButton->isVisible(); }, kPatience);
    ASSERT_TRUE(v.replayButton->isVisible());
    ASSERT_TRUE(waitFor([&] { return v.replayButton->isEnabled(); }, kPatience));
    click(v.replayButton);
    screens::PickFileToPlayVC* fromMonitor = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (fromMonitor = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(monitor))) != nullptr; },
        10));
    waitFor([&] { return std::ranges::find(fromMonitor->availableRecordings(), base) != fromMonitor->availableRecordings().end(); },
            kPatience);
    EXPECT_NE(std::find(fromMonitor->availableRecordings().begin(), fromMonitor->availableRecordings().end(), base),
              fromMonitor->availableRecordings().end());
    click(fromMonitor->cancelButton());
    ASSERT_TRUE(waitFor([&] { return monitor->presentedViewController() == nullptr; }, kPatience));
    waitFor([&] { return v.monitorButton->isVisible() && v.replayButton->isVisible(); }, kPatience);
    EXPECT_TRUE(v.monitorButton->isVisible());
    EXPECT_TRUE(v.replayButton->isVisible());
    EXPECT_EQ(v.replayButton->property("titleKey").toString(), QStringLiteral("REPLAY_SESSION_BUTTON_LABEL"));
    EXPECT_EQ(monitor->audioState(), 0);
    guisupport::saveScreenshot(window, "e2e-list-closed");

    // Back to the title screen, then the recordings list: choose the session and play it.
    ASSERT_TRUE(v.doneButton->isEnabled());
    click(v.doneButton);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == main; }, kPatience));
    click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(main))) != nullptr; }, kPatience));
    waitFor([&] { return std::ranges::find(list->availableRecordings(), base) != list->availableRecordings().end(); },
            kPatience);
    const auto& names = list->availableRecordings();
    const auto at = std::find(names.begin(), names.end(), base);
    ASSERT_NE(at, names.end()) << base << " is not listed";
    auto* cell = list->tableView()->cellForRow(static_cast<int>(at - names.begin()));
    ASSERT_NE(cell, nullptr);
    click(cell, QPoint(5, cell->height() / 2));
    waitFor([&] { return list->selectedFile() == base; }, kPatience);
    ASSERT_EQ(list->selectedFile(), base);
    guisupport::saveScreenshot(window, "e2e-recordings");
    resizeWindow(window, 700, 1000);
    guisupport::saveScreenshot(window, "e2e-recordings-portrait");
    resizeWindow(window, 1024, 700);
    ASSERT_TRUE(list->doneButton()->isEnabled());
    click(list->doneButton());

    MonitorAndPlaybackVC* replay = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            replay = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController());
            return replay && replay != monitor && replay->audioState() == 3;
        },
        30))
        << "the replay starts";
    platform::Clock::setSpeed(kReplaySpeed);
    std::atomic<double> position{-1};
    platform::ObserverToken positions(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(session::kAudioModelNotificationCurrentTimeChange), [&position](const platform::Notification& n) {
            if (const auto* t = n.objectAs<double>())
                position = *t;
        }));
    const auto& r = replay->views();
    const double duration = session::AudioModel::sharedInstance().audioReplayFileDuration();
    ASSERT_GT(duration, 20.0);
    // The playback rate: seconds of the recording per second of the program's clock, over a
    // stretch of the recording the program reports having played (a busy machine that holds the
    // replay back for a while takes longer, on the wall, to report it; the rate is the same).
    auto rateOver = [&position](double recordingSeconds) {
        const double p0 = position, c0 = platform::Clock::mediaTime();
        if (!waitFor([&] { return position - p0 >= recordingSeconds; }, 120))
            return 0.0;
        return (position - p0) / (platform::Clock::mediaTime() - c0);
    };

    // It plays.
    ASSERT_TRUE(waitFor([&] { return position > 1.0; }, 60)) << "the position does not move";
    guisupport::saveScreenshot(window, "e2e-replay-landscape");
    // Narrow and phone-sized windows keep the transport clear of the buttons beside it.
    for (const QSize shape : {QSize(700, 1000), QSize(812, 375), QSize(375, 812)}) {
        resizeWindow(window, shape);
        const std::string name = "e2e-replay-" + std::to_string(shape.width()) + "x" + std::to_string(shape.height());
        guisupport::saveScreenshot(window, name);
        // The recording's name is shown whole or ends in an ellipsis, never cut at its sides.
        ASSERT_NE(r.replayFilenameLabel, nullptr);
        EXPECT_EQ(r.replayFilenameLabel->toolTip().toStdString(), base);
        EXPECT_LE(r.replayFilenameLabel->fontMetrics().horizontalAdvance(r.replayFilenameLabel->text()),
                  r.replayFilenameLabel->width())
            << name;
        // Judged once the screen has taken the window's size (a busy X server may resize in steps).
        waitFor([&] { return replay->width() == window->width() && replay->height() <= window->height(); }, kPatience);
        for (QPushButton* button : {r.emailButton, r.replayButton}) {
            if (button->isVisible()) {
                EXPECT_FALSE(r.audioToolBar->geometry().intersects(button->geometry()))
                    << name << ": " << button->text().toStdString() << " at " << button->x() << "," << button->y()
                    << " " << button->width() << "x" << button->height() << ", the toolbar at " << r.audioToolBar->x()
                    << "," << r.audioToolBar->y() << " " << r.audioToolBar->width() << "x" << r.audioToolBar->height();
            }
        }
    }
    resizeWindow(window, 1024, 700);

    // Paused, it stands still.
    click(r.barBtnPause);
    waitFor([&] { return replay->audioState() == 5; }, kPatience);
    ASSERT_EQ(replay->audioState(), 5);
    EXPECT_TRUE(r.barBtnPause->isChecked());
    EXPECT_FALSE(r.barBtnPlay->isChecked());
    passClockTime(0.5);
    const double pausedAt = position;
    passClockTime(2.0);
    EXPECT_NEAR(position, pausedAt, 0.1) << "the position moves while paused";

    // The slider, dragged while paused, seeks there and leaves the replay paused.
    const int target = r.playbackPositionSlider->maximum() * 2 / 5;
    const double targetSeconds = duration * 2 / 5;
    dragSlider(r.playbackPositionSlider, target);
    waitFor([&] { return std::fabs(position - targetSeconds) <= 4.0; }, kPatience);
    passClockTime(1.0);
    EXPECT_EQ(replay->audioState(), 5);
    click(r.barBtnPlay);
    waitFor([&] { return replay->audioState() == 3; }, kPatience);
    ASSERT_EQ(replay->audioState(), 3);
    EXPECT_TRUE(r.barBtnPlay->isChecked());
    EXPECT_FALSE(r.barBtnPause->isChecked());
    ASSERT_TRUE(waitFor([&] { return std::fabs(position - pausedAt) > 1.0; }, 30));
    EXPECT_NEAR(position, targetSeconds, 4.0) << "the seek did not jump to the slider's place";

    // Double speed runs faster than normal speed.
    const double normal = rateOver(2.0);
    click(r.barBtn2xPlay);
    waitFor([&] { return r.barBtn2xPlay->isChecked(); }, kPatience);
    EXPECT_TRUE(r.barBtn2xPlay->isChecked());
    passClockTime(0.5);
    const double doubled = rateOver(4.0);
    // And the program says it plays at double speed.
    EXPECT_EQ(session::AudioModel::sharedInstance().audioPlaybackSpeed(), 2);
    ::testing::Test::RecordProperty("replayRateNormal", std::to_string(normal));
    ::testing::Test::RecordProperty("replayRateDouble", std::to_string(doubled));
    EXPECT_GT(normal, 0.5);
    EXPECT_GT(doubled, 1.4 * normal) << "normal " << normal << ", double " << doubled;

    click(r.barBtnStopPlaying);
    EXPECT_TRUE(waitFor([&] { return replay->audioState() == 0; }, kPatience));
    EXPECT_FALSE(r.barBtn2xPlay->isChecked());
    guisupport::saveScreenshot(window, "e2e-replay-finished");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
