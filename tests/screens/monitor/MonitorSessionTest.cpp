// The monitoring screen driving a session model (on a scripted engine) through a scripted sound
// card: the session starts by itself in monitor mode, stops through the confirmation and the
// ordered stop, a refused start leaves no reporter running, a refused replay returns to idle,
// fatal errors are announced once per run, and the sensitivity modes keep their own factors.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/Notifications.h"
#include "interface/DLAVAlertView.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "screens/monitor/MicrophoneSensitivityRules.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionTestSupport.h"
#include "session/model/ModelTestSupport.h"
#include "support/OffscreenApplication.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;
using namespace monitortest;
using model_test::ModelWithEngine;

namespace {

class MonitorSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureOffscreenApplication("test_screens");
        scripted = platform::audio::ScriptedAudioDevice::make();
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(scripted);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
        auto& store = platform::UserDefaults::standard();
        for (const char* k : {"orlwick.setting.BeforeWhistleEnabled", "orlwick.setting.BeforeTritoneWhistleEnabled",
                              "orlwick.setting.ReprimandEnabled", "orlwick.setting.AfterWhistleEnabled",
                              "orlwick.setting.AfterTritoneWhistleEnabled", "PreferBluetoothMonitoring"})
            store.setBool(k, false);
    }
    void TearDown() override {
        hosted.reset();
        m.model->setDelegate(nullptr);
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
        audio::RozeAudioSession::sharedInstance().setAudioSessionInactive();
        audio::Novocaine::resetSharedInstance();
    }
    MonitorAndPlaybackVC& host(int mode, std::optional<session::AdxSessionRecordingFileInfo> info = std::nullopt) {
        hosted = std::make_unique<HostedScreen>(platform::ui::Size{1024, 768}, mode, m.model.get(), std::move(info));
        return *hosted->screen;
    }
    static bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
    static std::string titleKey(QPushButton* b) { return b->property("titleKey").toString().toStdString(); }

    session_test::FolderHub hub;
    std::shared_ptr<platform::audio::ScriptedAudioDevice> scripted;
    ModelWithEngine m;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    std::unique_ptr<HostedScreen> hosted;
};

} // namespace

TEST_F(MonitorSessionTest, StartsByItselfAndStopsThroughTheConfirmation) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    const auto& v = screen.views();
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kMonitoring);
    EXPECT_TRUE(screen.reportersRunning());
    EXPECT_EQ(titleKey(v.monitorButton), "STOP_MONITORING_BUTTON_LABEL");
    EXPECT_FALSE(v.cancelButton->isEnabled());
    EXPECT_TRUE(v.emailButton->isVisible());
    EXPECT_TRUE(v.microPhoneSensitivitySlider->isVisible());
    EXPECT_EQ(m.model.get()->delegate(), &screen);
    // The store has a crash-recovery breadcrumb of the running session.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("kActivityInProgressLastState"), "Monitoring Start");

    // The stop asks first; cancelling gives the stop title back.
    screen.startRecording();
    ASSERT_TRUE(screen.finishMonitoringAlert());
    EXPECT_EQ(titleKey(v.monitorButton), "WAIT_MONITOR_END_BUTTON_LABEL");
    screen.alertViewClickedButtonAtIndex(*screen.finishMonitoringAlert(), 0);
    EXPECT_EQ(titleKey(v.monitorButton), "STOP_MONITORING_BUTTON_LABEL");
    EXPECT_EQ(screen.audioState(), 1);

    screen.startRecording();
    auto alert = screen.finishMonitoringAlert();
    ASSERT_TRUE(alert);
    screen.alertViewClickedButtonAtIndex(*alert, 1);
    alert->dismissWithClickedButtonIndex(1, false);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2 || screen.audioState() == 0; }));
    EXPECT_FALSE(screen.reportersRunning());
    // The scripted engine reports the end of monitoring as the real one does.
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
    EXPECT_TRUE(v.replayButton->isVisible());
    EXPECT_TRUE(v.cancelButton->isEnabled());
    EXPECT_FALSE(screen.feedbackLine().text().empty());
}

TEST_F(MonitorSessionTest, ARefusedStartLeavesNoReporterRunning) {
    m.engine->startSucceeds = false;
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.views().replayButton->isVisible(); }));
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_FALSE(screen.reportersRunning());
    EXPECT_EQ(titleKey(screen.views().monitorButton), "START_MONITORING_BUTTON_LABEL");
}

