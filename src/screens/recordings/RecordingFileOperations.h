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
//   removed. A file that is already gone is skipped.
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
// The system calls go through FileSystemCalls so that tests can make the third move fail.
// Main thread in the program (the list does its file work in place); the class itself keeps
// no state between calls and works on any thread.

#include "screens/recordings/RecordingsListRules.h"
#include "session/LocationFix.h"
#include "session/SessionFilePlan.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screens::recordings {

class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual bool exists(const std::string& path);
    // Renames `from` to `to` unless `to` exists (atomically where the file system can).
    virtual bool moveNoReplace(const std::string& from, const std::string& to, std::string& error);
    virtual bool remove(const std::string& path, std::string& error);
    // Copies the file `from` to `to` unless `to` exists.
    virtual bool copyNoReplace(const std::string& from, const std::string& to, std::string& error);
};

struct OperationResult {
    bool ok = true;
    std::string error; // for the owner and the log, when !ok
};

class RecordingFileOperations {
public:
    explicit RecordingFileOperations(std::shared_ptr<FileSystemCalls> calls = nullptr);

    OperationResult moveAll(const std::vector<FileMove>& moves);
    OperationResult removeAll(const std::vector<std::string>& paths);
    OperationResult copyFile(const std::string& from, const std::string& to);
    // Each move's `from` copied to its `to` (the recording first; see above).
    OperationResult copyAll(const std::vector<FileMove>& copies);

    // Where the plans' intent records go (SessionFilePlan::recordFolder); empty: none.
    void setPlanFolder(std::string folder) { planFolder_ = std::move(folder); }
    // For the tests of a kill: each plan (moveAll, copyAll) stops, as a kill would, once it
    // has done this many steps (writing its record, each move or copy, removing its record),
    // and reports failure. nullopt: plans run whole.
    void stopPlansAfterSteps(std::optional<int> steps) { stopAfterSteps_ = steps; }
    bool exists(const std::string& path) { return calls_->exists(path); }
    FileSystemCalls& calls() { return *calls_; }

    // The hidden name a file is moved aside to before its removal.
    static std::string asideName(const std::string& path, int attempt = 0);

    // The location fixes (status objects of type 3) of the ".sob" file at `statusFilePath`, in
    // file order; none when the file is missing or holds none. Read through a list of its own,
    // never the shared one that a replay may be using.
    static std::vector<session::LocationFix> locationFixes(const std::string& statusFilePath);

private:
    // A plan's start: every destination must be free; then its record (`record`, "" without a
    // plan folder) is written as the first step.
    OperationResult beginPlan(session::SessionFilePlan::Kind kind, const session::SessionFilePlan::Pairs& pairs,
                              int& steps, std::string& record);
    // Whether a simulated kill comes before the next step (counting it otherwise).
    bool killedBeforeNextStep(int& stepsDone) const;

    std::shared_ptr<FileSystemCalls> calls_;
    std::string planFolder_;
    std::optional<int> stopAfterSteps_;
};

} // namespace screens::recordings
