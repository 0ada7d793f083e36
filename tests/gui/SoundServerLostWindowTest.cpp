// The owner's window when the sound server goes away in the middle of a session: a private
// PulseAudio daemon, killed once the session is long enough to keep. The session ends at once;
// the window says in the owner's words what ended it and that what was recorded has been saved,
// and the session is kept. Screenshot: sound-server-lost-alert.png.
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
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <memory>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace pa = platform::audio;
using guisupport::click;
using guisupport::kPatience;
using guisupport::shownButtonWithText;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

// Recorded seconds before the server goes: enough to keep the session.
constexpr double kRecordedBeforeTheLoss = 36.0;

// Every alert on the stack, as "title | message".
std::vector<std::string> alertsShown() {
    std::vector<std::string> shown;
    for (const auto& alert : interface::DLAVAlertViewController::sharedController().alertViews())
        shown.push_back(alert->title().value_or("") + " | " + alert->message().value_or(""));
    return shown;
}

class SoundServerLostWindow : public guisupport::PrivateSoundServerWindow {
protected:
    SoundServerLostWindow() : PrivateSoundServerWindow("sound-server-lost") {}
};

} // namespace

// The program's window, as the launcher opens it for a person ("" when it is not open).
QWidget* programWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TessivonWindow" && w->isVisible())
            return w;
    return nullptr;
}

// The alert said "The session could not be saved." after the platform's name of the event,
// although the recording and all its files were kept.
TEST_F(SoundServerLostWindow, TheAlertSaysWhatEndedTheSessionAndThatWhatWasRecordedIsKept) {
    ASSERT_TRUE(ready_);
    app::WindowedProgram program(options_);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_TRUE(window && program.mainViewController() && program.navigationController() && program.appDelegate());
    guisupport::leaveTheSanitizersMemoryAlone(program);
    click(program.mainViewController()->monitorButton());
    MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor([&] {
        monitor = dynamic_cast<MonitorAndPlaybackVC*>(program.navigationController()->topViewController());
        return monitor && monitor->audioState() == 1;
    }, kPatience)) << "the session starts";
    auto& model = session::AudioModel::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return model.audioCurrentTimeIntoRecording() > kRecordedBeforeTheLoss; },
                        kRecordedBeforeTheLoss * 6))
        << "recorded " << model.audioCurrentTimeIntoRecording() << " s";

    server_.killNow();
    ASSERT_TRUE(waitFor([&] {
        return model.audioState() == session::AudioModel::kIdle && !model.audioMonitoringSessionFilePath();
    }, 120)) << "the session ends";
    ASSERT_TRUE(waitFor([&] {
        for (const auto& a : alertsShown())
            if (a.rfind("Monitoring Stopped | ", 0) == 0)
                return true;
        return false;
    }, kPatience)) << "no alert on the end of the session";
    // The restart alert has made way for the end's own.
    waitFor([] {
        const auto alert = interface::DLAVAlertViewController::sharedController().currentAlertView();
        return alert && alert->title() == std::optional<std::string>("Monitoring Stopped");
    }, kPatience);
    guisupport::settle(800);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "sound-server-lost-alert");

    const auto shown = alertsShown();
    bool told = false;
    for (const auto& a : shown) {
        told = told || a.rfind("Monitoring Stopped | Monitoring had to stop: The sound server went away at ", 0) == 0;
        for (const char* untrue : {"could not be saved", "Media Services", "AVAudioSession", "Notification", "%@"})
            EXPECT_EQ(a.find(untrue), std::string::npos) << a;
    }
    EXPECT_TRUE(told) << testing::PrintToString(shown);
    const std::string status = monitor->views().feedbackField->text().toStdString();
    const auto said = status.find("The sound server went away at ");
    EXPECT_NE(said, std::string::npos) << status;
    EXPECT_EQ(status.find("The sound server went away at ", said + 1), std::string::npos) << "said twice: " << status;

    // What the alert says: the session is kept, with its picture and history.
    const auto& app = *program.appDelegate();
    std::string kept;
    std::error_code ec;
    for (const std::string& folder : {app.appDirSessionRecordings(), app.appDirDocuments()})
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".m4a")
                kept = e.path().string();
    ASSERT_FALSE(kept.empty()) << "no recording kept";
    const std::string stem = fs::path(kept).stem().string();
    EXPECT_TRUE(fs::exists(fs::path(kept).replace_extension(".jpg"))) << kept;
    for (const std::string& name : {stem + ".his", stem + ".sob", stem + "[000].arl"})
        EXPECT_TRUE(fs::exists(fs::path(app.appDirSessionSummaries()) / name)) << name;

    // The owner answers; the program asks to be started again and ends its own loop.
    while (QPushButton* ok = shownButtonWithText("OK")) {
        click(ok);
        waitFor([&] { return shownButtonWithText("OK") != ok || !ok->isVisible(); }, kPatience);
    }
    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

