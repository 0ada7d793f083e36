// The monitoring screen driving a session model (on a scripted engine) through a scripted sound
// card: the session starts by itself in monitor mode, stops through the confirmation and the
// ordered stop, a refused start leaves no reporter running, a refused replay returns to idle,
// fatal errors are announced once per run, and the sensitivity modes keep their own factors.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/PropertyList.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxHistoryObject.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MicrophoneSensitivityRules.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/AdxLocationMonitoringObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionTestSupport.h"
#include "session/model/ModelTestSupport.h"
#include "support/DueWork.h"
#include "support/OffscreenApplication.h"

#include "MonitorSessionFixture.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;
using namespace monitortest;
using model_test::ModelWithEngine;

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
    EXPECT_FALSE(screen.intervalMarkers().empty()); // time marks under the summary from the start
    // The summary graph has the capacity the model set for this session, as the markers do.
    EXPECT_EQ(v.glViewSummary->historyArrayCapacity(), m.model->historySummaryArrayCurrentCapacity());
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

// A window changes size at any moment of a session. Across the boundary between a tablet's
// layout and a phone's, both ways, the session's start stays shown in the label that serves
// the layout, and a press of Stop brings the question each time; Cancel goes on, OK stops.
TEST_F(MonitorSessionTest, ResizedAcrossTheLayoutsMidSessionStopStillAsks) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    const auto& v = screen.views();
    ASSERT_NE(v.sessionTimeLabel, v.summaryLabel) << "the test starts in a tablet's layout";
    const QString start = v.sessionTimeLabel->text();
    const QString summaryTitle = v.summaryLabel->text();
    ASSERT_FALSE(start.isEmpty());
    ASSERT_NE(start, summaryTitle);
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    struct Step {
        platform::ui::Size size;
        bool pad;
        int answer; // 0 Cancel, 1 OK
    };
    const Step steps[] = {{{812, 375}, false, 0}, {{1024, 768}, true, 0}, {{480, 320}, false, 0}, {{1024, 768}, true, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(step.size.width)) + "x" +
                     std::to_string(static_cast<int>(step.size.height)));
        hosted->host.resize(static_cast<int>(step.size.width), static_cast<int>(step.size.height));
        screen.resize(hosted->host.size());
        settleGraphs(screen);
        EXPECT_EQ(v.sessionTimeLabel == v.summaryLabel, !step.pad);
        EXPECT_EQ(v.sessionTimeLabel->text(), start);
        EXPECT_TRUE(v.sessionTimeLabel->isVisibleTo(&screen));
        if (step.pad) {
            EXPECT_EQ(v.summaryLabel->text(), summaryTitle);
        }

        ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }));
        QTest::mouseClick(v.monitorButton, Qt::LeftButton);
        const auto question = screen.finishMonitoringAlert();
        ASSERT_NE(question, nullptr) << "Stop did not ask";
        EXPECT_TRUE(alerts.contains(question.get()));
        ASSERT_TRUE(waitFor([&] { return question->isVisible(); }));
        QTest::mouseClick(question->buttonAtIndex(step.answer), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !alerts.contains(question.get()); }));
        if (step.answer == 0) {
            EXPECT_EQ(screen.audioState(), 1);
            EXPECT_EQ(screen.finishMonitoringAlert(), nullptr);
        }
    }
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
}

// Stopping a session still too short to keep discards it: the question's keyboard starts on
// Cancel and Return alone answers Cancel, so the session goes on; OK is pressed only by name.
TEST_F(MonitorSessionTest, DestructiveQuestionDefaultsToCancelWhenStoppingDiscardsTheSession) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    ASSERT_FALSE(m.model->wouldKeepSessionStoppedNow()) << "a session just begun is too short to keep";
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        screen.startRecording();
        const auto question = screen.finishMonitoringAlert();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(waitFor([&] { return question->isVisible(); }));
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        question->keyPressed(&press);
        ASSERT_TRUE(waitFor([&] { return !alerts.contains(question.get()); }));
        EXPECT_EQ(screen.audioState(), 1) << "the session goes on";
        EXPECT_EQ(screen.finishMonitoringAlert(), nullptr);
    }
    // OK, pressed by name, stops it.
    screen.startRecording();
    const auto question = screen.finishMonitoringAlert();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(waitFor([&] { return question->isVisible(); }));
    QTest::mouseClick(question->buttonAtIndex(1), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2 || screen.audioState() == 0; }));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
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

