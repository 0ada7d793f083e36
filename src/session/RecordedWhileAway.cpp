// Where a session records while the recordings folder cannot be looked at, and the rule that
// tells it: the inventory's own (a folder that cannot be listed whole, or one that holds no
// recording while the summaries name sessions it should hold).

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

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRecordingName(const std::string& name) {
    return name[0] != '.' && (endsWith(name, ".m4a") || endsWith(name, ".caf"));
}

std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The session a summary file names (".his", ".sob", "BASE[000].arl"), or nullopt.
std::optional<std::string> summaryBase(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return std::nullopt;
    if (endsWith(name, ".his") || endsWith(name, ".sob"))
        return name.substr(0, name.size() - 4);
    if (endsWith(name, ".arl")) {
        std::string base = name.substr(0, name.size() - 4);
        if (const auto bracket = base.rfind('['); bracket != std::string::npos)
            base.erase(bracket);
        return base;
    }
    return std::nullopt;
}

std::mutex hookLock;
std::function<bool(const std::string&)>& stepHook() {
    static std::function<bool(const std::string&)> hook;
    return hook;
}

} // namespace

std::string RecordedWhileAway::folderPath(const std::string& summariesFolder) {
    if (summariesFolder.empty())
        return {};
    return (fs::path(platform::DataFolder::normalPath(summariesFolder)).parent_path() / kFolderName).string();
}

std::string RecordedWhileAway::folderPath(const frame::AppDelegateHub& hub) {
    return folderPath(hub.appDirSessionSummaries());
}

std::optional<std::string> RecordedWhileAway::outOfSight(const platform::FolderHandle& recordings,
                                                         const platform::FolderHandle& summaries,
                                                         const std::set<std::string>& keptHere,
                                                         const std::function<bool(const std::string&)>& beingRecorded) {
    int error = 0;
    const auto listing = recordings.list(&error);
    if (!listing)
        return std::string("it cannot be listed: ") + std::strerror(error ? error : EIO);
    for (const std::string& name : *listing)
        if (isRecordingName(name) && !(beingRecorded && beingRecorded(withoutExtension(name))))
            return std::nullopt;
    const auto summaryNames = summaries.list(&error);
    if (!summaryNames)
        return std::string("the summaries folder cannot be listed: ") + std::strerror(error ? error : EIO);
    std::set<std::string> named;
    for (const std::string& name : *summaryNames)
        if (const auto base = summaryBase(name); base && !keptHere.count(*base) && !(beingRecorded && beingRecorded(*base)))
            named.insert(*base);
    if (named.empty())
        return std::nullopt;
    return "it holds no recording while the summaries folder " + summaries.path() + " names " +
           std::to_string(named.size()) + (named.size() == 1 ? " session" : " sessions") +
           " (a disk that is not mounted there, or a folder moved away)";
}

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
    std::set<std::string> keptHere;
    if (const auto away = data->openFolderAt(awayPath))
        keptHere = keptIn(*away).sessions;
    const auto why = outOfSight(*recordings, *summaries, keptHere, nullptr);
    if (!why)
        return recordingsPath;
    int error = 0;
    std::string blockedAt;
    const auto relative = data->relativeName(awayPath);
    if (!relative || !data->makeFolders(*relative, &error, &blockedAt)) {
        ADX_LOG("The session is recorded in %s as it is (%s); %s cannot be made: %s", recordingsPath.c_str(),
                why->c_str(), awayPath.c_str(), std::strerror(error ? error : EINVAL));
        return recordingsPath;
    }
    ADX_LOG("The folder %s could not be looked at (%s): the session is recorded in %s until it is back",
            recordingsPath.c_str(), why->c_str(), awayPath.c_str());
    return awayPath;
}

std::string RecordedWhileAway::waitingText(std::size_t sessions, const std::string& folder,
                                           const std::string& recordings, const std::string& why) {
    const std::string count = sessions == 1 ? "1 session" : std::to_string(sessions) + " sessions";
    return count + " recorded while the folder " + recordings + " could not be looked at " +
           (sessions == 1 ? "is" : "are") + " kept in " + folder +
           ", on the data folder's own disk, and listed from there. " + (sessions == 1 ? "It is" : "They are") +
           " moved onto " + recordings + " once that folder is back" + (why.empty() ? "" : " (now " + why + ")") +
           ": bring it back there and start the program again or open the recordings list.";
}

void RecordedWhileAway::setStepHookForTesting(std::function<bool(const std::string& step)> hook) {
    std::lock_guard lock(hookLock);
    stepHook() = std::move(hook);
}

bool RecordedWhileAway::step(const std::string& what) {
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard lock(hookLock);
        hook = stepHook();
    }
    return !hook || hook(what);
}

} // namespace session