TEST_F(MonitorSessionTest, ARefusedReplayReturnsToIdleWithTheReasonShown) {
    m.engine->playbackFileExists = false;
    session::AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = "Missing";
    info.recordingPath = hub.appDirSessionRecordings();
    info.summaryPath = hub.appDirSessionSummaries();
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, info);
    ASSERT_TRUE(waitFor([&] { return screen.views().replayFilenameLabel != nullptr; }));
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_TRUE(screen.views().cancelButton->isEnabled());
    EXPECT_TRUE(screen.views().doneButton->isEnabled());
    EXPECT_TRUE(screen.feedbackLine().isError());
    EXPECT_TRUE(screen.views().audioToolBar->isHidden());
}

TEST_F(MonitorSessionTest, StatusMessagesAndTheStaleError) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::string status(notifications::kAudioModelNotificationStatusMessage);
    center.post(status, std::string("Memory: 80Mb"));
    EXPECT_EQ(screen.feedbackLine().text(), "Memory: 80Mb");
    center.post(status, std::string("Input changed from A to B"));
    EXPECT_FALSE(screen.feedbackLine().isError());
    center.post(status, std::string("Memory: 90Mb")); // never over another text
    EXPECT_EQ(screen.feedbackLine().text(), "Input changed from A to B");
    center.post(status, std::string("Disk nearly full"));
    EXPECT_TRUE(screen.feedbackLine().isError());
    EXPECT_EQ(screen.views().feedbackField->text(), "Disk nearly full");
    center.post(status, std::string());
    EXPECT_EQ(screen.feedbackLine().text(), "");
}

TEST_F(MonitorSessionTest, ReportsShowUnlessAnErrorShows) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    screen.infoiCloudUpdatePosted("P");
    screen.infoEmailSent("T");
    const std::string joined = screen.feedbackLine().text();
    EXPECT_NE(joined.find("; "), std::string::npos);
    screen.infoTextShowError(std::optional<std::string>("Mail server refused"));
    screen.infoEmailSent("P");
    EXPECT_EQ(screen.feedbackLine().text(), "Mail server refused");
    screen.infoTextShowError(std::optional<std::string>());
    EXPECT_EQ(screen.feedbackLine().text(), "");
}

TEST_F(MonitorSessionTest, SensitivityModesKeepTheirOwnFactorPerPort) {
    auto& store = platform::UserDefaults::standard();
    namespace ms = screens::sensitivity;
    store.setBool("kSettingName_AutoMicrophoneSensitivity", true);
    store.setBool("kSettingName_LowMicrophoneSensitivity", false);
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    const std::string port = screen.currentInputPortName();
    store.setFloat(ms::settingKey(ms::Mode::Automatic, port), 1.4f);
    store.setFloat(ms::settingKey(ms::Mode::Low, port), 0.3f);
    screen.initialiseMicrophoneSensitivity();
    EXPECT_FLOAT_EQ(static_cast<float>(screen.microphoneSensitivityFactor()), 1.4f);
    screen.showMicrophoneSensitivitySlider();
    screen.actionUnlockMicrophoneSlider();
    // To low: the low mode's own factor, not the automatic one carried over.
    screen.actionTouchMicrophoneSensitivityModeButton();
    EXPECT_EQ(screen.microphoneSensitivityMode(), ms::Mode::Low);
    EXPECT_FLOAT_EQ(static_cast<float>(screen.microphoneSensitivityFactor()), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(m.model->audioSensitivityFactor()), 0.3f);
    // A drag settles 0.3 s after its last movement and is stored under the low key only.
    screen.views().microPhoneSensitivitySlider->setValue(500);
    screen.microphoneSensitivityDidChange();
    ASSERT_TRUE(waitFor([&] { return std::fabs(store.floatForKey(ms::settingKey(ms::Mode::Low, port)) - 0.5f) < 1e-6; }));
    EXPECT_FLOAT_EQ(store.floatForKey(ms::settingKey(ms::Mode::Automatic, port)), 1.4f);
    // Hiding an unlocked control locks it.
    screen.hideMicrophoneSensitivitySlider();
    EXPECT_FALSE(screen.views().microPhoneSensitivitySlider->isEnabled());
}

TEST_F(MonitorSessionTest, AFatalErrorWhileIdleDoesNotSilenceALaterOne) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::string fatal(notifications::kAudioModelNotificationFatalErrorMessage);
    center.post(fatal, std::string("while idle"));
    EXPECT_FALSE(screen.feedbackLine().isError()); // nothing shown while idle
    hosted.reset();
    auto& live = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return live.audioState() == 1; }));
    center.post(fatal, std::string("the input failed"));
    EXPECT_TRUE(live.feedbackLine().isError());
    EXPECT_NE(live.feedbackLine().text().find("the input failed"), std::string::npos);
}