namespace {

// Whether the line draws any of its text in red, as the owner sees it.
bool drawsRed(QLabel* line) {
    const QImage image = line->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    return false;
}

} // namespace

// A microphone that went is an error on the line, in red; its return is told in the line's
// normal colour and ends that error.
TEST_F(MonitorSessionTest, AMicrophoneBackIsToldInTheNormalColour) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::string status(notifications::kAudioModelNotificationStatusMessage);
    QLabel* line = screen.views().feedbackField;
    ASSERT_NE(line, nullptr);

    const std::string gone = "Microphone 'OtherMic' is gone: silence is recorded until it is back";
    center.post(status, gone);
    EXPECT_TRUE(screen.feedbackLine().isError());
    EXPECT_TRUE(drawsRed(line)) << line->text().toStdString();

    const std::string back = "Microphone 'OtherMic' is back";
    center.post(status, back);
    EXPECT_FALSE(screen.feedbackLine().isError());
    EXPECT_EQ(screen.feedbackLine().text(), back);
    EXPECT_EQ(line->text().toStdString(), back);
    EXPECT_FALSE(drawsRed(line)) << line->text().toStdString();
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

namespace {

// The application delegate as the monitoring screen reaches it at the end of a session, on the
// test's folders.
class FolderDelegate : public frame::AppDelegate {
public:
    explicit FolderDelegate(const session_test::FolderHub& hub) : hub_(hub) { setShared(this); }
    std::string appDirSamples() const override { return hub_.appDirSamples(); }
    std::string appDirDocuments() const override { return hub_.appDirDocuments(); }
    std::string appDirRecordedCommands() const override { return hub_.appDirRecordedCommands(); }
    std::string appDirSessionRecordings() const override { return hub_.appDirSessionRecordings(); }
    std::string appDirHiddenSessionRecordings() const override { return hub_.appDirHiddenSessionRecordings(); }
    std::string appDirSessionSummaries() const override { return hub_.appDirSessionSummaries(); }

private:
    const session_test::FolderHub& hub_;
};

class RecordedAlerts : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override {
        std::lock_guard lock(m_);
        shown_.push_back(std::move(request));
    }
    std::vector<frame::AlertRequest> shown() const {
        std::lock_guard lock(m_);
        return shown_;
    }

private:
    mutable std::mutex m_;
    std::vector<frame::AlertRequest> shown_;
};

} // namespace

// An input failure ends the session in order and, at its end, asks the owner to restart, also
// when a red error was already showing (the end's message only joins or replaces the error).
TEST_F(MonitorSessionTest, AKeptInputFailureAsksForARestartWhileARedErrorShows) {
    auto alerts = std::make_shared<RecordedAlerts>();
    frame::AlertService::install(alerts);
    // Put back, however the test ends: the logging alerts and the test's folders as the hub.
    struct Restore {
        session_test::FolderHub& hub;
        std::unique_ptr<FolderDelegate> delegate = std::make_unique<FolderDelegate>(hub);
        ~Restore() {
            frame::AlertService::install(nullptr);
            delegate.reset();
            frame::AppDelegateHub::setShared(&hub);
        }
    } restore{hub};
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    screen.infoTextShowError(std::optional<std::string>("Mail server refused"));
    ASSERT_TRUE(screen.feedbackLine().isError());

    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage), std::string("the input was lost"));
    ASSERT_EQ(screen.audioState(), 2);
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
    EXPECT_TRUE(screen.feedbackLine().isError()) << screen.feedbackLine().text();

    std::optional<frame::AlertRequest> restart;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& a : alerts->shown())
                if (a.tag == frame::AppDelegate::kFatalInteruptionAlertTag)
                    restart = a;
            return restart.has_value();
        },
        10.0))
        << "the owner is not asked to restart";
    EXPECT_NE(restart->message.find("the input was lost"), std::string::npos) << restart->message;

}

TEST_F(MonitorSessionTest, MemoryOverloadEndsTheSessionForARestart) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kDelegateNotificationMaxMemoryExceeded),
                                                       static_cast<std::int64_t>(160));
    // The model is asked to save the session and restart: it is finalising now.
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kFinalising);
}

