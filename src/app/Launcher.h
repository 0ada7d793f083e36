#pragma once
// `tessivon [options]`: reads the options, fixes the folders and the settings store, chooses
// the audio devices (a recording stands in for the microphone when asked, and the packaged
// sample when there is no capture device), names the cloud folder, starts the application
// delegate, and then either opens the window with the title screen (WindowedProgram; when not
// headless, not monitoring at launch, and a display is there) or runs the main job when asked to
// monitor: the session runs until its input ends or a stopping signal arrives, is finalised in
// order, and its summary is printed. A job that runs on the screens (the program's own) gets
// them built by WindowedProgram on Qt's offscreen platform, with no window shown. The program
// then records that it terminates.
//
// Exit status: 0 on success, 1 when the job cannot run (a data folder that cannot be used, an
// unreadable input, an output that cannot be written, a device named that is not there, a
// session that fails or that a full disk ended; in the window, a fault that made the program
// close itself), 2 on a usage error. When a window would have opened, such a launch error is also
// shown in a dialog: a program started from a desktop has no terminal to read.
//
// The log goes to its file in the data folder (logFilePath()); the terminal keeps the summary
// and the errors, and shows the log too with --verbose.
//
// Threads: run() on the main thread, once per process.

#include "app/LaunchOptions.h"
#include "app/MainJob.h"
#include "app/ProgramSetup.h"
#include "platform/NotificationCenter.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;

namespace platform::ui {
class Application;
}

namespace app {

class WindowedProgram;

class Launcher {
public:
    // The recording played when there is no capture device, in the resources' "Sample Files".
    static constexpr const char* kPackagedSample = ProgramSetup::kPackagedSample;

    explicit Launcher(std::unique_ptr<MainJob> job);
    Launcher(std::unique_ptr<MainJob> job, std::ostream& out, std::ostream& err);
    ~Launcher();

    int run(int argc, char** argv);
    int run(const LaunchOptions& options);

    // The packaged sample's path ("" when the resources have none).
    static std::string packagedSamplePath() { return ProgramSetup::packagedSamplePath(); }

    // The session should end (the main job's own stop, or a signal). Main thread.
    void requestStop();

    // A window is opened: not headless, no session at launch, and a display to open it on.
    static bool wantsWindow(const LaunchOptions& options);
    // Where the log is written: Logs/tessivon.log in the data folder.
    static std::string logFilePath() { return ProgramSetup::logFilePath(); }
    using Devices = ProgramSetup::Devices;
    // The last launch error printed ("" when none).
    const std::string& lastError() const { return lastError_; }

    // A writer's thread, or a finalisation, was left behind at the end of a run (its disk did
    // not answer within the bound the program waits): the process ends at once with `status`,
    // without the exit's clean-up, which could wait for that thread. Otherwise returns. After
    // run(), from main.
    static void endAtOnceWhenAWriterIsLeft(int status);

private:
    // While it is held, a stop that waits for a disk that does not answer says, once, the bound
    // the program's end keeps (an ordinary stop says none: it ends in a moment). Main thread.
    platform::ObserverToken sayTheBoundWhenADiskDoesNotAnswer();
    // The launch error in a dialog, when a window would have opened; then `status`.
    int failLaunch(const LaunchOptions& options, int status);
    // --feed: stored as the settings' tick box.
    static void storeFeedChoice(const LaunchOptions& options);
    // The feed's line of the summary: on (and where to), or off and how to switch it on.
    static std::string feedState(const LaunchOptions& options);
    int runWindowed(const LaunchOptions& options);
    // The main job on the program's screens, built where nobody sees them.
    int runOnScreens(const LaunchOptions& options, const Devices& devices);
    int runMainJob(const LaunchOptions& options, const Devices& devices, WindowedProgram* program = nullptr);
    // The toolkit's application for a run that needs one, unless the caller made one already.
    std::unique_ptr<platform::ui::Application> makeApplication();
    void onSignal(int signal);
    // The end of every run, however it ends: each writer waited for, for a bounded time, and
    // what one could not write said; the last line says what may still keep the process.
    void endWrites();
    // Headless with nothing else to do: waits for the start's scan to hand over its rebuilds of
    // sessions a cut left, and for them to end (a signal stops them). `scanStarted`: the start's
    // scan is under way (else nothing is waited for).
    void waitForTheStartsRebuilds(bool scanStarted);
    // Until the input ends or a stop is asked for; on the screens, in the toolkit's event loop.
    void waitForTheSessionsEnd(bool onScreens);
    void wakeFromWait();
    // From the moment the session's end is known (the input ended, a stop was asked for)
    // until the main job has been told to finalise, a clock driven by the recording holds
    // still: the end falls at the same point of the recording at any load.
    void holdTimeUntilFinalising();
    void releaseTime();

    std::unique_ptr<MainJob> job_;
    std::ostream& out_;
    std::ostream& err_;
    bool stopRequested_ = false;
    // The owner asked for the stop (a signal): a second request stops at once.
    bool ownerAskedToStop_ = false;
    bool inputEnded_ = false;
    bool finalising_ = false;
    bool inMainJob_ = false;
    bool timeHeld_ = false;
    // The folders, the settings, the devices and the log's file of a run.
    ProgramSetup setup_;
    std::string lastError_;
    QEventLoop* waitLoop_ = nullptr;
    // The command line, for the toolkit's application of a windowed run.
    int qtArgc_ = 1;
    char** qtArgv_ = nullptr;
};

} // namespace app
