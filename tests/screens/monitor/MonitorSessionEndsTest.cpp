// How a monitoring session or a replay ends on the monitoring screen, and the controls a person
// moves: a stop question outliving a session the model ended, a discarded session's reason
// kept on the status line, the screen's memory limit at a warning, every user change of the
// sliders applied, and a replay stopped during a slider drag leaving nothing of the drag.
#include "MonitorSessionFixture.h"

#include "frame/Notifications.h"
#include "interface/DLAVAlertView.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MicrophoneSensitivityRules.h"
#include "support/DueWork.h"
#include "support/OwnerMailSettings.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;

namespace {

// A key pressed and released on `w`, as the keyboard gives it.
void pressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// A left click at `at` on `w`, as the mouse gives it.
void clickAt(QWidget* w, QPoint at) {
    const QPointF local(at), global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

// A stop question still up when the model ends the session by itself (low battery, a full
// disk) is put away, and an answer that still comes changes nothing: the idle screen keeps its
// title, and no stop is begun that could never end.
TEST_F(MonitorSessionTest, AStopQuestionOutlivingItsSessionChangesNothing) {
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer == 0 ? "Cancel" : "OK");
        auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
        const auto& v = screen.views();
        screen.startRecording();
        auto alert = screen.finishMonitoringAlert();
        ASSERT_TRUE(alert);
        m.model->finaliseMonitoringSession(std::string("The battery is low."));
        m.model->audioActionCompleteFor("monitoring");
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
        EXPECT_EQ(screen.finishMonitoringAlert(), nullptr) << "the question is put away";
        const std::string idleTitle = titleKey(v.monitorButton);
        EXPECT_NE(idleTitle, "STOP_MONITORING_BUTTON_LABEL");
        EXPECT_NE(idleTitle, "WAIT_MONITOR_END_BUTTON_LABEL");
        screen.alertViewClickedButtonAtIndex(*alert, answer);
        waitFor([] { return false; }, 0.3);
        EXPECT_EQ(titleKey(v.monitorButton), idleTitle);
        EXPECT_EQ(screen.audioState(), 0);
    }
}

// A confirmed stop that outlives its session: the model ends the session by itself (a low
// battery) in the tenth of a second between the owner's OK and the stop, or while the stop
// waits for a playing correction. The stop then has nothing to end: the screen stays idle, and
// closing the window is not held up by a finalisation that will never come.
TEST_F(MonitorSessionTest, AConfirmedStopOutlivingItsSessionLeavesTheScreenIdleAndTheWindowClosable) {
    const auto realWait = [](const std::function<bool()>& done) {
        return platform::dispatch::RunLoop::runUntilRealTime(
            [&] {
                QApplication::processEvents();
                return done();
            },
            60.0);
    };
    struct Case {
        const char* name;
        bool correctionPlays;
    };
    for (const Case c : {Case{"between OK and the stop", false}, Case{"while a correction plays", true}}) {
        SCOPED_TRACE(c.name);
        auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
        platform::Clock::setManual(true);
        if (c.correctionPlays)
            reprimands.setState(session::AdxReprimandManager::kReprimandPlaying);
        screen.startRecording();
        auto alert = screen.finishMonitoringAlert();
        ASSERT_TRUE(alert);
        screen.alertViewClickedButtonAtIndex(*alert, 1);
        if (c.correctionPlays) {
            platform::Clock::advance(0.1);
            testsupport::runDue();
            ASSERT_EQ(screen.audioState(), 1) << "the stop waits for the correction";
        }
        // The session is too short to keep: the model reports its end, then the removal of its
        // files; both have come before the stop goes on.
        int ends = 0;
        MonitorAndPlaybackVC::SessionObserver observer;
        observer.ended = [&ends](const std::optional<std::string>&) { ++ends; };
        screen.setSessionObserver(observer);
        m.model->finaliseMonitoringSession(std::string("The battery is low."));
        m.model->audioActionCompleteFor("monitoring");
        ASSERT_TRUE(realWait([&] { return ends == 2; }));
        ASSERT_EQ(screen.audioState(), 0);
        for (int second = 0; second < 7; ++second) {
            platform::Clock::advance(1.0);
            testsupport::runDue();
        }
        EXPECT_EQ(screen.audioState(), 0);
        EXPECT_EQ(m.model->audioState(), session::AudioModel::kIdle);
        bool closed = false;
        EXPECT_FALSE(screen.askToStopBeforeClosing([&closed] { closed = true; })) << "the window closes at once";
        reprimands.setState(session::AdxReprimandManager::kIdle);
        platform::Clock::reset();
        hosted.reset();
    }
}