// The program run as its command line runs it: the owner starts a session, the server goes once
// `recordedBeforeTheLoss` seconds are recorded, the owner answers each alert, and the program
// ends itself or (`ownerCloses`) the owner closes the window once nothing more is asked. The
// program's exit status.
int runUntilTheServerGoes(testsupport::PulseAudioServer& server, const app::LaunchOptions& options,
                          double recordedBeforeTheLoss, bool ownerCloses) {
    auto& model = session::AudioModel::sharedInstance();
    // The owner's hands, while the program runs its own event loop.
    enum class Step { Start, Record, Answer } step = Step::Start;
    bool killed = false, answered = false;
    QTimer hands;
    hands.setInterval(50);
    QObject::connect(&hands, &QTimer::timeout, [&] {
        QWidget* window = programWindow();
        if (!window)
            return;
        auto* main = window->findChild<screens::MainViewController*>();
        switch (step) {
        case Step::Start:
            if (main && main->monitorButton() && main->monitorButton()->isVisible()) {
#if defined(__SANITIZE_ADDRESS__)
                // The sanitizer's own memory would end the session at the memory guard's first look.
                if (auto* delegate = frame::AppDelegate::sharedInstance())
                    delegate->startMemoryWarningChecks(0);
#endif
                click(main->monitorButton());
                step = Step::Record;
            }
            break;
        case Step::Record:
            if (model.audioState() == session::AudioModel::kMonitoring &&
                model.audioCurrentTimeIntoRecording() > recordedBeforeTheLoss) {
                server.killNow();
                killed = true;
                step = Step::Answer;
            }
            break;
        case Step::Answer:
            if (QPushButton* ok = shownButtonWithText("OK")) {
                answered = true;
                click(ok);
            } else if (QPushButton* quit = ownerCloses ? nullptr : shownButtonWithText("Quit")) {
                // The restart alert's button quits, as it tells the owner to.
                answered = true;
                click(quit);
            } else if (ownerCloses && answered && model.audioState() == session::AudioModel::kIdle &&
                       interface::DLAVAlertViewController::sharedController().alertViews().size() <= 1) {
                // Nothing more is asked (the restart alert, left up, only tells): the owner
                // closes the window.
                window->close();
            }
            break;
        }
    });
    // Only a hung program gets here: the window is closed, and the status says it was not the
    // program that ended itself.
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, [] {
        if (QWidget* window = programWindow())
            window->close();
    });
    hands.start();
    patience.start(static_cast<int>((recordedBeforeTheLoss * 6 + 240) * 1000));

    // The terminal (descriptor 2) is kept in a file for the run: the sound libraries' own lines
    // as the server goes belong in the log.
    const std::string terminal = testsupport::makeTempDir("terminal") + "/stderr.txt";
    const int saved = dup(STDERR_FILENO);
    const int file = open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0) {
        ADD_FAILURE() << "the terminal cannot be kept in a file";
        return -1;
    }
    dup2(file, STDERR_FILENO);
    close(file);
    std::ostringstream out, err;
    app::Launcher launcher(std::make_unique<app::ScreensMainJob>(), out, err);
    const int status = launcher.run(options);
    dup2(saved, STDERR_FILENO);
    close(saved);
    hands.stop();
    patience.stop();
    std::ifstream in(terminal);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* mark : {"ALSA lib ", "Expression '", "pa_linux_alsa.c"})
        EXPECT_EQ(written.find(mark), std::string::npos) << written;
    EXPECT_TRUE(killed) << "the session never recorded long enough";
    EXPECT_TRUE(answered) << "no alert was answered";
    return status;

}

// Losing the sound server in the window ended with the design's alerts, and then the program
// closed itself with exit status 0, although --help says 1 when the job failed and a run without
// a window exits 1 for the same event.
TEST_F(SoundServerLostWindow, TheProgramThatClosesItselfAfterTheLossExitsWithAFault) {
    ASSERT_TRUE(ready_);
    EXPECT_EQ(runUntilTheServerGoes(server_, options_, kRecordedBeforeTheLoss, false), 1);
}

// In a session too short to keep, the window stayed open after its alert, and closing it exited
// 0: the sound went away all the same.
TEST_F(SoundServerLostWindow, AWindowClosedByItsOwnerAfterTheLossOfAShortSessionExitsWithAFault) {
    ASSERT_TRUE(ready_);
    EXPECT_EQ(runUntilTheServerGoes(server_, options_, 4.0, true), 1);
}