TEST_F(MonitorSessionTest, StopWaitsForAPlayingCorrectionAtMostFiveSeconds) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    platform::Clock::setManual(true);
    reprimands.setState(session::AdxReprimandManager::kReprimandPlaying);
    screen.finaliseRecording(std::nullopt);
    // Retried every second while the reprimand plays ...
    for (int second = 1; second <= 4; ++second) {
        platform::Clock::advance(1.0);
        testsupport::runDue();
        EXPECT_EQ(screen.audioState(), 1) << second;
    }
    // ... and after five seconds the stop goes on regardless.
    for (int i = 0; i < 3 && screen.audioState() == 1; ++i) {
        platform::Clock::advance(1.0);
        testsupport::runDue();
    }
    EXPECT_EQ(screen.audioState(), 2);
    platform::Clock::reset();
    reprimands.setState(session::AdxReprimandManager::kIdle);
}

TEST_F(MonitorSessionTest, CaptureWithoutAMailProgramStillOffersACopy) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    std::string attachment;
    screen.setMailComposer([&](const std::string&, const std::string&, const std::string& path) {
        attachment = path;
        return false; // no mail program
    });
    screen.captureAndEmail();
    ASSERT_TRUE(waitFor([&] { return !attachment.empty(); }, 30.0));
    EXPECT_FALSE(screen.capturedWindowImage().isNull());
    EXPECT_TRUE(screen.feedbackLine().isError()); // the owner is told mail is unavailable
    // Answering Yes to "keep a copy?" saves the PNG into Documents under the time's name.
    auto question = interface::DLAVAlertView::create("t", "m", nullptr, std::string("No"), {"Yes"});
    question->setTag(MonitorAndPlaybackVC::kTagCaptureQuestion);
    std::atomic<int> writtenOnMain{0}, writtenElsewhere{0};
    platform::setBeforeActHook([&](const std::string& what) {
        if (what == "screen capture")
            ++(platform::dispatch::isMainThread() ? writtenOnMain : writtenElsewhere);
    });
    screen.alertViewClickedButtonAtIndex(*question, 1);
    // Saved by a worker: the window goes on meanwhile, with no wait for the disk.
    const auto pngs = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(hub.appDirDocuments()))
            n += e.path().extension() == ".png" &&
                 e.path().filename().string().size() == std::string("yyyyMMdd-HHmmss.SSS.png").size();
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return pngs() == 1; }, 30.0));
    platform::setBeforeActHook({});
    EXPECT_EQ(writtenOnMain.load(), 0);
    EXPECT_EQ(writtenElsewhere.load(), 1);
    screen.alertViewClickedButtonAtIndex(*question, 0);
    EXPECT_TRUE(screen.capturedWindowImage().isNull());
}

TEST_F(MonitorSessionTest, LocationUpdatesSizeTheCircleOnTheGraphTheyAreShownOn) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    session::AdxLocationMonitoringObject update;
    update.maxDistanceMoved = 55;
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kLocationMonitoringUpdate), update);
    const auto& v = screen.views();
    ASSERT_TRUE(v.locationMonitoringIndicatorView);
    EXPECT_TRUE(v.locationMonitoringIndicatorView->isVisible());
    EXPECT_EQ(v.locationDistanceMovedLabel->text(), "55m");
    EXPECT_GT(v.locationMonitoringDistanceMovedImageView->width(), v.glViewMonitor->height() / 6);
}


TEST_F(MonitorSessionTest, ReplayTransportPauseSeekAndDoubleSpeed) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    const auto& v = screen.views();
    EXPECT_TRUE(v.audioToolBar->isVisible());
    EXPECT_TRUE(v.playbackPositionSlider->isVisible());
    ASSERT_TRUE(v.replayFilenameLabel);
    EXPECT_EQ(v.replayFilenameLabel->text(), "R");
    EXPECT_FALSE(screen.intervalMarkers().empty());
    hosted->save("monitor-replay-padLandscape");

    screen.actionPause();
    EXPECT_EQ(screen.audioState(), 5);
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kPaused);
    screen.actionPlay();
    EXPECT_EQ(screen.audioState(), 3);
    screen.doubleSpeedPlayback();
    EXPECT_EQ(m.model->audioPlaybackSpeed(), 2);
    EXPECT_TRUE(v.barBtn2xPlay->isChecked());

    // Two drags in quick succession seek once, to the last place, and playing resumes.
    v.playbackPositionSlider->setValue(v.playbackPositionSlider->maximum() / 4);
    screen.audioSliderPlaybackPositionDidChange();
    EXPECT_EQ(screen.audioState(), 5);
    v.playbackPositionSlider->setValue(v.playbackPositionSlider->maximum() / 2);
    screen.audioSliderPlaybackPositionDidChange();
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }, 60.0));
    EXPECT_NEAR(m.engine->playbackTime.load(), 320.0, 2.0);

    // Time notifications move the position indicator along the summary graph.
    platform::NotificationCenter::defaultCenter().post(std::string(session::kAudioModelNotificationCurrentTimeChange), 160.0);
    const QRect summary = screen.views().glViewSummary->geometry();
    EXPECT_NEAR(v.playBackPositionIndicator->x(), summary.x() + summary.width() / 4.0, 1.0);

    screen.actionStopPlaying();
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_EQ(m.model->audioPlaybackSpeed(), 1);
    EXPECT_FALSE(v.barBtn2xPlay->isChecked());
    EXPECT_TRUE(v.cancelButton->isEnabled());
    EXPECT_EQ(screen.feedbackLine().text(), "The replay has ended.");
}

