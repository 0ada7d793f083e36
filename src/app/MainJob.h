#pragma once
// The program's main job when it runs without a window (`tessivon --headless --monitor`): one
// monitoring session on the chosen input, as the owner's monitor button would start it. The
// launcher starts it, waits on the main queue for the input to end or for a stopping signal,
// asks it to finalise, and prints the summary it reports.
//
// Threads: every call on the main thread; the finalisation's completion on the main queue.

#include "frame/AdxCallOutcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session {
class SessionSummaryReporter;
}

namespace platform::audio {
class AudioDevice;
class FileAudioDevice;
} // namespace platform::audio

namespace app {

class WindowedProgram;

class MainJob {
public:
    virtual ~MainJob() = default;

    // What the session had to work with.
    struct Context {
        std::shared_ptr<platform::audio::AudioDevice> device;        // installed in the audio session
        std::shared_ptr<platform::audio::FileAudioDevice> fileInput; // when a recording is the input
        double speed = 1.0;                                          // of the platform clock
        // Ends the session as the input's end or a signal would (the job's own reasons: an
        // engine failure, a full disk). Main thread.
        std::function<void()> stop;
        // The program with its screens, for a job that runs on them (else nullptr).
        WindowedProgram* program = nullptr;
    };

    // What a finalised session left behind.
    struct Summary {
        std::string recordingPath; // empty: the session kept no recording
        double durationSeconds = 0.0;
        long hills = 0;
        double barks = 0.0; // barks counted (several-peak hills count 0.7 per peak)
        long reprimands = 0;
        long praises = 0;
        std::vector<std::string> companionFiles; // ".his", ".sob", ".arl" ... written for it
        std::string message;                     // the finalisation's own words, if any
        // The disk filled (the storage check or a failed write ended the session): what was
        // recorded is kept, and the program ends with a failure.
        bool diskFull = false;
        // The memory guard ended the session (the program used more memory than it may): what
        // was recorded is kept when it was long enough, and the program ends with a failure.
        bool memoryExceeded = false;
        // What ended the session before it was stopped, in the owner's words, when the sound
        // failed under it (the sound server gone, a capture that stayed silent): what was
        // recorded up to then is kept when it was long enough, and the program ends with a
        // failure. "" when the session was not cut short so.
        std::string endedEarly;
        // Files of the kept session that could not be written (a folder made read-only, a disk
        // error): they are named in the note, and the program ends with a failure.
        bool filesLost = false;
        // Why the corrections played into the --audio-output file could not be written ("" when
        // they were, or when there is no such file): they are lost, and the program ends with a
        // failure.
        std::string playbackLost;
        // Whether the snapshot feed to the viewer was on, in words (feedState; "" for none).
        std::string feed;
    };

    // The outcome code of a job that is not part of this program (the launcher then says so
    // and exits with success).
    static constexpr std::int32_t kNotAvailable = 1;

    // Activates the audio session and starts monitoring. Not OK, with the message to print,
    // when it cannot; OK with a message when there is something to tell about the session.
    virtual frame::AdxCallOutcome startMonitoring(const Context& context) = 0;
    // Ends the running session and completes its files; `done` gets the summary.
    virtual void finalise(std::function<void(Summary)> done) = 0;
    // The program stops at once, without waiting for the finalisation (a second signal): what a
    // session too short to keep would have removed is removed now. Main thread.
    virtual void stopAtOnce() {}

    // The job drives the program's screens: the launcher builds them (without showing a window)
    // and hands them over in the context.
    virtual bool runsOnScreens() const { return false; }

    // The summary as the program prints it.
    static std::string formatSummary(const Summary& summary);
    // The program's exit status after the session: 1 when something was lost or cut short (a
    // full disk, the memory guard, the sound failing, files or corrections that could not be
    // written), else 0.
    static int exitStatus(const Summary& summary);
    // The snapshot feed in words, for the terminal and the summary: off (and how to switch it
    // on); on, and through which folder; or switched on but not fed, and why. `cloudDir`: the
    // run's --cloud-dir. `feed`: the feed's reporter once the session ran (nullptr before it:
    // only the folder is looked at).
    static std::string feedState(const std::optional<std::string>& cloudDir,
                                 const session::SessionSummaryReporter* feed);
};

} // namespace app
