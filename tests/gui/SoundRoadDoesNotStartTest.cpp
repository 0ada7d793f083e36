// The owner's window when the sound server is gone before Monitor is pressed: a private
// PulseAudio daemon runs while the title screen comes up and is stopped before the press. The
// monitoring screen says once, in the owner's words, that the sound server does not answer and
// what to try, with Back, Try Again and Quit, whole at 1280x800 and at 480x320; Back leads to the
// title screen; with the server started again Try Again starts the session; Quit ends the
// program with a fault's exit status.
// Screenshots: sound-road-did-not-start-1280x800.png, sound-road-did-not-start-480x320.png.
#include "gui/PrivateSoundServerWindow.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/ScreensMainJob.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/PortAudioDevice.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/monitor/SoundStartRules.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace pa = platform::audio;
namespace ss = screens::sound_start;
using guisupport::click;
using guisupport::kPatience;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

constexpr const char* kTitle = "Monitoring Cannot Start";

std::shared_ptr<interface::DLAVAlertView> alertOnTop() {
    return interface::DLAVAlertViewController::sharedController().currentAlertView();
}

// The alert that says the sound did not start, once it has come up; null when it has not.
std::shared_ptr<interface::DLAVAlertView> soundStartAlertShown() {
    std::shared_ptr<interface::DLAVAlertView> shown;
    waitFor([&] {
        shown = alertOnTop();
        return shown && shown->title() == std::optional<std::string>(kTitle) && guisupport::alertShown();
    }, kPatience);
    return shown && shown->title() == std::optional<std::string>(kTitle) ? shown : nullptr;
}

QPushButton* buttonOf(const interface::DLAVAlertView& alert, const char* title) {
    const int index = alert.indexOfButtonWithTitle(title);
    return index < 0 ? nullptr : alert.buttonAtIndex(index);
}

// Whether `w` is shown whole inside `window`.
bool wholeIn(const QWidget* window, const QWidget* w) {
    if (!w || !w->isVisible())
        return false;
    // On the screen: the alert may stand on an overlay of the window's own.
    const QRect shown(w->mapToGlobal(QPoint(0, 0)), w->size());
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown);
}

// What the owner reads and can press, whole in the window at its size now.
void expectTheAlertWhole(QWidget* window, const interface::DLAVAlertView& alert) {
    SCOPED_TRACE(std::to_string(window->width()) + "x" + std::to_string(window->height()));
    EXPECT_TRUE(wholeIn(window, alert.view())) << "the alert's panel is cut by the window";
    ASSERT_NE(alert.messageLabel(), nullptr);
    EXPECT_TRUE(wholeIn(window, alert.messageLabel()));
    EXPECT_TRUE(guisupport::showsItsTextWhole(alert.messageLabel())) << alert.message().value_or("");
    for (const char* title : {"Back", "Try Again", "Quit"}) {
        QPushButton* button = buttonOf(alert, title);
        ASSERT_NE(button, nullptr) << title;
        EXPECT_TRUE(wholeIn(window, button)) << title;
        EXPECT_TRUE(button->isEnabled()) << title;
    }
}

class SoundRoadDoesNotStart : public guisupport::PrivateSoundServerWindow {
protected:
    SoundRoadDoesNotStart() : PrivateSoundServerWindow("sound-road") {}
};

} // namespace

