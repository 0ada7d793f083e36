// The rebuild's worker, its words and its hand-over from the start's scan. The analysis itself and
// the files it leaves are in SessionRebuild_files.cpp.

#include "session/SessionRebuild.h"
#include "session/SessionRebuild_worker.h"

#include "frame/AppDelegateHub.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "session/OwnerReporting.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

namespace session {

namespace {

OwnerReporting& reporting() {
    static auto* told = new OwnerReporting; // a worker may outlive the statics
    return *told;
}

std::mutex& programM() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& programPath() {
    static auto* path = new std::string;
    return *path;
}


// What a run left in the work folder beside `summariesFolder`: the program's own, cleared.
void clearLeftWork(const std::string& summariesFolder) {
    const std::string parent = std::filesystem::path(summariesFolder).parent_path().string();
    if (parent.empty())
        return;
    const auto folder = platform::openHeldFolder(parent);
    if (!folder || !folder->exists(SessionRebuild::kWorkFolderName))
        return;
    std::string why;
    if (platform::removeEntry(*folder, SessionRebuild::kWorkFolderName, &why))
        ADX_LOG("What an earlier rebuild left in %s/%s is cleared", parent.c_str(), SessionRebuild::kWorkFolderName);
    else
        ADX_LOG("What an earlier rebuild left in %s/%s could not be cleared: %s", parent.c_str(),
                SessionRebuild::kWorkFolderName, why.c_str());
}

} // namespace

std::string rebuild_detail::program() {
    std::lock_guard lock(programM());
    return programPath();
}

SessionRebuild& SessionRebuild::shared() {
    static auto* rebuild = new SessionRebuild; // its worker may outlive the statics
    return *rebuild;
}

void SessionRebuild::setProgram(std::string path) {
    std::lock_guard lock(programM());
    programPath() = std::move(path);
}

void SessionRebuild::setReporter(std::function<void(const std::string&)> reporter) {
    reporting().setReporter(std::move(reporter));
}

std::vector<SessionRebuild::Job>
SessionRebuild::jobsOf(const AdxFileSystemModel::StartFindings& findings,
                       const std::map<std::string, AdxSessionRecordingFileInfo>& details) {
    std::vector<Job> jobs;
    for (const auto& unfinished : findings.unfinished) {
        const auto it = details.find(unfinished.session);
        if (it == details.end() || !it->second.recordingPath || !it->second.summaryPath || it->second.isOldLayout())
            continue;
        jobs.push_back({unfinished.session, *it->second.recordingPath, *it->second.summaryPath,
                        unfinished.secondsRecorded, unfinished.damaged});
    }
    return jobs;
}

void SessionRebuild::say(const std::string& text) {
    ADX_LOG("%s", text.c_str());
    reporting().tell(text);
}

void SessionRebuild::start(std::vector<Job> jobs) {
    // What an earlier run left (a kill mid-rebuild) goes first, whether or not anything is rebuilt
    // now: the program's own work, never the owner's.
    std::set<std::string> folders;
    if (auto* hub = frame::AppDelegateHub::shared())
        folders.insert(hub->appDirSessionSummaries());
    for (const Job& job : jobs)
        folders.insert(job.summariesFolder);
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_);
        started_ = true;
        if (worker_ && !worker_->done()) {
            ADX_LOG("A rebuild is under way: the start's rebuilds are left to the next start");
            ended_.notify_all();
            return;
        }
        if (!jobs.empty()) {
            worker = std::make_shared<Worker>();
            worker_ = worker;
        }
    }
    // Outside the lock: the list's strip reads the status from the main thread meanwhile.
    for (const std::string& folder : folders)
        if (!folder.empty())
            clearLeftWork(folder);
    if (!worker) {
        std::lock_guard lock(m_);
        ended_.notify_all();
        return;
    }
    // A thread of its own: the analysis of a long session may take minutes, and no queue of the
    // program waits behind it. It is detached: cancel() ends its child and waits for it within a
    // bound, and what it holds (the worker, this object) outlives it.
    try {
        std::thread([this, worker, jobs = std::move(jobs)] {
            try {
                for (const Job& job : jobs) {
                    if (worker->cancelled())
                        break;
                    say(rebuild(job, *worker));
                }
                // The list shows the rebuilt sessions whole from the next look at it.
                if (!worker->cancelled())
                    AdxFileSystemModel::sharedInstance().analyzeStorageForRecordings();
            } catch (...) {
                ADX_LOG("The rebuild ended on an unexpected failure");
            }
            std::lock_guard lock(m_);
            worker->finish();
            ended_.notify_all();
        }).detach();
    } catch (...) {
        // No thread to be had: the rebuild waits for the next start, and nothing waits for it.
        ADX_LOG("The rebuild could not be started: no thread for it");
        std::lock_guard lock(m_);
        worker->finish();
        ended_.notify_all();
    }
}

bool SessionRebuild::started() const {
    std::lock_guard lock(m_);
    return started_;
}

bool SessionRebuild::running() const {
    std::lock_guard lock(m_);
    return worker_ && !worker_->done();
}

bool SessionRebuild::waitUntilDone(double seconds, const std::function<bool()>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock lock(m_);
    for (;;) {
        if (!worker_ || worker_->done())
            return true;
        if ((stop && stop()) || std::chrono::steady_clock::now() >= until)
            return false;
        // A stop is asked from another thread without this lock: looked at often.
        ended_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void SessionRebuild::cancel(double seconds) {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_);
        worker = worker_;
    }
    if (!worker || worker->done())
        return;
    worker->cancel();
    if (!waitUntilDone(seconds))
        ADX_LOG("The rebuild did not end within %.1f s of its stop; the program ends beside it", seconds);
}

std::string SessionRebuild::statusText() const {
    // One short line while it runs: a start after a power cut may find many sessions, and the
    // strip leaves the rows their room. Each session's own sentences go to the terminal and the
    // log; its row says what it holds at the list's next look.
    return running() ? "A session cut off is being rebuilt from its recording; its row shows it when it is done."
                     : std::string();
}

std::string SessionRebuild::beginText(const std::string& session, std::optional<double> seconds) {
    return "The history and analysis of your session " + session + " are being rebuilt from its recording" +
           (seconds ? " (" + AdxFileSystemModel::lengthWords(*seconds) + " of sound)" : std::string()) +
           ", as the program analyses a recording given as its input; the rest of the program goes on meanwhile.";
}

std::string SessionRebuild::doneText(const std::string& session, std::size_t entries) {
    return "The history and analysis of your session " + session + " were rebuilt from its recording (" +
           std::to_string(entries) + (entries == 1 ? " history entry" : " history entries") +
           "), and are marked as rebuilt: the corrections played while it was recorded are not known, and none "
           "are shown.";
}

std::string SessionRebuild::notRebuiltText(const std::string& session, const std::string& why) {
    return "The history and analysis of your session " + session + " cannot be rebuilt from its recording: " + why +
           ". Its recording is kept as it is, and nothing was invented in their place.";
}

std::string SessionRebuild::stoppedText(const std::string& session) {
    return "The rebuild of your session " + session +
           " was stopped with the program; nothing of it was kept, and the next start does it again.";
}

} // namespace session
