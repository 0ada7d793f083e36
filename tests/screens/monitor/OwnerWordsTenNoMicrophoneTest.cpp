// The monitoring screen opened on a sound card with no microphone at all: the status line and
// the terminal said "There is no input microphone available If the problem persists please
// respond to this message then restart your device and try again., please close the form and
// restart monitoring." It is said as any sound that did not start is, in the owner's words,
// with the ways on, and nothing of a phone's advice or a "form".
#include "MonitorSessionFixture.h"

#include "screens/monitor/SoundStartRules.h"

using screens::MonitorAndPlaybackVC;
namespace pa = platform::audio;
namespace ss = screens::sound_start;

TEST_F(MonitorSessionTest, OwnerWordsTenNoMicrophoneIsSaidInTheOwnersWords) {
    scripted->setInputPorts({});
    scripted->setCaptureStartProblem(pa::CaptureStartProblem::NoMicrophone);
    auto& screen = host(MonitorAndPlaybackVC::kOperationMonitor);
    std::shared_ptr<interface::DLAVAlertView> alert;
    ASSERT_TRUE(waitFor([&] { return (alert = screen.soundStartAlert()) && alert->isVisible(); }))
        << screen.feedbackLine().text();
    EXPECT_EQ(alert->message(), std::optional<std::string>(ss::windowWords(pa::CaptureStartProblem::NoMicrophone)));
    ASSERT_TRUE(screen.soundStartFailure());
    const std::string terminal = ss::terminalWords(screen.soundStartFailure()->problem);
    for (const std::string& said : {screen.feedbackLine().text(), alert->message().value_or(""), terminal})
        for (const char* notTheOwners : {"If the problem persists", "respond to this message", "restart your device",
                                         "close the form", "input microphone available"})
            EXPECT_EQ(said.find(notTheOwners), std::string::npos) << notTheOwners << " in: " << said;
    EXPECT_EQ(screen.audioState(), 0);
}
