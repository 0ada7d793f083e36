#pragma once
// Sessions recorded while the recordings folder could not be looked at. A recordings folder that
// is a mount point whose disk is not there is an empty folder on the data folder's disk: a session
// recorded into it would be hidden the moment the disk is mounted again, its summaries set aside
// as if its recording had gone. So such a session is recorded into a folder of the data folder
// itself ("Recorded While Away", beside the summaries), which no mount can hide, and the
// inventory lists it from there. Once the recordings folder is back and looked at, every session
// kept there is moved onto it whole, through a plan with an intent record, and the folder goes.
//
// Whether the recordings folder can be looked at is the inventory's own rule: it cannot be
// opened or listed whole, or it holds no recording while the summaries folder names sessions
// whose recordings are not kept here.
//
// The move: a record naming the files (plain names of this folder) is written durably into the
// plans' folder of the summaries ("<summaries>/.plans/bring-back.move") before the first step;
// each file is then renamed onto the recordings folder, or, across disks, copied under a hidden
// temporary name, made durable and renamed into place, and only then removed here; the record
// goes last. A start that finds a record settles it before anything is scanned: a file whose
// copy is in place is removed here, a temporary copy left by a kill is removed there, and a file
// not yet copied stays here for the next move. The recording is moved last, so a session is
// never listed from the recordings folder with its picture still here.
//
// Threads: any; the caller holds the file-system lock (AppDelegateHub::fileSystemSyncLock) for
// settle/bringBack. placeForSession is called by the session's start.

#include "platform/FolderHandle.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace frame {
class AppDelegateHub;
}

namespace session {

class RecordedWhileAway {
public:
    static constexpr const char* kFolderName = "Recorded While Away";
    static constexpr const char* kRecordName = "bring-back.move";

    // The folder for the hub's summaries folder: beside it, in the data folder ("" without one).
    static std::string folderPath(const std::string& summariesFolder);
    static std::string folderPath(const frame::AppDelegateHub& hub);

    // Why the open recordings folder cannot be looked at (nullopt: it can), by the inventory's
    // rule; `keptHere` are the sessions (base names) whose recordings lie in this folder, and
    // `beingRecorded` tells the session recorded now, which proves nothing of the folder.
    static std::optional<std::string> outOfSight(const platform::FolderHandle& recordings,
                                                 const platform::FolderHandle& summaries,
                                                 const std::set<std::string>& keptHere,
                                                 const std::function<bool(const std::string&)>& beingRecorded);

    // Where a session started now records: the hub's recordings folder, or this folder (made
    // when missing) while the recordings folder cannot be looked at. The path, for
    // SessionFolders::open.
    static std::string placeForSession(const frame::AppDelegateHub& hub);

    // The sessions (base names) whose recordings lie in this folder, and their files.
    struct Kept {
        std::set<std::string> sessions;
        std::vector<std::string> files;
    };
    static Kept keptIn(const platform::FolderHandle& folder);

    // Settles a record a kill left, then moves every session kept here (but the one being
    // recorded) onto the recordings folder when it can be looked at. Returns the owner's words
    // for what it did or why the sessions wait ("" when there is nothing to say).
    static std::string settleAndBringBack(frame::AppDelegateHub& hub,
                                          const std::function<bool(const std::string&)>& beingRecorded);

    // The owner's words for sessions that wait here for `recordings`.
    static std::string waitingText(std::size_t sessions, const std::string& folder, const std::string& recordings,
                                   const std::string& why);

    // A test seam: run before each step of the move ("record", "copy NAME", "remove NAME",
    // "done"); false stops the plan there, as a kill would, for a test of the next start.
    static void setStepHookForTesting(std::function<bool(const std::string& step)> hook);
    static bool step(const std::string& what);
};

} // namespace session
