/*
 * Keeps status objects in two lists under one mutex and moves them to and from ".sob" files. The
 * live_ flag decides, through viewed(), which list the viewing calls reach: the session's own when
 * it is false, the separate one when it is true. Saving copies the lines under the lock and writes
 * after releasing it; restoring reads and parses first and locks only to put the result in place.
 * beginLiveSession has to come before the session's first addStatusObject, because it empties the
 * list.
 */
#include "session/AdxStatusObjectArrayManager.h"

#include "frame/AppDelegateHub.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "session/SessionFolders.h"

#include <algorithm>
#include <filesystem>

namespace session {

AdxStatusObjectArrayManager& AdxStatusObjectArrayManager::sharedInstance() {
    static AdxStatusObjectArrayManager instance;
    return instance;
}

void AdxStatusObjectArrayManager::beginLiveSession() {
    std::lock_guard lock(m_);
    live_ = true;
    // Outside a live session a restored file sits in this same list, so clearing it keeps those
    // objects out of the new session's file.
    sessionList_.clear();
    viewList_.clear();
}

void AdxStatusObjectArrayManager::endLiveSession() {
    std::lock_guard lock(m_);
    live_ = false;
    // Only the viewers' list is dropped. The finished session's objects stay and become the viewed
    // ones until a reset, a restore or the next session replaces them.
    viewList_.clear();
}

bool AdxStatusObjectArrayManager::isLiveSessionInProgress() const {
    std::lock_guard lock(m_);
    return live_;
}

void AdxStatusObjectArrayManager::addStatusObject(AdxStatusObject object) {
    std::lock_guard lock(m_);
    sessionList_.push_back(std::move(object));
}

void AdxStatusObjectArrayManager::removeObjectsInArrayFor(std::int32_t type) {
    std::lock_guard lock(m_);
    std::erase_if(sessionList_, [type](const AdxStatusObject& o) { return o.objectType == type; });
}

std::string AdxStatusObjectArrayManager::statusFilePathFor(const std::string& recordingPath) {
    const frame::AppDelegateHub* hub = frame::AppDelegateHub::shared();
    if (!hub)
        return {};
    const std::string folder = hub->appDirSessionSummaries();
    if (folder.empty())
        return {};
    std::string name = std::filesystem::path(recordingPath).filename().string();
    // The last ".m4a" is replaced, so "a.m4a" gives "a.sob"; a name without one keeps its
    // extension, "a.caf" giving "a.caf.sob".
    const std::size_t at = name.rfind(".m4a");
    if (at != std::string::npos)
        name.replace(at, 4, ".sob");
    else
        name += ".sob";
    return (std::filesystem::path(folder) / name).string();
}

std::vector<std::string> AdxStatusObjectArrayManager::sessionLines() const {
    // The mutex is not recursive, so callers must not already hold it.
    std::lock_guard lock(m_);
    std::vector<std::string> lines;
    lines.reserve(sessionList_.size());
    for (const AdxStatusObject& o : sessionList_)
        lines.push_back(o.toString());
    return lines;
}

bool AdxStatusObjectArrayManager::saveArrayToLocation(const std::string& recordingPath) {
    ADX_LOG("Entered");
    // The lines are a snapshot: the disk write below runs unlocked, and objects added meanwhile
    // are not in the file.
    const std::vector<std::string> lines = sessionLines();
    if (lines.empty())
        return true;
    const std::string path = statusFilePathFor(recordingPath);
    if (path.empty()) {
        ADX_LOG("Status objects of %s not saved: the session-summaries folder is unknown", recordingPath.c_str());
        return false;
    }
    std::string error;
    if (!platform::writeStringArray(path, lines, &error)) {
        ADX_LOG("Status objects not saved to %s: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool AdxStatusObjectArrayManager::saveArrayToFolder(const platform::FolderHandle& folder,
                                                    const std::string& recordingName) {
    const std::vector<std::string> lines = sessionLines();
    if (lines.empty())
        return true;
    std::string name = recordingName;
    const std::size_t at = name.rfind(".m4a");
    if (at != std::string::npos)
        name.replace(at, 4, ".sob");
    else
        name += ".sob";
    std::string error;
    if (!SessionFolders::writeLines(folder, name, lines, &error)) {
        ADX_LOG("Status objects not saved to %s: %s", name.c_str(), error.c_str());
        return false;
    }
    return true;
}

void AdxStatusObjectArrayManager::reset() {
    std::lock_guard lock(m_);
    // viewed() takes no lock itself, so it is called with m_ held. During a live session this
    // leaves the recorded objects alone.
    viewed().clear();
}

bool AdxStatusObjectArrayManager::restoreArrayFromLocation(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be checked counts as having no
    // file.
    if (!std::filesystem::exists(path, ec)) {
        std::lock_guard lock(m_);
        viewed().clear();
        return false;
    }
    std::vector<AdxStatusObject> restored;
    std::string error;
    if (auto lines = platform::readStringArray(path, &error)) {
        restored.reserve(lines->size());
        for (const std::string& line : *lines)
            if (auto o = AdxStatusObject::createObjectFromString(line))
                restored.push_back(std::move(*o));
    } else {
        ADX_LOG("Status file %s is not an array of lines: %s", path.c_str(), error.c_str());
    }
    std::lock_guard lock(m_);
    // live_ is read here, not when the call began, so a session that starts during the parsing
    // still keeps its own list and the restored objects go to the viewers' list.
    viewed() = std::move(restored);
    return true;
}

std::vector<AdxStatusObject> AdxStatusObjectArrayManager::statusArray() const {
    std::lock_guard lock(m_);
    return viewed();
}

std::vector<AdxStatusObject> AdxStatusObjectArrayManager::filterArrayFor(std::int32_t type) const {
    std::lock_guard lock(m_);
    std::vector<AdxStatusObject> out;
    // Matches keep their list order and are copied, so the caller can use them after the lock is
    // gone.
    for (const AdxStatusObject& o : viewed())
        if (o.objectType == type)
            out.push_back(o);
    return out;
}

} // namespace session
