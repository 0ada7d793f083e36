#pragma once
// What can be rebuilt of a session a kill or a power cut left with its recording alone (its
// history, status and analysis were never written): the start that finds such a session runs its
// recording through the program's own analysis of a recording given as the input, the very road a
// monitoring session on a recording takes, so the history and analysis are what that run makes.
// The analysis runs as a child program of its own (its own clock, its own data folder, no
// microphone, no sound played, no mail, no feed, no correction), in a work folder beside the
// summaries folder (kWorkFolderName), while this program goes on; its files then take the
// session's name and its time line (the moments the session was recorded), and its status file
// carries the rebuilt mark (AdxStatusObject::kRebuiltFromRecording): the corrections played while
// it was recorded are not known, and none are invented.
//
// Whole or not at all: the child writes only in the work folder; the rebuilt files go into the
// summaries folder through the one durable write, each under a temporary name until it is whole,
// the history last, so the session counts as rebuilt only once everything else is in place. A
// kill at any step leaves the session without a history (the next start rebuilds it again, over
// what a half-done rebuild placed) and the work folder, which the next start clears.
//
// What cannot be rebuilt is said and left as it is: a recording that cannot be read from its
// start, one too short for a session the program keeps, one whose analysis keeps nothing.
//
// Said while it lasts: a sentence when a rebuild begins and when it ends (the reporter: the
// terminal headless), and statusText() for the recordings list's strip.
//
// Threads: start, cancel and the accessors from any thread; the rebuilds run on a worker thread
// of their own (never the main thread, never the audio callback). cancel() ends the child at once
// and waits for the worker only within the bound it is given.

#include "session/AdxFileSystemModel.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace session {

class SessionRebuild {
public:
    // The work folder beside the summaries folder: the program's own, cleared at each start.
    static constexpr const char* kWorkFolderName = ".Rebuilding";
    // A recording of this many seconds or fewer makes no session the program keeps.
    static constexpr double kLongestNotRebuilt = 30.0;

    // One session to rebuild: its base name, the folders of its recording and its summaries, and
    // what the start's scan found of its recording.
    struct Job {
        std::string session;
        std::string recordingFolder;
        std::string summariesFolder;
        std::optional<double> secondsRecorded;
        bool damaged = false;
    };

    static SessionRebuild& shared();

    // The program that analyses a recording given as its input (the launcher's own executable);
    // empty: nothing is rebuilt (said).
    static void setProgram(std::string path);
    // Told each sentence the rebuilds have for the owner; empty: the log alone says it.
    static void setReporter(std::function<void(const std::string&)> reporter);

    // The sessions of the start's scan to rebuild.
    static std::vector<Job> jobsOf(const AdxFileSystemModel::StartFindings& findings,
                                   const std::map<std::string, AdxSessionRecordingFileInfo>& details);

    // Clears what an earlier run left in the work folders of `jobs`' summaries folders, then
    // rebuilds each in turn on the worker. The start's scan calls it (with no jobs too: the start
    // has then been looked at).
    void start(std::vector<Job> jobs);
    // Whether the start's rebuilds were handed over (start was called), and whether the worker
    // still runs.
    bool started() const;
    bool running() const;
    // Waits (real time) until the worker has ended, `stop` holds or `seconds` pass; true when
    // it has ended.
    bool waitUntilDone(double seconds, const std::function<bool()>& stop = {});
    // Ends the rebuild under way at once (its child ended; what it half did stays in the work
    // folder for the next start) and waits for the worker at most `seconds`.
    void cancel(double seconds);
    // The owner's words for the list's strip while rebuilds run; "" when none runs.
    std::string statusText() const;

    // The words said. Public for the tests of their wording.
    static std::string beginText(const std::string& session, std::optional<double> seconds);
    static std::string doneText(const std::string& session, std::size_t entries);
    static std::string notRebuiltText(const std::string& session, const std::string& why);
    static std::string stoppedText(const std::string& session);

    // The worker's state (SessionRebuild_worker.h): internal to the rebuild's files.
    struct Worker;

private:
    SessionRebuild() = default;
    void say(const std::string& text);
    // One job on the worker; the sentence that ends it.
    std::string rebuild(const Job& job, Worker& worker);

    mutable std::mutex m_;
    std::condition_variable ended_;
    std::shared_ptr<Worker> worker_;
    bool started_ = false;
};

} // namespace session