// A discarded session's end is reported by the model twice (the reason, then the removal of its
// files): the reason stays on the status line. With e-mail alerts on, the session's last alert
// (sent as the session ends) reports before the reason, not over it.
TEST_F(MonitorSessionTest, ADiscardedSessionKeepsItsReasonOnTheStatusLine) {
    // Alerts through a server here that refuses at once: nothing waits on the network.
    ASSERT_TRUE(testsupport::writeOwnersMailSettings("127.0.0.1"));
    struct AlertsOff {
        ~AlertsOff() {
            platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_EmailedAlerts), false);
            AdxEmailAlertManager::sharedInstance().reset();
        }
    } alertsOff;
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    int ends = 0;
    MonitorAndPlaybackVC::SessionObserver observer;
    observer.ended = [&ends](const std::optional<std::string>&) { ++ends; };
    screen.setSessionObserver(observer);
    m.model->finaliseMonitoringSession(std::nullopt);
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return ends == 2; }, 60.0)) << "the model's two reports of a discarded session";
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_NE(screen.feedbackLine().text().find("too short"), std::string::npos) << screen.feedbackLine().text();
    for (auto* box : QApplication::topLevelWidgets())
        if (box->inherits("QMessageBox"))
            box->deleteLater();
}

// The stop question tells the truth about what a stop keeps: a session still too short to keep
// (30 s or less of recording) is discarded when stopped, and the question says so before the
// owner answers; a longer one is saved, as the question then says.
TEST_F(MonitorSessionTest, TheStopQuestionSaysWhetherTheSessionWillBeKept) {
    struct Case {
        const char* name;
        double recordedSeconds;
        bool kept;
    };
    for (const Case c : {Case{"ten seconds", 10, false}, Case{"thirty seconds", 30, false}, Case{"a minute", 60, true}}) {
        SCOPED_TRACE(c.name);
        auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
        // Enough history for a kept session; the recording's length decides.
        for (double t = 0; m.model->historySummaryArrayCurrentCount() < 2 && t < 3600; t += 0.064)
            m.model->plotAudioNode(*model_test::makePacket(t));
        m.engine->recordingDuration.store(c.recordedSeconds);
        screen.startRecording();
        const auto alert = screen.finishMonitoringAlert();
        ASSERT_TRUE(alert);
        // Not kept, it says how long the recording is now, and the length the rule keeps.
        EXPECT_EQ(alert->message().value_or(""),
                  c.kept ? platform::localizedString("MONITORING_FINISH_ALERT_QUESTION")
                         : platform::fillPlaceholders(platform::localizedString("MONITORING_FINISH_ALERT_QUESTION_TOO_SHORT"),
                                                      {std::to_string(int(c.recordedSeconds))}));
        screen.alertViewClickedButtonAtIndex(*alert, 1);
        alert->dismissWithClickedButtonIndex(1, false);
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
        m.model->audioActionCompleteFor("monitoring");
        ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
        // The owner's "Stop and Discard" is what the status line says came of it.
        EXPECT_EQ(screen.feedbackLine().text().find("discarded, as you asked") != std::string::npos, !c.kept)
            << screen.feedbackLine().text();
        hosted.reset();
        for (auto* box : QApplication::topLevelWidgets())
            if (box->inherits("QMessageBox"))
                box->deleteLater();
    }
}

