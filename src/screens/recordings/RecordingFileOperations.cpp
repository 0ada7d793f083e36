/*
 * Renames, copies and deletes recordings as groups of files, so that a group changes together or
 * is put back as far as the disk allows. The file operations first turn paths into open folder
 * handles with a name in each, then make their changes through calls_, which the constructor lets
 * a caller replace. Group renames and copies, when a plan folder is set, write a record before the
 * first change and drop it only once the new names are synced, so an interrupted plan can be
 * settled at the next start. Group deletion keeps no record: it moves files to hidden names first
 * and removes them afterwards.
 */
#include "screens/recordings/RecordingFileOperations.h"

#include "platform/DataFolder.h"
#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/SessionFilePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace screens::recordings {

using platform::FolderHandle;
using Plan = session::SessionFilePlan;

bool FileSystemCalls::exists(const FolderHandle& folder, const std::string& name) {
    return folder.exists(name);
}

// Only ENOENT proves that a file is absent; another error, such as EACCES, gives Unseen. Callers
// read errno right after an Unseen, so a replacement of this call must leave it set.
Presence FileSystemCalls::presence(const FolderHandle& folder, const std::string& name) {
    if (folder.status(name))
        return Presence::There;
    return errno == ENOENT ? Presence::NotThere : Presence::Unseen;
}

bool FileSystemCalls::moveNoReplace(const FolderHandle& folder, const std::string& from, const std::string& to,
                                    std::string& error) {
    // On the disk with its folder before the plan's next step (and before its record goes).
    if (platform::renameDurably(folder, from, to, false))
        return true;
    // Saved at once, because the look-ups below may change errno.
    const int code = errno;
    // Tells the two ways to fail apart. If the new name is missing or the old one still stands,
    // the rename never took place and there is nothing to take back.
    if (!folder.exists(to) || folder.exists(from)) {
        error = std::strerror(code);
        return false;
    }
    // Renamed, and the new name not durable: the rename is taken back, and it failed.
    ADX_LOG("The new name %s could not be made durable: %s", folder.pathOf(to).c_str(), std::strerror(code));
    if (!folder.renameNoReplace(to, from))
        ADX_LOG("The old name %s could not be given back: %s", folder.pathOf(from).c_str(), std::strerror(errno));
    error = std::string("its new name could not be made durable (") + std::strerror(code) + ")";
    return false;
}

bool FileSystemCalls::remove(const FolderHandle& folder, const std::string& name, std::string& error) {
    // Removed for good: a removal said done is not undone by a power cut.
    if (platform::removeDurably(folder, name))
        return true;
    error = std::strerror(errno);
    return false;
}

