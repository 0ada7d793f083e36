// "Stop and Discard" is asked while a session is still too short to keep; the owner may answer
// after it has grown past that length. The answer is what the owner chose: the session is
// discarded, and no second alert tells them of a discard they asked for. The session used to be
// kept when the answer came after its 30th second.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AlertService.h"
#include "interface/DLAVAlertView.h"
#include "platform/Localization.h"
#include "session/model/ModelTestSupport.h"

#include "MonitorSessionFixture.h"

#include <QApplication>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;

namespace {

// The alerts the model shows the owner, by title.
class TitlesShown : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override { titles.push_back(request.title); }
    std::vector<std::string> titles;
};

} // namespace

TEST_F(MonitorSessionTest, AnswerHonouredStopAndDiscardAnsweredAfterThirtySecondsDiscards) {
    auto shown = std::make_shared<TitlesShown>();
    frame::AlertService::install(shown);
    struct Restore {
        ~Restore() { frame::AlertService::install(nullptr); }
    } restore;
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    for (double t = 0; m.model->historySummaryArrayCurrentCount() < 2 && t < 3600; t += 0.064)
        m.model->plotAudioNode(*model_test::makePacket(t));
    m.engine->recordingDuration.store(20);
    screen.startRecording();
    const auto alert = screen.finishMonitoringAlert();
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->buttonAtIndex(1)->text().toStdString(), platform::localizedString("STOP_AND_DISCARD_BUTTON_TITLE"));
    // The owner reads the question while the session passes its 30th second.
    m.engine->recordingDuration.store(45);
    ASSERT_TRUE(m.model->wouldKeepSessionStoppedNow());
    screen.alertViewClickedButtonAtIndex(*alert, 1);
    alert->dismissWithClickedButtonIndex(1, false);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
    EXPECT_FALSE(m.model->audioMonitoringSessionFilePath());
    const std::string line = screen.feedbackLine().text();
    EXPECT_NE(line.find("discarded, as you asked"), std::string::npos) << line;
    for (const std::string& title : shown->titles)
        EXPECT_NE(title, "Monitoring Abandoned") << "the owner was told again of the discard they asked for";
}
