// The monitoring screen in a real window on the private X server: a session started by the
// screen (a session model on a scripted engine, a scripted sound card), live data and history
// fed as the model posts them, the stop pressed with the mouse and confirmed in the alert, in
// both window shapes. Screenshots: monitor-window-*.png.
#include "XvfbApplication.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionTestSupport.h"
#include "session/model/ModelTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;

namespace {

// Polls until the condition holds or the time runs out. A caller that ignores the result leaves
// the failure to the checks that follow it.
bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
    return platform::dispatch::RunLoop::runUntil(
        [&] {
            // Qt's pending events are handled before every look at the condition, so it sees the
            // state after queued layouts, paints and clicks.
            QApplication::processEvents();
            return done();
        },
        seconds);
}

} // namespace

// The test plays the engine's part around the screen: it feeds the data and later reports the end
// of monitoring. The screen's audioState goes from 1 while monitoring, through 2 after the stop is
// confirmed, to 0 once finished.
TEST(MonitorWindow, SessionStartsIsWatchedAndStopsThroughTheConfirmation) {
    GUI_REQUIRE_XVFB();
    session_test::FolderHub hub;
    auto scripted = platform::audio::ScriptedAudioDevice::make();
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(scripted);
    // The shared audio objects are dropped after the scripted device is installed, so those
    // created from here on start with that device in place.
    audio::Novocaine::resetSharedInstance();
    audio::RozeAudioSession::resetSharedInstance();
    model_test::ModelWithEngine m;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    m.model->setReprimandManager(&reprimands);
    m.model->setStatusObjectManager(&statuses);
    auto& store = platform::UserDefaults::standard();
    // Both settings are fixed before the screen is built, so values left in the store cannot alter
    // the run.
    store.setBool("orlwick.setting.ReprimandEnabled", false);
    store.setBool("PreferBluetoothMonitoring", false);

    {
        // The inner block makes the window, and the screen it owns, end before the model and the
        // managers declared outside.
        QWidget window;
        window.resize(1024, 768);
        platform::ui::Screen::followWindow(&window);
        auto* screen = new MonitorAndPlaybackVC(MonitorAndPlaybackVC::kOperationMonitor, std::nullopt, m.model.get(), &window);
        auto* layout = new QVBoxLayout(&window); // the screen fills its window, as in a navigation stack
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.show();
        // The views must be loaded before views() is used. No button is pressed to start: the
        // screen, made for monitoring, reaches state 1 by itself.
        screen->loadViewIfNeeded();
        ASSERT_TRUE(waitFor([&] { return screen->audioState() == 1; }));
        const auto& v = screen->views();
        EXPECT_FALSE(screen->intervalMarkers().empty()) << "right after the start";
        // The graph's limit matches the 320 passed to the feed on the next line; change the two
        // together.
        v.glViewMonitor->setMaxNumberOfCurvePoints(320);
        monitortest::feedLiveData(320);
        // Posted through the default centre, so the history reaches the screen by way of its own
        // observer, not by a direct call.
        platform::NotificationCenter::defaultCenter().post(
            std::string(session::kAudioModelNotificationHistoryArrayUpdate), monitortest::makeHistory(60));
        screen->updateMonitoringDurationDisplay(125);
        waitFor(
            [&] {
                // An empty list of markers would pass this loop, which is why the list is asserted
                // not to be empty after the wait.
                for (QWidget* marker : screen->intervalMarkers())
                    if (!marker->isVisible())
                        return false;
                return v.monitorButton->isVisible() && v.microPhoneSensitivitySlider->isVisible();
            },
            guisupport::kPatience);
        guisupport::settleDrawn(&window);
        EXPECT_TRUE(v.monitorButton->isVisible());
        EXPECT_TRUE(v.microPhoneSensitivitySlider->isVisible());
        ASSERT_FALSE(screen->intervalMarkers().empty());
        for (QWidget* marker : screen->intervalMarkers()) {
            EXPECT_TRUE(marker->isVisible());
            // Markers belong under the summary graph, with one pixel of overlap allowed: for a
            // graph at y 500 and 100 high, a marker may start at 599 but not at 598. The next
            // check keeps its top inside the window.
            EXPECT_GE(marker->y(), v.glViewSummary->y() + v.glViewSummary->height() - 1);
            EXPECT_LT(marker->y(), window.height());
        }
        guisupport::saveScreenshot(&window, "monitor-window-monitoring-landscape");

        // The other window shape lays the same screen out again.
        guisupport::resizeWindow(&window, 768, 1024);
        // Read afresh at each poll, because the shared metrics change when the screen is laid out
        // for the new shape. The cast drops any fraction, as widget widths are whole pixels.
        const auto portraitGraphWidth = [&] {
            return static_cast<int>(interface::Metrics::sharedInstance().mon_instantaneousMonitorGraphFrame.width);
        };
        waitFor([&] { return v.glViewMonitor->width() == portraitGraphWidth(); }, guisupport::kPatience);
        EXPECT_EQ(v.glViewMonitor->width(), portraitGraphWidth());
        guisupport::saveScreenshot(&window, "monitor-window-monitoring-portrait");
        guisupport::resizeWindow(&window, 1024, 768);

        // The button is usable again 2 s after the start; the press asks first.
        ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, guisupport::kPatience));
        // A disabled button ignores the click, so the wait above has to come first.
        QTest::mouseClick(v.monitorButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return screen->finishMonitoringAlert() != nullptr; }, guisupport::kPatience));
        waitFor(guisupport::alertShown, guisupport::kPatience);
        guisupport::saveScreenshot(&window, "monitor-window-stop-confirmation");
        QPushButton* ok = nullptr;
        // The alert object can exist before its answer button is on show, so the button is polled
        // for separately.
        ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, guisupport::kPatience));
        QTest::mouseClick(ok, Qt::LeftButton);
        // The report that monitoring has ended is sent only after the screen has reached 2; the
        // wait for 0 comes after that report.
        ASSERT_TRUE(waitFor([&] { return screen->audioState() == 2; }, guisupport::kPatience));
        m.model->audioActionCompleteFor("monitoring"); // the engine's report of the end of monitoring
        ASSERT_TRUE(waitFor([&] { return screen->audioState() == 0; }, 60.0));
        waitFor([&] { return v.replayButton->isVisible() && !screen->feedbackLine().text().empty(); },
                guisupport::kPatience);
        EXPECT_TRUE(v.replayButton->isVisible());
        EXPECT_FALSE(screen->feedbackLine().text().empty());
        guisupport::saveScreenshot(&window, "monitor-window-finished");
        // The model outlives this block, so its delegate is cleared before the screen is
        // destroyed. The same goes for the Screen, which was following a window local to the
        // block.
        m.model->setDelegate(nullptr);
        platform::ui::Screen::followWindow(nullptr);
    }
    // The empty block waits for work already on the model's queue. The main queue is drained
    // second, so that anything this work sent there runs too, before the audio session is made
    // inactive and the shared audio object is reset.
    m.model->backgroundQueue()->sync([] {});
    session_test::drainMain();
    audio::RozeAudioSession::sharedInstance().setAudioSessionInactive();
    audio::Novocaine::resetSharedInstance();
}