// Copies one plain file under a name that must be free and syncs its contents. On failure no
// partial file is left by this call; the new name itself is not made durable here, which is left
// to the later move or folder sync.
bool FileSystemCalls::copyNoReplace(const FolderHandle& source, const std::string& from,
                                    const FolderHandle& destination, const std::string& to, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for ever on a named pipe; the check below then turns
    // the pipe down.
    const int in = source.openFile(from, O_RDONLY | O_NONBLOCK);
    if (in < 0) {
        error = errno == ELOOP ? std::string("it is not a plain file") : std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, not on the name, so the file tested is the very one that is
    // read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "it is not a plain file";
        ::close(in);
        return false;
    }
    // O_EXCL makes the open fail when the name is taken. It also means that the unlink at the end
    // can only hit a file created here. The copy gets the source's permission bits, less the
    // process's umask.
    const int out = destination.openFile(to, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777);
    if (out < 0) {
        error = std::strerror(errno);
        ::close(in);
        return false;
    }
    int failure = 0;
    std::vector<char> buffer(1 << 16);
    // Reads up to 65536 bytes a round: a file of 150000 bytes takes full reads of 65536 and 65536,
    // then 18928, then a read of 0 that ends the loop with failure still 0.
    while (failure == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : 0;
            break;
        }
        // A write may take fewer bytes than asked, so `at` moves on by what was written and the
        // rest is offered again.
        for (ssize_t at = 0; at < n && failure == 0;) {
            const ssize_t w = ::write(out, buffer.data() + at, static_cast<std::size_t>(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno and would repeat without end, so it is counted as a
            // full disk.
            if (w <= 0)
                failure = w < 0 ? errno : ENOSPC;
            else
                at += w;
        }
    }
    // Synced before the close, since a successful close does not promise that the data is on the
    // disk.
    if (failure == 0 && !platform::syncFile(out))
        failure = errno;
    ::close(in);
    // Some file systems report a write error only at close. An earlier failure is kept, as it is
    // nearer the cause.
    if (::close(out) != 0 && failure == 0)
        failure = errno;
    if (failure == 0)
        return true;
    // A partial copy (a full disk) is no copy.
    error = std::strerror(failure);
    destination.unlink(to);
    return false;
}

// The folders of one operation, each opened once and kept open to its end.
struct RecordingFileOperations::OpenFolders {
    // Held for the whole operation; it may be null, and then folder() opens paths the ordinary
    // way.
    std::shared_ptr<const platform::DataFolder> data = platform::DataFolder::shared();
    // Places keep plain pointers to these handles. That works because a std::map never moves its
    // elements when others are added, so a container that relocates them must not be put here. The
    // pointers die with this object.
    std::map<std::string, FolderHandle> open; // by normal path

    // The folder `path`; nullptr with what to tell the owner in `error` (and errno's code in
    // `code`) when it cannot be opened.
    const FolderHandle* folder(const std::string& path, std::string& error, int* code = nullptr) {
        // Different spellings of one path share a key and so one handle, which lets callers
        // compare folders by pointer.
        const std::string normal = platform::DataFolder::normalPath(path);
        if (const auto it = open.find(normal); it != open.end())
            return &it->second;
        int failure = 0;
        std::optional<FolderHandle> handle;
        // Links are followed only for folders outside the data folder; one inside it goes through
        // the data folder's own opening, and a link met there is refused below.
        if (data && data->contains(normal))
            handle = data->openFolderAt(normal, &failure);
        else
            handle = FolderHandle::openFollowingLinks(normal, &failure);
        if (!handle) {
            if (code)
                *code = failure;
            // The words say that nothing was changed. This holds because the operations open their
            // folders before their first change, so a new operation must keep that order.
            if (failure == ELOOP || failure == ENOTDIR)
                error = "The folder \"" + normal +
                        "\" is no longer a plain folder of the data folder (it is a link, or a file): nothing was "
                        "changed.";
            else
                error = "The folder \"" + normal + "\" cannot be opened: " + std::strerror(failure) + ".";
            ADX_LOG("Folder refused: %s: %s", normal.c_str(), std::strerror(failure));
            return nullptr;
        }
        // Only a folder that opened is remembered; after a failure, the next call for the same
        // path tries again.
        return &open.emplace(normal, std::move(*handle)).first->second;
    }

    // The file at `path`: its folder, opened once, and its name there.
    std::optional<Place> place(const std::string& path, std::string& error, int* code = nullptr) {
        // Splits the normal path: "/data/a/rec.wav" gives the folder "/data/a" and the name
        // "rec.wav".
        const fs::path normal(platform::DataFolder::normalPath(path));
        const std::string name = normal.filename().string();
        if (!FolderHandle::isPlainName(name)) {
            error = "\"" + path + "\" names no file.";
            // No system call failed here, so a code is supplied for callers that choose by it or
            // print it.
            if (code)
                *code = EINVAL;
            return std::nullopt;
        }
        const FolderHandle* f = folder(normal.parent_path().string(), error, code);
        if (!f)
            return std::nullopt;
        return Place{f, name};
    }
};

// A null `calls` is replaced by the plain disk calls, so the methods use calls_ without testing
// it.
RecordingFileOperations::RecordingFileOperations(std::shared_ptr<FileSystemCalls> calls)
    : calls_(calls ? std::move(calls) : std::make_shared<FileSystemCalls>()) {}

// Counts a step and announces it, or returns true once the set number of steps is done. The caller
// then returns at once with no undo and no clean-up, so the disk stays as an interruption at that
// point would leave it. With a limit of 0 not even the plan record is written; with 1 the record
// exists and no file has changed.
bool RecordingFileOperations::killedBeforeNextStep(int& stepsDone) const {
    if (stopAfterSteps_ && stepsDone >= *stopAfterSteps_)
        return true;
    calls_->beforeStep(stepsDone);
    ++stepsDone;
    return false;
}

Presence RecordingFileOperations::presence(const std::string& path, std::string* why) {
    calls_->beforeLook(path);
    // A destructor makes the call, so afterLook follows beforeLook on each way out of the method.
    struct LookEnded {
        FileSystemCalls& calls;
        const std::string& path;
        ~LookEnded() { calls.afterLook(path); }
    } ended{*calls_, path};
    OpenFolders folders;
    std::string error;
    int code = 0;
    const auto place = folders.place(path, error, &code);
    if (!place) {
        // A folder that cannot be opened tells nothing of what it holds.
        if (why)
            *why = code == ELOOP || code == ENOTDIR ? std::string("it is a link, or not a folder")
                                                    : std::string(std::strerror(code));
        return Presence::Unseen;
    }
    const Presence found = calls_->presence(*place->folder, place->name);
    if (found == Presence::Unseen) {
        // Taken before logging, which may change errno.
        const int failure = errno;
        ADX_LOG("Not looked at: %s: %s", place->folder->pathOf(place->name).c_str(), std::strerror(failure));
        if (why)
            *why = place->name + ": " + std::strerror(failure);
    }
    return found;
}

namespace {

// Returned with the record and half-done files left in place, unlike the results of a real
// failure.
const OperationResult kKilled{false, "the operation was stopped"};

// Tells the calls that an operation has returned.
struct Ending {
    FileSystemCalls& calls;
    ~Ending() { calls.operationEnded(); }
};

std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

} // namespace

// Common start of renames and group copies, counted as one step. A taken destination or a record
// that cannot be written stops the plan while the files are still untouched. On success `record`
// holds what removePlanRecord needs, or stays empty when no plan folder is set.
OperationResult RecordingFileOperations::beginPlan(Plan::Kind kind, const Plan::Pairs& pairs,
                                                  const std::vector<Place>& destinations, OpenFolders& folders,
                                                  int& steps, PlanRecord& record) {
    for (const Place& to : destinations) {
        if (calls_->exists(*to.folder, to.name)) {
            ADX_LOG("Plan refused: %s exists", to.folder->pathOf(to.name).c_str());
            return {false, "A file named " + to.name + " exists already."};
        }
    }
    if (!planFolder_.empty()) {
        // The records' folder is opened, like every other, before the first step.
        std::string error;
        // Opens the parent of the plan folder; the record folder itself is then reached through
        // that handle.
        const FolderHandle* summaries =
            folders.folder(fs::path(platform::DataFolder::normalPath(planFolder_)).parent_path().string(), error);
        if (!summaries)
            return {false, error};
        record.folder = Plan::openRecordFolder(*summaries, error);
        if (!record.folder) {
            ADX_LOG("Plan refused: its record has no folder: %s", error.c_str());
            return {false, "The files could not be prepared: " + error + "."};
        }
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    if (!record.folder)
        return {};
    std::string error;
    const std::optional<std::string> written = Plan::writeRecord(*record.folder, kind, pairs, error);
    if (!written) {
        ADX_LOG("Plan refused: it could not be recorded: %s", error.c_str());
        return {false, "The files could not be prepared: " + error + "."};
    }
    // Set only after the record was written, so an empty name means there is none to remove.
    record.name = *written;
    return {};
}

namespace {

// Does nothing without a folder or a name, so callers need not ask whether the plan was recorded.
void removePlanRecord(const std::optional<FolderHandle>& folder, const std::string& name) {
    if (folder && !name.empty())
        Plan::removeRecord(*folder, name);
}

// Makes the entries of each folder of `places` durable, each folder once.
// "" when they are, else the owner's words for the folder that is not.
template <typename Places>
std::string syncFolders(const Places& places) {
    // Handles are compared by address, which is enough because OpenFolders opens a folder once:
    // three files in one folder cost one sync.
    std::vector<const FolderHandle*> synced;
    for (const auto& place : places) {
        if (std::find(synced.begin(), synced.end(), place.folder) != synced.end())
            continue;
        synced.push_back(place.folder);
        if (!place.folder->sync())
            return place.folder->path() + " could not be made durable: " + std::strerror(errno) + ".";
    }
    return {};
}

} // namespace

OperationResult RecordingFileOperations::moveAll(const std::vector<FileMove>& moves) {
    // Destructors run in reverse order, so an operation that declares this first closes its
    // folders before the calls hear that it has ended.
    const Ending ending{*calls_};
    return moveAllOnce(moves);
}

OperationResult RecordingFileOperations::renameSession(const session::AdxSessionRecordingFileInfo& info,
                                                       const std::string& newName) {
    // The moves go to moveAllOnce and not to moveAll, which has an Ending of its own and would
    // report the end twice.
    const Ending ending{*calls_};
    std::string why;
    // renamePlan asks about files through this function, and `why` keeps the reason of the last
    // look that failed, for the refusal below.
    const RenamePlan plan = renamePlan(info, newName, [&](const std::string& path) { return presence(path, &why); });
    if (plan.unseenFolder) {
        // A companion out of sight for the moment would stay under the old name and be parted
        // from its session: nothing is renamed.
        ADX_LOG("Rename refused: %s could not be looked at (%s)", plan.unseenFolder->c_str(), why.c_str());
        return {false, unseenCompanionRefusal(*plan.unseenFolder, why)};
    }
    return moveAllOnce(plan.moves);
}

// Renames in the order given and undoes everything on the first failure. For two moves the steps
// are the record, the two renames and the finish, so a limit of 3 stops with both files renamed
// and the record still there.
OperationResult RecordingFileOperations::moveAllOnce(const std::vector<FileMove>& moves) {
    OpenFolders folders;
    Plan::Pairs pairs;
    std::vector<Place> from, to;
    for (const FileMove& m : moves) {
        std::string error;
        auto a = folders.place(m.from, error);
        auto b = a ? folders.place(m.to, error) : std::nullopt;
        if (!a || !b)
            return {false, error};
        // moveNoReplace works within a single folder handle, so a pair that spans two folders
        // cannot be carried out.
        if (a->folder != b->folder) {
            ADX_LOG("Rename refused: %s and %s lie in different folders", m.from.c_str(), m.to.c_str());
            return {false, fileName(m.from) + " cannot be renamed into another folder."};
        }
        pairs.emplace_back(m.from, m.to);
        from.push_back(std::move(*a));
        to.push_back(std::move(*b));
    }
    int steps = 0;
    PlanRecord record;
    if (OperationResult begun = beginPlan(Plan::Kind::Rename, pairs, to, folders, steps, record); !begun.ok)
        return begun;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error;
        if (calls_->moveNoReplace(*from[i].folder, from[i].name, to[i].name, error))
            continue;
        ADX_LOG("Error renaming file: %s, %s, %s", error.c_str(), moves[i].from.c_str(), moves[i].to.c_str());
        bool restored = true;
        // Undoes the finished moves, newest first: when the move at index 2 fails, 1 and then 0 go
        // back. The loop carries on after a failed undo, to restore as many names as it can.
        for (std::size_t j = i; j-- > 0;) {
            std::string undoError;
            if (!calls_->moveNoReplace(*to[j].folder, to[j].name, from[j].name, undoError)) {
                restored = false;
                ADX_LOG("Rename could not be undone: %s, %s, %s", undoError.c_str(), moves[j].to.c_str(),
                        moves[j].from.c_str());
            }
        }
        // A rename that could not be undone keeps its record: the next start settles it.
        if (restored)
            removePlanRecord(record.folder, record.name);
        std::string text = fileName(moves[i].from) + " could not be renamed: " + error + ".";
        if (!restored)
            text += " Some files could not be given their old names back.";
        return {false, text};
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    // The new names reach the disk before the record that could undo them goes; a folder that
    // cannot be made durable keeps the record, for the next start to settle.
    if (const std::string notDurable = syncFolders(to); !notDurable.empty())
        return {false, notDurable};
    removePlanRecord(record.folder, record.name);
    return {};
}

// Works in two passes: all files are copied under temporary names, then the copies are renamed
// into place. The slow part, and the one likely to fill the disk, is thus over before any final
// name appears.
OperationResult RecordingFileOperations::copyAll(const std::vector<FileMove>& copies) {
    const Ending ending{*calls_};
    OpenFolders folders;
    Plan::Pairs pairs;
    std::vector<Place> sources, temporaries, placed;
    for (const FileMove& c : copies) {
        // The temporary copy lies in the destination's folder, so putting it in place is a rename
        // and moves no data.
        const std::string temporary = Plan::temporaryCopyName(c.to);
        std::string error;
        auto source = folders.place(c.from, error);
        auto at = source ? folders.place(c.to, error) : std::nullopt;
        if (!source || !at)
            return {false, error};
        pairs.emplace_back(temporary, c.to);
        sources.push_back(std::move(*source));
        temporaries.push_back({at->folder, fileName(temporary)});
        placed.push_back(std::move(*at));
    }
    int steps = 0;
    PlanRecord record;
    if (OperationResult begun = beginPlan(Plan::Kind::Export, pairs, placed, folders, steps, record); !begun.ok)
        return begun;

    // Takes back every temporary copy and the copies already placed (those after `firstPlaced`).
    const auto takeBack = [&](std::size_t firstPlaced, const std::string& error) {
        std::string ignored;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // A temporary may not have been made yet, or may already bear its final name, so it is
            // looked for first.
            if (calls_->exists(*temporaries[i].folder, temporaries[i].name))
                calls_->remove(*temporaries[i].folder, temporaries[i].name, ignored);
            if (i >= firstPlaced)
                calls_->remove(*placed[i].folder, placed[i].name, ignored);
        }
        removePlanRecord(record.folder, record.name);
        return OperationResult{false, error};
    };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error, ignored;
        if (calls_->exists(*temporaries[i].folder, temporaries[i].name)) // a leftover of an earlier attempt
            calls_->remove(*temporaries[i].folder, temporaries[i].name, ignored);
        if (!calls_->copyNoReplace(*sources[i].folder, sources[i].name, *temporaries[i].folder, temporaries[i].name,
                                   error)) {
            ADX_LOG("Copy of %s failed: %s", copies[i].from.c_str(), error.c_str());
            // No copy has been placed at this point; an index past the end makes takeBack leave
            // the final names alone.
            return takeBack(copies.size(), placed[i].name + ": " + error);
        }
    }
    // Last first: the first copy (the recording) is placed last and makes the copy whole.
    for (std::size_t i = copies.size(); i-- > 0;) {
        if (killedBeforeNextStep(steps))
            return kKilled;
        std::string error;
        if (!calls_->moveNoReplace(*placed[i].folder, temporaries[i].name, placed[i].name, error)) {
            ADX_LOG("Copy of %s not put in place: %s", copies[i].from.c_str(), error.c_str());
            // Copy i itself was not placed, so only those after it are taken back under their
            // final names.
            return takeBack(i + 1, placed[i].name + ": " + error);
        }
    }
    if (killedBeforeNextStep(steps))
        return kKilled;
    // The copies are durable, and now their names too, before the record goes.
    if (const std::string notDurable = syncFolders(placed); !notDurable.empty())
        return {false, notDurable};
    removePlanRecord(record.folder, record.name);
    return {};
}

