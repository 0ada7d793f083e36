#pragma once
// The file work of the recordings list, each operation all-or-nothing, because a rename or a
// delete that stops half-way destroys the owner's evidence: a session whose recording has a
// new name while its history keeps the old one no longer replays, and a half-deleted session
// loses its companions without losing its row.
//
// - moveAll: every destination must be free; the moves run in order and never replace a
//   file; when one fails, the moves already made are undone in reverse order.
// - removeAll: each file is first moved aside to a hidden name in its own folder (a rename in
//   one folder, which cannot fail for want of space); when one cannot be moved aside, those
//   already moved are put back and nothing is removed. Only then are the moved-aside files
//   removed. A file that is already gone is skipped; one that cannot be looked at refuses the
//   whole deletion, since "not seen" is not "gone".
// - copyFile never replaces a file at the destination; it copies to a hidden temporary name
//   and renames the copy into place when it is complete, so a copy cut short is never taken
//   for a whole one.
// - copyAll: the same for a set of files (an export), all or nothing; the copies are renamed
//   into place in order, so the last (the recording) makes the copy.
//
// With a plan folder set, moveAll and copyAll are plans that survive a kill: they write their
// intent record (SessionFilePlan) before the first step and remove it after the last; the
// next inventory scan settles a record it finds. The caller holds the file-system lock for
// the whole plan.
//
// Every operation opens the folders it works in once, before its first step: those inside the
// data folder (platform::DataFolder::shared()) with no link followed at any step, the others (a
// cloud folder, or every folder when no data folder is known) as named. Every check and every
// act, the plan's record included, then goes through those open folders by plain names, so a
// folder exchanged for a link, moved or replaced while the operation runs never turns a step
// onto another folder: the session's files stay together in the folder that was opened, and
// nothing elsewhere is touched. A folder inside the data folder that is a link when it is opened
// is refused, with nothing done.
//
// The system calls go through FileSystemCalls so that tests can make the third move fail, or
// change the folders between two steps. Main thread in the program (the list does its file work
// in place); the class itself keeps no state between calls and works on any thread.

#include "platform/FolderHandle.h"
#include "screens/recordings/RecordingsListRules.h"
#include "session/LocationFix.h"
#include "session/SessionFilePlan.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screens::recordings {

// What the operations do to the files of an open folder, by plain names.
class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    // Whether `name` is an entry of `folder` (a link counts as itself).
    virtual bool exists(const platform::FolderHandle& folder, const std::string& name);
    // The same, three-way: an entry whose status cannot be read for another reason than its
    // absence (EIO, EACCES) is unseen, not missing.
    virtual Presence presence(const platform::FolderHandle& folder, const std::string& name);
    // Renames `from` to `to` in `folder` unless `to` exists.
    virtual bool moveNoReplace(const platform::FolderHandle& folder, const std::string& from, const std::string& to,
                               std::string& error);
    // Removes `name` of `folder` (a link itself, never what it names).
    virtual bool remove(const platform::FolderHandle& folder, const std::string& name, std::string& error);
    // Copies the plain file `from` of `source` to the new file `to` of `destination` unless `to`
    // exists; a copy cut short (a full disk) is removed.
    virtual bool copyNoReplace(const platform::FolderHandle& source, const std::string& from,
                               const platform::FolderHandle& destination, const std::string& to, std::string& error);
    // Called before each step of an operation (0: its first, once its checks are done), so that
    // a test can change the folders at a chosen point between a check and an act.
    virtual void beforeStep(int stepsDone) { (void)stepsDone; }
    // Called when an operation returns, done or not.
    virtual void operationEnded() {}
    // Called before and after each look for a file (RecordingFileOperations::presence), so that
    // a test can make its folder unopenable for that moment only.
    virtual void beforeLook(const std::string& path) { (void)path; }
    virtual void afterLook(const std::string& path) { (void)path; }
};

struct OperationResult {
    bool ok = true;
    std::string error; // for the owner and the log, when !ok
};

class RecordingFileOperations {
public:
    explicit RecordingFileOperations(std::shared_ptr<FileSystemCalls> calls = nullptr);

    // Each move within one folder.
    OperationResult moveAll(const std::vector<FileMove>& moves);
    // A session renamed: each companion looked for (renamePlan, through presence), then every
    // file moved as moveAll moves them. A companion whose folder could not be looked at refuses
    // the whole rename, in words that name the folder, with nothing moved.
    OperationResult renameSession(const session::AdxSessionRecordingFileInfo& info, const std::string& newName);
    OperationResult removeAll(const std::vector<std::string>& paths);
    OperationResult copyFile(const std::string& from, const std::string& to);
    // Each move's `from` copied to its `to` (the recording first; see above).
    OperationResult copyAll(const std::vector<FileMove>& copies);
    // Removes one file (a temporary copy the cloud did not take in).
    OperationResult removeFile(const std::string& path);

    // Where the plans' intent records go (SessionFilePlan::recordFolder of a summaries folder);
    // empty: none.
    void setPlanFolder(std::string folder) { planFolder_ = std::move(folder); }
    // For the tests of a kill: each plan (moveAll, copyAll) stops, as a kill would, once it
    // has done this many steps (writing its record, each move or copy, removing its record),
    // and reports failure. nullopt: plans run whole.
    void stopPlansAfterSteps(std::optional<int> steps) { stopAfterSteps_ = steps; }
    // Whether the file at `path` is there, looked up in its folder opened as the operations open
    // it. Unseen when that folder cannot be opened (a link, missing, EMFILE, EIO, EACCES) or the
    // entry cannot be looked at; `why` (when given) then gets the reason, for the owner.
    Presence presence(const std::string& path, std::string* why = nullptr);

    // The hidden name a file is moved aside to before its removal.
    static std::string asideName(const std::string& path, int attempt = 0);

    // The location fixes (status objects of type 3) of the ".sob" file at `statusFilePath`, in
    // file order; none when the file is missing or holds none. Read through a list of its own,
    // never the shared one that a replay may be using.
    static std::vector<session::LocationFix> locationFixes(const std::string& statusFilePath);

private:
    // The folders of one operation, each opened once (see above).
    struct OpenFolders;
    struct Place {
        const platform::FolderHandle* folder = nullptr;
        std::string name;
    };
    // A plan's record: its open folder and its name there ("": none written).
    struct PlanRecord {
        std::optional<platform::FolderHandle> folder;
        std::string name;
    };
    // A plan's start: every destination must be free and the records' folder open; then its
    // record is written as the first step.
    OperationResult beginPlan(session::SessionFilePlan::Kind kind, const session::SessionFilePlan::Pairs& pairs,
                              const std::vector<Place>& destinations, OpenFolders& folders, int& steps,
                              PlanRecord& record);
    // moveAll's work, without telling the calls that an operation ended.
    OperationResult moveAllOnce(const std::vector<FileMove>& moves);
    // Whether a simulated kill comes before the next step (counting it otherwise).
    bool killedBeforeNextStep(int& stepsDone) const;

    std::shared_ptr<FileSystemCalls> calls_;
    std::string planFolder_;
    std::optional<int> stopAfterSteps_;
};

} // namespace screens::recordings