// A session cut off before its history was written replays from its own start (the time in its
// recording's name), and says what it lacks where its summary graph would be; the summary of a
// whole session shows no such words.
TEST_F(MonitorSessionTest, ACutOffSessionReplaysFromItsOwnStartAndSaysWhatItLacks) {
    const std::string cut = "20240103-093015.250";
    session_test::touch(hub.appDirSessionRecordings(), cut + ".m4a");
    session::AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = cut;
    info.recordingPath = hub.appDirSessionRecordings();
    info.summaryPath = hub.appDirSessionSummaries();
    info.isUnfinalised = true;
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, info);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    const auto& v = screen.views();
    ASSERT_TRUE(v.summaryLacksLabel);
    EXPECT_TRUE(v.summaryLacksLabel->isVisibleTo(&screen));
    EXPECT_NE(v.summaryLacksLabel->text().toStdString().find("it was cut off before its history was written"),
              std::string::npos);
    EXPECT_TRUE(v.glViewSummary->geometry().contains(v.summaryLacksLabel->geometry()));
    // Its own start: 3 January 2024, 9:30:15, never the moment of the replay.
    const std::string shown = v.sessionTimeLabel->text().toStdString();
    EXPECT_NE(shown.find("2024"), std::string::npos) << shown;
    EXPECT_NE(shown.find("9:30:15"), std::string::npos) << shown;
    hosted->save("monitor-replay-cut-off-session");
    screen.actionStopPlaying();
    EXPECT_FALSE(v.summaryLacksLabel->isVisibleTo(&screen));
}

TEST_F(MonitorSessionTest, AWholeSessionsReplayShowsItsSummaryWithoutTheCutWords) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    EXPECT_FALSE(screen.views().summaryLacksLabel->isVisibleTo(&screen));
}

TEST_F(MonitorSessionTest, AnInterruptionThatCannotBeResumedKeepsWhatWasRecorded) {
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationCannotContinueAfterInteruption));
    EXPECT_EQ(screen.audioState(), 2);
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kFinalising);
    for (auto* box : QApplication::topLevelWidgets())
        if (box->inherits("QMessageBox"))
            box->deleteLater();
}

TEST_F(MonitorSessionTest, AnInputFailureEndsAPausedReplayToo) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    screen.actionPause();
    ASSERT_EQ(screen.audioState(), 5);
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage), std::string("the file ended early"));
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kIdle);
}

// The keyboard after the replay's actions and a lost sound system, on the screen itself: the
// replay started, Stop Replay has it; Stop Replay pressed, the way back has it while Replay takes
// no press (never the problem report beside it); the sound system lost while idle, Start is not
// offered, says why, and the way back has the keys.
TEST_F(MonitorSessionTest, FocusAfterEveryActionOnTheReplayAndALostSoundSystem) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    const auto& v = screen.views();
    QWidget* window = screen.window();
    ASSERT_TRUE(waitFor([&] { return window->focusWidget() == v.replayButton; }))
        << "replay started: the focus is on " << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "nothing");

    // Stop Replay, pressed where the focus is.
    v.replayButton->click();
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }));
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == v.doneButton; }))
        << "replay stopped: the focus is on "
        << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() + " " +
                                        window->focusWidget()->metaObject()->className()
                                  : std::string("nothing"));
    EXPECT_NE(window->focusWidget(), v.reportButton);

    // The sound system lost: Start is not offered, its title says why, the way back has the keys.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                       std::string("the input was lost"));
    ASSERT_TRUE(waitFor([&] { return !v.monitorButton->isEnabled(); })) << "Start is still offered";
    EXPECT_EQ(titleKey(v.monitorButton), "SOUND_LOST_MONITOR_BUTTON_LABEL");
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == v.doneButton; }));
    EXPECT_NE(window->focusWidget(), v.reportButton);
}
