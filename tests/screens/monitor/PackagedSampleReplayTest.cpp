// The replay of a session recorded from the packaged sample says so with its name, read
// from the session's status file; a replay of the owner's own session says nothing of it.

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

#include <QFontMetrics>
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

namespace {

// The status file of the stored session "R": its frequency range, and what played the
// microphone's part when `sample`.
void writeStatus(session_test::FolderHub& hub, bool sample) {
    // One string per status entry: the frequency range goes in whatever the session, and the input
    // entry follows it only for the sample, so the files of the two tests differ by that entry
    // alone.
    std::vector<std::string> lines;
    session::AdxStatusObject range(session::AdxStatusObject::kAnalysisFrequencyRange);
    range.setValueObjects({session::AdxStatusObject::Value::int32(300), session::AdxStatusObject::Value::int32(3000)});
    lines.push_back(range.toString());
    // For the owner's session the input entry is left out altogether rather than written with
    // another value, so that test covers a status file that is there and filled but names no
    // input.
    if (sample) {
        session::AdxStatusObject heard(session::AdxStatusObject::kSessionInput);
        heard.setValueObjects({session::AdxStatusObject::Value::textValue(
            std::string(session::AdxStatusObject::kPackagedSampleInput))});
        lines.push_back(heard.toString());
    }
    // A failed ASSERT in a helper leaves only the helper: the test is marked failed but goes on to
    // open its screen without the status file.
    ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/R.sob", lines));
}

} // namespace

TEST_F(MonitorSessionTest, AReplayOfTheSamplesSessionSaysSo) {
    m.engine->playbackDuration.store(640.0);
    const auto info = writeStoredSession(hub);
    // The status file has to be in place before host() opens the replay, as the title takes the
    // sample's name from it.
    writeStatus(hub, true);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, info);
    // State 3 is the replay playing. It is waited for because the replay is not taken to be
    // running when host() returns.
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    // Said with the session's name, in sight while the replay plays, and whole.
    QLabel* title = screen.views().replayFilenameLabel;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    // The words come from the same constant the program uses, so rewording them does not break the
    // test, while a change to the session name, the separator or their order does.
    EXPECT_EQ(title->text().toStdString(), "R · " + std::string(session::AdxStatusObject::kPackagedSampleWords));
    hosted->save("monitor-replay-packaged-sample");
    screen.actionStopPlaying();
    // Read with no wait after the stop: the state has to be back at 0 by the time
    // actionStopPlaying() returns.
    EXPECT_EQ(screen.audioState(), 0);
}

TEST_F(MonitorSessionTest, AReplayOfTheOwnersSessionSaysNothingOfTheSample) {
    m.engine->playbackDuration.store(640.0);
    const auto info = writeStoredSession(hub);
    writeStatus(hub, false);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, info);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    ASSERT_NE(screen.views().replayFilenameLabel, nullptr);
    // The whole text is compared, so even a separator left hanging after the name would fail.
    EXPECT_EQ(screen.views().replayFilenameLabel->text().toStdString(), "R");
    screen.actionStopPlaying();
}