// Every way the owner moves a slider is applied, not only a drag: on the sensitivity slider the
// keyboard, the wheel and a click on the groove give the model and the store the new factor.
TEST_F(MonitorSessionTest, EveryUserChangeOfTheSensitivitySliderIsAppliedAndStored) {
    auto& store = platform::UserDefaults::standard();
    namespace ms = screens::sensitivity;
    store.setBool("kSettingName_AutoMicrophoneSensitivity", false);
    store.setBool("kSettingName_LowMicrophoneSensitivity", false);
    auto& screen = host(MonitorAndPlaybackVC::kOperationNothing);
    const std::string port = screen.currentInputPortName();
    screen.initialiseMicrophoneSensitivity();
    screen.showMicrophoneSensitivitySlider();
    screen.actionUnlockMicrophoneSlider();
    QSlider* slider = screen.views().microPhoneSensitivitySlider;
    ASSERT_TRUE(slider->isEnabled());
    const std::string key = ms::settingKey(screen.microphoneSensitivityMode(), port);
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"arrow key", [&] { pressKey(slider, Qt::Key_Right); }},
        {"page key", [&] { pressKey(slider, Qt::Key_PageDown); }},
        {"wheel",
         [&] {
             const QPointF at = QPointF(slider->rect().center());
             QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(slider, &wheel);
         }},
        {"groove click", [&] { clickAt(slider, QPoint(slider->width() - 3, slider->height() / 2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = slider->value();
        slider->setFocus();
        c.act();
        ASSERT_NE(slider->value(), before) << "the slider did not move";
        const double expected = slider->value() / 1000.0;
        EXPECT_TRUE(waitFor([&] { return std::fabs(m.model->audioSensitivityFactor() - expected) < 1e-6; }, 60.0))
            << m.model->audioSensitivityFactor() << " instead of " << expected;
        EXPECT_NEAR(store.floatForKey(key), expected, 1e-6);
    }
}

// The screen keeps its own limit at every memory warning: above 150 MB a live session is saved
// for a restart, below it the session goes on.
TEST_F(MonitorSessionTest, AMemoryWarningAboveTheScreensLimitEndsTheSessionForARestart) {
    struct Restore {
        std::optional<platform::Device::Overrides> was = platform::Device::overrides();
        ~Restore() { platform::Device::setOverrides(was); }
    } restore;
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    for (const std::uint64_t megabytes : {100ULL, 160ULL}) {
        SCOPED_TRACE(megabytes);
        platform::Device::Overrides o = restore.was.value_or(platform::Device::Overrides{});
        o.residentMemoryBytes = megabytes * 1'000'000ULL;
        platform::Device::setOverrides(o);
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kApplicationDidReceiveMemoryWarning));
        EXPECT_EQ(m.model->audioState(),
                  megabytes > 150 ? session::AudioModel::kFinalising : session::AudioModel::kMonitoring);
    }
}

// A replay stopped while a slider drag is still settling: the drag's seek is dropped with it,
// no seek is left pending in the model (the next session would analyse nothing), and the state
// the drag saved does not make the next replay, paused and dragged, start playing.
TEST_F(MonitorSessionTest, AReplayStoppedDuringASliderDragLeavesNothingOfTheDrag) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    const auto& v = screen.views();
    v.playbackPositionSlider->setValue(v.playbackPositionSlider->maximum() / 4);
    screen.audioSliderPlaybackPositionDidChange();
    screen.actionStopPlaying();
    EXPECT_EQ(screen.audioState(), 0);
    EXPECT_FALSE(m.model->bAudioPositionChangeInProgress());

    screen.reviewRecording();
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    screen.actionPause();
    ASSERT_EQ(screen.audioState(), 5);
    v.playbackPositionSlider->setValue(v.playbackPositionSlider->maximum() / 2);
    screen.audioSliderPlaybackPositionDidChange();
    ASSERT_TRUE(waitFor([&] { return !m.model->bAudioPositionChangeInProgress(); }, 60.0));
    EXPECT_NEAR(m.engine->playbackTime.load(), 320.0, 2.0);
    EXPECT_EQ(screen.audioState(), 5) << "the paused replay starts playing after the drag";
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kPaused);

    // A click on the groove seeks too, as a drag does.
    QSlider* slider = v.playbackPositionSlider;
    clickAt(slider, QPoint(slider->width() - 3, slider->height() / 2));
    ASSERT_GT(slider->value(), slider->maximum() / 2) << "the click did not move the slider";
    const double target = 640.0 * slider->value() / std::max(slider->maximum(), 1);
    EXPECT_TRUE(waitFor([&] { return std::fabs(m.engine->playbackTime.load() - target) < 3.0; }, 60.0))
        << m.engine->playbackTime.load() << " instead of " << target;
    screen.actionStopPlaying();
}