std::string RecordingFileOperations::asideName(const std::string& path, int attempt) {
    // The next start clears what a kill leaves under these names.
    return Plan::deletionAsideName(path, attempt);
}

// Deletes all or none as far as names go. If the second of three files cannot be moved aside, the
// first gets its name back and nothing is removed. Files already gone are skipped, so an empty
// list or one of missing files succeeds.
OperationResult RecordingFileOperations::removeAll(const std::vector<std::string>& paths) {
    const Ending ending{*calls_};
    OpenFolders folders;
    std::vector<Place> present;
    for (const std::string& path : paths) {
        std::string error;
        int code = 0;
        auto place = folders.place(path, error, &code);
        if (!place) {
            // Only a missing folder counts as a deleted file; one that exists but cannot be opened
            // may still hold it, so the whole deletion is refused.
            if (code == ENOENT)
                continue; // its folder is gone, and the file with it
            return {false, error};
        }
        switch (calls_->presence(*place->folder, place->name)) {
        case Presence::There:
            present.push_back(std::move(*place));
            break;
        case Presence::NotThere:
            break; // already gone
        case Presence::Unseen: {
            // Not seen is not gone: deleting the rest would part the file from its session.
            const int failure = errno;
            ADX_LOG("Delete refused: %s cannot be looked at: %s", place->folder->pathOf(place->name).c_str(),
                    std::strerror(failure));
            return {false, place->name + " in the folder \"" + place->folder->path() +
                               "\" could not be looked at (" + std::strerror(failure) + "): nothing was deleted."};
        }
        }
    }
    // Points into `present`, which must not grow from here on, or the pointers would dangle.
    std::vector<std::pair<const Place*, std::string>> aside; // the file, its hidden name
    std::string failure;
    int steps = 0;
    for (const Place& file : present) {
        std::string error;
        bool moved = false;
        for (int attempt = 0; attempt < Plan::kDeletionAsideAttempts && !moved; ++attempt) {
            const std::string hidden = asideName(file.name, attempt);
            // A taken hidden name leads to the next attempt. A move that fails ends the attempts
            // instead, and its error is the one reported.
            if (calls_->exists(*file.folder, hidden))
                continue;
            calls_->beforeStep(steps++);
            moved = calls_->moveNoReplace(*file.folder, file.name, hidden, error);
            if (moved)
                aside.emplace_back(&file, hidden);
            else
                break;
        }
        if (!moved) {
            ADX_LOG("Error: %s %s", error.c_str(), file.folder->pathOf(file.name).c_str());
            failure = file.name + " could not be deleted: " +
                      (error.empty() ? std::string("no free name to move it aside") : error) + ".";
            break;
        }
    }
    if (!failure.empty()) {
        for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
            std::string error;
            if (!calls_->moveNoReplace(*it->first->folder, it->second, it->first->name, error))
                ADX_LOG("Deletion could not be undone: %s, %s", error.c_str(),
                        it->first->folder->pathOf(it->first->name).c_str());
        }
        return {false, failure};
    }
    // The files have lost their names by now, so a removal that fails is logged and does not
    // change the result.
    for (const auto& [file, hidden] : aside) {
        calls_->beforeStep(steps++);
        std::string error;
        if (!calls_->remove(*file->folder, hidden, error))
            ADX_LOG("Error removing %s (for %s): %s", hidden.c_str(), file->folder->pathOf(file->name).c_str(),
                    error.c_str());
    }
    return {};
}

