// The monitoring screen when its session's sound does not start (the scripted sound card refuses
// to open the capture and names what stands in the way): one alert says it in the owner's words,
// with Back, Try Again and Quit; the status line carries no second copy and no error code; Esc
// goes back to the title screen, Return tries again, and a try once the sound is back starts the
// session.
#include "MonitorSessionFixture.h"

#include "interface/ModalViewControllerDelegate.h"
#include "screens/monitor/SoundStartRules.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTest>

using screens::MonitorAndPlaybackVC;
namespace pa = platform::audio;
namespace ss = screens::sound_start;

namespace {

// The title screen as the monitoring screen reports back to it.
class Opener : public interface::ModalViewControllerDelegate {
public:
    void actionsCompletedFor(QObject*, const std::any&) override { ++completed; }
    int completed = 0;
};

// Alerts on the stack that are not on their way out.
std::vector<std::shared_ptr<interface::DLAVAlertView>> alertsStanding() {
    std::vector<std::shared_ptr<interface::DLAVAlertView>> standing;
    for (const auto& alert : interface::DLAVAlertViewController::sharedController().alertViews())
        if (!alert->isDismissing())
            standing.push_back(alert);
    return standing;
}

void pressOn(interface::DLAVAlertView& alert, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    alert.keyPressed(&press);
}

} // namespace

// It showed "Audio Init Fail: Couldn't initialize the audio unit :: ... :: Error Code = -10875"
// on the status line, with no reason the owner could act on and no way on but the screen's Done.
TEST_F(MonitorSessionTest, SoundRoadDoesNotStartIsSaidOnceInTheOwnersWordsWithTheWaysOn) {
    using Problem = pa::CaptureStartProblem;
    const std::optional<Problem> problems[] = {Problem::ServerSilent, Problem::NoMicrophone, Problem::MicrophoneRefused,
                                               Problem::SoundSystemMissing, std::nullopt};
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    for (const auto& problem : problems) {
        SCOPED_TRACE(ss::problemName(problem));
        scripted->failOperation(pa::ScriptedAudioDevice::Operation::UnitInitialize, pa::kUnitErrFailedInitialization, 1);
        scripted->setCaptureStartProblem(problem);
        Opener opener;
        auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
        screen.setDelegate(&opener);
        std::shared_ptr<interface::DLAVAlertView> alert;
        ASSERT_TRUE(waitFor([&] { return (alert = screen.soundStartAlert()) && alert->isVisible(); }));

        EXPECT_EQ(alert->title(), std::optional<std::string>("Monitoring Cannot Start"));
        EXPECT_EQ(alert->message(), std::optional<std::string>(ss::windowWords(problem)));
        ASSERT_EQ(alert->numberOfButtons(), 3);
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Back");
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->keyboardDefaultButtonIndex()), "Try Again");
        EXPECT_NE(alert->indexOfButtonWithTitle("Quit"), -1);
        EXPECT_EQ(alertsStanding().size(), 1u) << "said once";
        // The alert says it: the status line holds neither a copy nor the engine's account.
        const std::string line = screen.feedbackLine().text();
        EXPECT_EQ(line.find("Audio Init Fail"), std::string::npos) << line;
        EXPECT_EQ(line.find("-10875"), std::string::npos) << line;
        EXPECT_EQ(line.find(ss::windowWords(problem)), std::string::npos) << line;
        EXPECT_EQ(screen.audioState(), 0);
        EXPECT_FALSE(screen.reportersRunning());
        ASSERT_TRUE(screen.soundStartFailure());
        EXPECT_EQ(screen.soundStartFailure()->problem, problem);

        // Esc is Back: the title screen is told the screen is done.
        pressOn(*alert, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !alerts.contains(alert.get()); }));
        EXPECT_EQ(opener.completed, 1);
        EXPECT_EQ(screen.audioState(), 0);
        screen.setDelegate(nullptr);
        // The window goes before the next row's comes, and the alert's overlay with it.
        hosted.reset();
        session_test::drainMain();
    }
}

// Return on the alert tries again: while the sound is still missing the alert comes back (one,
// not two); once it is back the session starts.
TEST_F(MonitorSessionTest, SoundRoadDoesNotStartTryAgainStartsTheSessionOnceTheSoundIsBack) {
    scripted->failOperation(pa::ScriptedAudioDevice::Operation::UnitInitialize, pa::kUnitErrFailedInitialization, 2);
    scripted->setCaptureStartProblem(pa::CaptureStartProblem::ServerSilent);
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    std::shared_ptr<interface::DLAVAlertView> first;
    ASSERT_TRUE(waitFor([&] { return (first = screen.soundStartAlert()) && first->isVisible(); }));
    pressOn(*first, Qt::Key_Return);
    std::shared_ptr<interface::DLAVAlertView> second;
    ASSERT_TRUE(waitFor([&] {
        return !alerts.contains(first.get()) && (second = screen.soundStartAlert()) && second->isVisible();
    }));
    EXPECT_NE(second, first);
    EXPECT_EQ(alertsStanding().size(), 1u) << "said once";
    EXPECT_EQ(screen.audioState(), 0);

    // The sound is back.
    scripted->setCaptureStartProblem(std::nullopt);
    QTest::mouseClick(second->buttonAtIndex(second->indexOfButtonWithTitle("Try Again")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 1; }));
    EXPECT_EQ(m.model->audioState(), session::AudioModel::kMonitoring);
    EXPECT_FALSE(screen.soundStartFailure());
    EXPECT_EQ(screen.soundStartAlert(), nullptr);
    EXPECT_TRUE(alertsStanding().empty());

    // Stopped as the owner stops it.
    screen.startRecording();
    const auto question = screen.finishMonitoringAlert();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(waitFor([&] { return question->isVisible(); }));
    QTest::mouseClick(question->buttonAtIndex(1), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 2; }));
    m.model->audioActionCompleteFor("monitoring");
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 0; }, 60.0));
}
