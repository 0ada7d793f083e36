// Where a session records while the recordings folder is away (by its mark), and what the start
// tells the owner of it.

#include "session/RecordedWhileAway.h"

#include "frame/AppDelegateHub.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace session {

namespace {

// Chooses the folder a new session records in and passes news of sessions kept elsewhere to the
// launcher's reporter. placeForSession looks at the recordings folder, telling lookAt which
// sessions the away folder already holds, and turns to the away folder only when the recordings
// folder is judged not to be here and the other can be made. The reporter and the test hook are
// shared by all threads, each behind its own lock.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRecordingName(const std::string& name) {
    return name[0] != '.' && (endsWith(name, ".m4a") || endsWith(name, ".caf"));
}

// Only the last extension goes: "a.b.m4a" becomes "a.b", and a name without a dot stays whole.
std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::mutex hookLock;
std::mutex reporterLock;
RecordedWhileAway::Reporter& reporter() {
    static auto* held = new RecordedWhileAway::Reporter; // a scan may outlive the statics
    return *held;
}
std::function<bool(const std::string&)>& stepHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

} // namespace

// The away folder lies beside the summaries folder, under the same parent. An empty path gives an
// empty one, which placeForSession takes as having no such place.
std::string RecordedWhileAway::folderPath(const std::string& summariesFolder) {
    if (summariesFolder.empty())
        return {};
    return (fs::path(platform::DataFolder::normalPath(summariesFolder)).parent_path() / kFolderName).string();
}

std::string RecordedWhileAway::folderPath(const frame::AppDelegateHub& hub) {
    return folderPath(hub.appDirSessionSummaries());
}

// A folder that cannot be listed gives the same empty result as an empty folder. `files` takes
// every name not starting with a dot, while `sessions` takes only the base names of recordings, so
// a session with both an .m4a and a .caf counts once.
RecordedWhileAway::Kept RecordedWhileAway::keptIn(const platform::FolderHandle& folder) {
    Kept kept;
    const auto listing = folder.list();
    if (!listing)
        return kept;
    for (const std::string& name : *listing) {
        if (name.empty() || name[0] == '.')
            continue;
        kept.files.push_back(name);
        if (isRecordingName(name))
            kept.sessions.insert(withoutExtension(name));
    }
    return kept;
}

// Whatever cannot be settled ends in the usual recordings path: no data folder, an empty path, an
// away folder outside the data folder, a folder that does not open, or one that cannot be made.
// The away path is returned only after makeFolders has succeeded, so the caller gets a folder that
// exists.
std::string RecordedWhileAway::placeForSession(const frame::AppDelegateHub& hub) {
    const std::string recordingsPath = hub.appDirSessionRecordings();
    const auto data = platform::DataFolder::shared();
    const std::string awayPath = folderPath(hub);
    if (!data || recordingsPath.empty() || awayPath.empty() || !data->contains(awayPath))
        return recordingsPath;
    const auto recordings = data->openFolderAt(recordingsPath);
    const auto summaries = data->openFolderAt(hub.appDirSessionSummaries());
    if (!recordings || !summaries)
        return recordingsPath; // refused as it always was, with the folder named
    // Stays empty when the away folder cannot be opened, as before its first use.
    std::set<std::string> keptHere;
    if (const auto away = data->openFolderAt(awayPath))
        keptHere = keptIn(*away).sessions;
    const Sight sight = lookAt(
        *recordings, *summaries, [&](const std::string& base) { return keptHere.count(base) > 0; }, nullptr, true);
    if (sight.here)
        return recordingsPath;
    const auto why = std::optional<std::string>(whyAway(sight, summaries->path()));
    int error = 0;
    std::string blockedAt;
    const auto relative = data->relativeName(awayPath);
    if (!relative || !data->makeFolders(*relative, &error, &blockedAt)) {
        // EINVAL stands in when no error number was set, since strerror(0) would describe a
        // success.
        ADX_LOG("The session is recorded in %s as it is (%s); %s cannot be made: %s", recordingsPath.c_str(),
                why->c_str(), awayPath.c_str(), std::strerror(error ? error : EINVAL));
        return recordingsPath;
    }
    ADX_LOG("The folder %s could not be looked at (%s): the session is recorded in %s until it is back",
            recordingsPath.c_str(), why->c_str(), awayPath.c_str());
    return awayPath;
}

// The count governs the verbs and pronouns: 1 gives "1 session ... is kept ... It is moved", 3
// gives "3 sessions ... are kept ... They are moved". An empty `why` leaves out the bracketed
// reason.
std::string RecordedWhileAway::waitingText(std::size_t sessions, const std::string& folder,
                                           const std::string& recordings, const std::string& why) {
    const std::string count = sessions == 1 ? "1 session" : std::to_string(sessions) + " sessions";
    return count + " recorded while the folder " + recordings + " could not be looked at " +
           (sessions == 1 ? "is" : "are") + " kept in " + folder +
           ", on the data folder's own disk, and listed from there. " + (sessions == 1 ? "It is" : "They are") +
           " moved onto " + recordings + " once that folder is back" + (why.empty() ? "" : " (now " + why + ")") +
           ": bring it back there and start the program again or open the recordings list.";
}

// NotBroughtBack leaves the switch for the last return, which also gives a value outside the enum
// a title. With no default label, compilers can warn of a news kind added later.
const char* RecordedWhileAway::titleKey(News news) {
    switch (news) {
    case News::Away:
        return "RECORDINGS_FOLDER_AWAY_ALERT_TITLE";
    case News::BroughtBack:
        return "SESSIONS_BROUGHT_BACK_ALERT_TITLE";
    case News::NotBroughtBack:
        break;
    }
    return "SESSIONS_NOT_BROUGHT_BACK_ALERT_TITLE";
}

// Waits for a report in progress to finish. The lock is not recursive, so a reporter must not call
// this or tell() itself.
void RecordedWhileAway::setReporter(Reporter told) {
    std::lock_guard lock(reporterLock);
    reporter() = std::move(told);
}

void RecordedWhileAway::tell(News news, const std::string& text, bool wayBack) {
    // Called under the lock: once the launcher took its reporter away, no scan holds a copy.
    std::lock_guard lock(reporterLock);
    if (reporter() && !text.empty())
        reporter()(news, text, wayBack);
}

void RecordedWhileAway::setStepHookForTesting(std::function<bool(const std::string& step)> hook) {
    std::lock_guard lock(hookLock);
    stepHook() = std::move(hook);
}

// The hook is copied under the lock and called outside it, so it may set another hook or take its
// time without blocking other threads. With no hook the answer is true; a hook that returns false
// makes the step answer false.
bool RecordedWhileAway::step(const std::string& what) {
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard lock(hookLock);
        hook = stepHook();
    }
    return !hook || hook(what);
}

} // namespace session