// Copies a single file by way of a temporary name, without a plan record. The final name therefore
// appears only once the contents are complete and synced.
OperationResult RecordingFileOperations::copyFile(const std::string& from, const std::string& to) {
    const Ending ending{*calls_};
    OpenFolders folders;
    std::string error;
    const auto source = folders.place(from, error);
    const auto placed = source ? folders.place(to, error) : std::nullopt;
    if (!source || !placed)
        return {false, error};
    if (calls_->exists(*placed->folder, placed->name))
        return {false, std::strerror(EEXIST)};
    const std::string temporary = fileName(Plan::temporaryCopyName(to));
    std::string ignored;
    if (calls_->exists(*placed->folder, temporary))
        calls_->remove(*placed->folder, temporary, ignored); // a leftover of an earlier attempt
    // A failed copy has already unlinked its own partial file, so nothing is left to remove here.
    if (!calls_->copyNoReplace(*source->folder, source->name, *placed->folder, temporary, error))
        return {false, error};
    // The copy was synced; its name reaches the disk with its folder (or the move fails).
    if (calls_->moveNoReplace(*placed->folder, temporary, placed->name, error))
        return {};
    // A failed move leaves the copy under its temporary name, or tries to give that name back, so
    // it is removed under that name.
    calls_->remove(*placed->folder, temporary, ignored);
    return {false, error};
}