// The screen showed only "Audio Init Fail: Couldn't initialize the audio unit :: 'The audio unit
// is unable to be initialized' :: Error Code = -10875", twice, with no reason the owner could act
// on and no way on but the screen's Done.
TEST_F(SoundRoadDoesNotStart, TheOwnerIsToldWhyAndTryAgainStartsTheSessionOnceTheServerIsBack) {
    ASSERT_TRUE(ready_);
    app::WindowedProgram program(options_);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_TRUE(window && program.mainViewController() && program.navigationController());
    guisupport::leaveTheSanitizersMemoryAlone(program);
    auto* main = program.mainViewController();
    ASSERT_TRUE(waitFor([&] { return main->monitorButton() && main->monitorButton()->isVisible(); }, kPatience));

    server_.stop();
    click(main->monitorButton());
    auto alert = soundStartAlertShown();
    ASSERT_NE(alert, nullptr) << "no word of the sound that did not start; on top: "
                              << (alertOnTop() ? alertOnTop()->title().value_or("") : std::string("nothing"));
    auto* monitor = dynamic_cast<MonitorAndPlaybackVC*>(main->monitoringScreen());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(alert->message(), std::optional<std::string>(ss::windowWords(pa::CaptureStartProblem::ServerSilent)));
    EXPECT_EQ(interface::DLAVAlertViewController::sharedController().alertViews().size(), 1u) << "said once";
    const std::string line = monitor->views().feedbackField->text().toStdString();
    for (const char* internal : {"Audio Init Fail", "Error Code", "-10875", "audio unit"})
        EXPECT_EQ(line.find(internal), std::string::npos) << line;
    EXPECT_EQ(line.find("does not answer"), std::string::npos) << "said twice: " << line;
    EXPECT_EQ(monitor->audioState(), 0);

    expectTheAlertWhole(window, *alert);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sound-road-did-not-start-1280x800");
    ASSERT_TRUE(guisupport::resizeWindow(window, 480, 320));
    guisupport::settleDrawn(window);
    expectTheAlertWhole(window, *alert);
    guisupport::saveScreenshot(window, "sound-road-did-not-start-480x320");
    ASSERT_TRUE(guisupport::resizeWindow(window, 1280, 800));

    // Back: the title screen, where Monitor asks again.
    click(buttonOf(*alert, "Back"));
    ASSERT_TRUE(waitFor([&] { return !main->monitoringScreen() && main->monitorButton()->isVisible(); }, kPatience))
        << "Back did not lead to the title screen";
    click(main->monitorButton());
    alert = soundStartAlertShown();
    ASSERT_NE(alert, nullptr) << "the second press said nothing";

    // The server is back: Try Again starts the session.
    std::string why;
    ASSERT_TRUE(server_.startAgain(&why)) << why;
    monitor = dynamic_cast<MonitorAndPlaybackVC*>(main->monitoringScreen());
    ASSERT_NE(monitor, nullptr);
    click(buttonOf(*alert, "Try Again"));
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, kPatience))
        << "Try Again did not start the session; status line: " << monitor->views().feedbackField->text().toStdString();
    auto& model = session::AudioModel::sharedInstance();
    EXPECT_EQ(model.audioState(), session::AudioModel::kMonitoring);
    ASSERT_TRUE(waitFor([&] { return model.audioCurrentTimeIntoRecording() > 1.0; }, kPatience)) << "no sound came";

    // The owner stops it and closes the window.
    ASSERT_TRUE(waitFor([&] { return monitor->views().monitorButton->isEnabled(); }, kPatience));
    click(monitor->views().monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() && guisupport::alertShown(); }, kPatience));
    click(monitor->finishMonitoringAlert()->buttonAtIndex(1));
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, kPatience)) << "the stop did not end the session";
    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

// Quit, on the alert of a start whose sound did not come, ends the program (its own event loop,
// as the command line runs it) with the exit status of a run that failed.
TEST_F(SoundRoadDoesNotStart, QuitEndsTheProgramWithAFault) {
    ASSERT_TRUE(ready_);
    enum class Step { Monitor, Quit, Done } step = Step::Monitor;
    bool told = false;
    QTimer hands;
    hands.setInterval(50);
    QObject::connect(&hands, &QTimer::timeout, [&] {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "TessivonWindow" && w->isVisible())
                window = w;
        if (!window)
            return;
        auto* main = window->findChild<screens::MainViewController*>();
        switch (step) {
        case Step::Monitor:
            if (main && main->monitorButton() && main->monitorButton()->isVisible()) {
                server_.stop();
                click(main->monitorButton());
                step = Step::Quit;
            }
            break;
        case Step::Quit:
            if (const auto alert = alertOnTop();
                alert && alert->title() == std::optional<std::string>(kTitle) && guisupport::alertShown()) {
                told = true;
                click(buttonOf(*alert, "Quit"));
                step = Step::Done;
            }
            break;
        case Step::Done:
            break;
        }
    });
    // Only a program that does not quit gets here: its window is closed, which exits 0.
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "TessivonWindow")
                w->close();
    });
    hands.start();
    patience.start(static_cast<int>(kPatience * 4 * 1000));
    std::ostringstream out, err;
    app::Launcher launcher(std::make_unique<app::ScreensMainJob>(), out, err);
    const int status = launcher.run(options_);
    hands.stop();
    const bool timedOut = !patience.isActive();
    patience.stop();
    EXPECT_TRUE(told) << "no word of the sound that did not start";
    EXPECT_FALSE(timedOut) << "Quit did not end the program";
    EXPECT_EQ(status, ss::kQuitExitStatus);
}
