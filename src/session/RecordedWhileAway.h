#pragma once
// Sessions recorded while the recordings folder could not be looked at. A recordings folder that
// is a mount point whose disk is not there is an empty folder on the data folder's disk: a session
// recorded into it would be hidden the moment the disk is mounted again, its summaries set aside
// as if its recording had gone. So such a session is recorded into a folder of the data folder
// itself ("Recorded While Away", beside the summaries), which no mount can hide, and the
// inventory lists it from there. Once the recordings folder is back and looked at, every session
// kept there is moved onto it whole, through a plan with an intent record, and the folder goes.
//
// Whether the recordings folder is there is known by the mark the program wrote on it (a random
// identifier in a hidden file of the folder, noted beside the summaries): a folder that holds the
// noted mark is the recordings folder whatever it holds, one emptied by hand too; one that cannot
// be listed, or holds no mark or another one (a disk not mounted there, another disk, the mark
// removed by hand), is away. A mark missing or another found is a guess, said as one, with the way
// back (takeAsIs: the folder taken as it is, its mark noted). A data folder from before marks is
// marked when its recordings folder is first seen as the rule before marks saw it (it holds a
// recording, or the summaries name no session); while sessions wait here for it, only when it
// is seen with its sessions (it holds the recordings of most of those the summaries name).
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

    static constexpr const char* kMarkName = ".tessivon-recordings-mark";
    static constexpr const char* kMarkNoteName = ".recordings-mark";

    // What the recordings folder's mark tells.
    enum class Mark { None, Missing, Other, NotYet };
    struct Sight {
        bool here = false;
        // Listed, but its mark is not the noted one (or no mark was written yet and the folder is
        // not seen with its sessions): a guess, and takeAsIs is the way back.
        bool guess = false;
        Mark mark = Mark::None;
        std::size_t heldHere = 0, named = 0; // Mark::NotYet: the sessions named, and held here
        std::string why;                     // it cannot be listed: why
    };
    // The open recordings folder as its mark tells it. `keptElsewhere`: sessions (base names)
    // whose recordings lie in another folder; `beingRecorded`: the session recorded now, which
    // proves nothing of the folder. `mayMark`: a folder first seen with its sessions is marked.
    static Sight lookAt(const platform::FolderHandle& recordings, const platform::FolderHandle& summaries,
                        const std::function<bool(const std::string&)>& keptElsewhere,
                        const std::function<bool(const std::string&)>& beingRecorded, bool mayMark);
    // Why a folder not here is away, in the owner's words.
    static std::string whyAway(const Sight& sight, const std::string& summaries);
    // The way back: the recordings folder as it is now is the owner's; the mark it holds (or a
    // new one written on it) is noted. False, with why.
    static bool takeAsIs(const platform::FolderHandle& recordings, const platform::FolderHandle& summaries,
                         std::string* why);
    static bool takeAsIs(frame::AppDelegateHub& hub, std::string* why);

    // The start's words for the recordings folder away: one short paragraph, with where a session
    // recorded now is kept and how many wait there.
    static std::string awayText(const std::string& recordings, const Sight& sight, const std::string& summaries,
                                const std::string& keptIn, std::size_t waiting);
    // The way back, said after awayText: in the window an answer, without one an option.
    static constexpr const char* kTakeAsIsAnswer = "Use This Folder";
    static constexpr const char* kTakeAsIsOption = "--use-folder recordings";

    // What the start tells the owner of the recordings folder (headless the terminal, in the
    // window an alert titled by the news): its folder away (with the way back when `wayBack`),
    // sessions moved onto it, sessions that could not be.
    enum class News { Away, BroughtBack, NotBroughtBack };
    using Reporter = std::function<void(News news, const std::string& text, bool wayBack)>;
    static void setReporter(Reporter reporter);
    // The string key of the title each news is said under in the window: what happened, each its
    // own (good news never under a title of trouble).
    static const char* titleKey(News news);
    static void tell(News news, const std::string& text, bool wayBack);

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
    // recorded) onto the recordings folder when it is there by its mark. Returns the owner's
    // words for what it did, or why sessions wait while the folder is there ("" when there is
    // nothing to say, and while the folder is away: the scan says that, once). `broughtBack`:
    // the words are the good news of sessions moved (else of sessions that could not be).
    static std::string settleAndBringBack(frame::AppDelegateHub& hub,
                                          const std::function<bool(const std::string&)>& beingRecorded,
                                          bool* broughtBack = nullptr);

    // The owner's words for sessions that wait here for `recordings`.
    static std::string waitingText(std::size_t sessions, const std::string& folder, const std::string& recordings,
                                   const std::string& why);

    // A test seam: run before each step of the move ("record", "copy NAME", "remove NAME",
    // "done"); false stops the plan there, as a kill would, for a test of the next start.
    static void setStepHookForTesting(std::function<bool(const std::string& step)> hook);
    static bool step(const std::string& what);
};

} // namespace session