// Removes the file directly, with no hidden name and so no way back. A missing folder is a failure
// here, while removeAll passes over it.
OperationResult RecordingFileOperations::removeFile(const std::string& path) {
    const Ending ending{*calls_};
    OpenFolders folders;
    std::string error;
    const auto place = folders.place(path, error);
    if (!place)
        return {false, error};
    if (!calls_->remove(*place->folder, place->name, error))
        return {false, error};
    return {};
}

// Reads the status file into a manager of its own, so the array restored here belongs to this call
// alone. Fixes come out in the order the filter returns them.
std::vector<session::LocationFix> RecordingFileOperations::locationFixes(const std::string& statusFilePath) {
    session::AdxStatusObjectArrayManager own;
    own.restoreArrayFromLocation(statusFilePath);
    std::vector<session::LocationFix> fixes;
    for (const session::AdxStatusObject& o : own.filterArrayFor(session::AdxStatusObject::kGPSCoordinates)) {
        // The five values are read by position: latitude, longitude, altitude, horizontal and
        // vertical accuracy. An entry with four is dropped whole, and values after the fifth are
        // ignored.
        if (o.valueObjects.size() < 5)
            continue; // a damaged fix
        session::LocationFix fix;
        fix.latitude = o.valueObjects[0].toDouble();
        fix.longitude = o.valueObjects[1].toDouble();
        fix.altitude = o.valueObjects[2].toDouble();
        fix.horizontalAccuracy = o.valueObjects[3].toDouble();
        fix.verticalAccuracy = o.valueObjects[4].toDouble();
        // A fix without a date is kept, with its timestamp left at the type's default.
        if (o.dateTimestamp)
            fix.timestamp = *o.dateTimestamp;
        fixes.push_back(fix);
    }
    return fixes;
}

} // namespace screens::recordings
