#pragma once
// The list of a session's status objects and its ".sob" file (a property-list array of the
// objects' lines, in the summaries folder, named after the recording).
//
// There is one shared list: the session model fills it while it monitors and saves it at
// finalisation; replay and the recordings screen restore a stored session's file into it to
// read the frequency range or the location track. A restore must never replace the list of
// the session being recorded (the session would then save another session's objects), so
// the session model brackets its session with beginLiveSession() / endLiveSession(). In
// between, the session's objects live apart: addStatusObject, removeObjectsInArrayFor and
// saveArrayToLocation work on them, while reset, restoreArrayFromLocation, statusArray and
// filterArrayFor work on a separate list for whoever views a stored session. Outside a live
// session there is only the one list.
//
// Threads: any. Every operation takes the manager's lock for its own duration; the lists are
// handed out as copies.

#include "session/AdxStatusObject.h"
#include "platform/FolderHandle.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace session {

class AdxStatusObjectArrayManager {
public:
    static AdxStatusObjectArrayManager& sharedInstance();
    AdxStatusObjectArrayManager() = default;

    // The session model's bracket around one monitoring session. begin empties the session's
    // list; end returns the manager to its single list (the session's, as saved).
    void beginLiveSession();
    void endLiveSession();
    bool isLiveSessionInProgress() const;

    // Appends one object to the session's list.
    void addStatusObject(AdxStatusObject object);
    // Removes every object of the type from the session's list.
    void removeObjectsInArrayFor(std::int32_t type);
    // Writes the session's list as "<summaries>/<name>.sob", the name being the last component
    // of `recordingPath` with its last ".m4a" replaced (or ".sob" appended when it has none).
    // An empty list writes nothing (an older file stays) and succeeds. False, logged, when the
    // summaries folder is unknown or the write fails.
    bool saveArrayToLocation(const std::string& recordingPath);
    // As saveArrayToLocation, the ".sob" of `recordingName` written in `folder`, a folder held open.
    bool saveArrayToFolder(const platform::FolderHandle& folder, const std::string& recordingName);

    // The viewed list (the session's outside a live session).
    void reset();
    // Replaces the viewed list by the objects of the ".sob" file at `path`; damaged lines are
    // skipped. False, with an empty list, when no file is there; a file that is not an array
    // of lines gives an empty list (logged) and true.
    bool restoreArrayFromLocation(const std::string& path);
    std::vector<AdxStatusObject> statusArray() const;
    std::vector<AdxStatusObject> filterArrayFor(std::int32_t type) const;

    // The ".sob" path saveArrayToLocation writes for `recordingPath`, or "" without a
    // summaries folder.
    static std::string statusFilePathFor(const std::string& recordingPath);

private:
    // The session's objects as the file's lines (none when there are none).
    std::vector<std::string> sessionLines() const;

    std::vector<AdxStatusObject>& viewed() { return live_ ? viewList_ : sessionList_; }
    const std::vector<AdxStatusObject>& viewed() const { return live_ ? viewList_ : sessionList_; }

    mutable std::mutex m_;
    bool live_ = false;
    std::vector<AdxStatusObject> sessionList_;
    std::vector<AdxStatusObject> viewList_;
};

} // namespace session
