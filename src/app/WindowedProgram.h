#pragma once
// The program with its window, usable in-process: once the toolkit's application exists,
// start() prepares the folders and the settings (ProgramSetup), launches the application
// delegate with the title screen inside AdxTopNavController in one top-level window ("Tessivon",
// resizable; a resize that changes which side is longer is a rotation), and returns the window.
// The window minimised or hidden is the application's background. Closing the window while a
// session runs asks first, as the stop button does; once the owner confirms, the session is
// finalised exactly as by that stop (all its files, the closing e-mail alert) and the window
// closes. shutdown() (a signal, the end of the process) finalises a running session without
// asking, then ends the run; the session's last reports are given time to go. exec() returns 0,
// or 1 when a fault made the program close itself.
// Without a window (setHeadless) the same screens are built where nobody sees them, and nothing
// is painted for them but the pictures taken of them.
//
// The options' --audio-input, --audio-output and --speed act on the window's sessions as on a
// session without a window: a recording plays the microphone's part, the corrections go where
// the output says, and the recording is read at the speed (the clock runs on the wall's time
// until a session starts, so the session is dated at the press). When the recording has played,
// the session it fed ends as a session without a window does at the end of its input: the
// monitoring screen's stop, without a question, once the recording's last blocks are analysed.
// Without them the window uses the system's devices (or a device a test installed).
//
// Windowed tests use it directly:
//     app::WindowedProgram program(options);        // options.dataDir: a test folder
//     QWidget* window = program.start();
//     QTest::mouseClick(program.mainViewController()->monitorButton(), Qt::LeftButton);
//
// Thread: main. One per process at a time.

#include "app/ExitDeadline.h"
#include "app/LaunchOptions.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class QWidget;

namespace frame {
class AppDelegate;
}
namespace platform::audio {
class FileAudioDevice;
}
namespace interface {
class AdxTopNavController;
}
namespace screens {
class MainViewController;
}

namespace app {

class CloudManagerLink;
class HeadlessAlertLog;
class ProgramSetup;
class WindowedEnvironment;

class WindowedProgram {
public:
    // The window's size when it first opens.
    static constexpr int kDefaultWidth = 1024;
    static constexpr int kDefaultHeight = 700;
    // Seconds of real time a finalisation may take beyond the stop's wait for a recordings disk
    // that does not answer (which the stop keeps itself): the end's own share beyond the disk,
    // so a finalisation at a session's end is given what one at closing is.
    static constexpr double kFinaliseBeyondTheDisk = ExitDeadline::kBeyondTheDisk;
    // Seconds of real time a finalisation at closing (or at a session's end) may take.
    static double finaliseTimeout();

    explicit WindowedProgram(LaunchOptions options);
    WindowedProgram(LaunchOptions options, std::ostream& out, std::ostream& err);
    ~WindowedProgram();
    WindowedProgram(const WindowedProgram&) = delete;
    WindowedProgram& operator=(const WindowedProgram&) = delete;

    // The shown window, or nullptr when there is no toolkit application, the data folder cannot
    // be used or the audio options cannot (launchError() then says why).
    QWidget* start();
    // Why start() failed ("" when it did not), and the exit status that is.
    const std::string& launchError() const { return launchError_; }
    int launchExitStatus() const { return launchExitStatus_; }
    // The caller has prepared the folders and the settings already (ProgramSetup::prepare).
    void setPrepared() { prepared_ = true; }
    // Before start(): nobody will see the window (the program without a window builds its
    // screens on Qt's offscreen platform). The program is in the background from its launch on,
    // as with a hidden window, and alerts are logged instead of shown.
    void setHeadless() { headless_ = true; }
    bool isHeadless() const { return headless_; }
    // Runs the event loop until the window has closed: 0, or 1 when a fault ended a session of
    // the run (the sound server lost: once its alerts are answered the program closes itself, or
    // the owner closes it after a session too short to keep).
    int exec();
    // Finalises a running session and ends the run (idempotent); the window closes.
    void shutdown();
    // The window is asked to close: true when a running session asks the owner first (the
    // window then closes by itself once the confirmed stop has finalised the session).
    bool askBeforeClosing();

    QWidget* window() const;
    screens::MainViewController* mainViewController() const;
    interface::AdxTopNavController* navigationController() const;
    frame::AppDelegate* appDelegate() const { return delegate_.get(); }
    bool isShutDown() const { return shutDown_; }

    // Ends a session the model still runs (monitoring or replay), waiting for its finalisation.
    static void finaliseRunningSession(double timeoutSeconds = finaliseTimeout());
    // A finalisation was not waited for past its bound: its thread (on a disk that does not
    // answer, as likely as not) is left behind, and the process must not wait for it at its end.
    static void noteFinalisationLeftBehind();
    static bool finalisationLeftBehind();

private:
    class Window;
    // The recording that plays the microphone's part has been played. Main thread.
    void recordingHasPlayed();

    LaunchOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    // Holds the data folder for this program when it prepared it itself.
    std::unique_ptr<ProgramSetup> setup_;
    std::shared_ptr<CloudManagerLink> link_;
    std::shared_ptr<WindowedEnvironment> environment_;
    std::unique_ptr<frame::AppDelegate> delegate_;
    std::unique_ptr<HeadlessAlertLog> alertLog_;
    QPointer<QWidget> window_;
    std::string launchError_;
    int launchExitStatus_ = 1;
    bool installedDevice_ = false;
    bool prepared_ = false;
    bool headless_ = false;
    bool started_ = false;
    bool shutDown_ = false;
    std::int64_t sessionsEndedEarlyBefore_ = 0;
    std::shared_ptr<platform::audio::FileAudioDevice> fileInput_;
    // What a stop could not write to a recordings disk that did not answer, said on the
    // terminal: the window that showed it goes, and the log's disk may not answer either.
    platform::ObserverToken stopGaveUp_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace app
