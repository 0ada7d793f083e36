#pragma once
// The one way a file reaches the disk so that a power cut leaves it whole or not at all, and the
// one way a folder's entries are made durable. Every road that writes, copies, moves, renames or
// removes a file of the owner's or of the program's goes through here:
//
// - writeDurably(folder, name, mode, replace, fill): a new file beside `name` under a temporary
//   name (temporaryNameFor; O_EXCL, no link followed), written by `fill`, given its mode (and
//   the times of `like`), synced, renamed into place (never over an entry there, or replacing
//   it where that is the rule) and its folder synced;
// - renameDurably / moveDurably / removeDurably: the rename, the move between two folders or the
//   removal, then the folder (or both folders) synced;
// - syncFile(fd): an open file's content made durable;
// - syncFolder(fd) / syncFolderAt(path): a folder's entries made durable.
//
// Write, sync, rename, sync the folder, in that order; a failure of any step is returned (false,
// errno set, and the words in `why` where asked), never only logged: the caller says it in its
// own words, and never says kept after it. A file or folder that lies on no disk (a device's
// folder, a pseudo file system: its fsync answers EINVAL, ENOTSUP, ENOSYS or EROFS) has nothing a
// power cut could take, and its sync is a success: that is the one rule for them.
//
// Temporary names: one rule (isTemporaryName) for what every writer makes and ever made, so that
// what a kill left is known at the next start whichever writer left it. The names a writer of
// this process is making are held as such while it makes them, and clearLeftTemporary never
// takes one of those.
//
// A test seam (setDurableSeam): each step is told, with the path it acts on, to a process-wide
// hook that can make it fail with an errno. Off by default, and then it costs one relaxed load.
//
// Threads: any. Nothing throws.

#include "platform/FolderHandle.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// `fill` writes the new file open as its argument (false, errno set, on a failure); then the file
// is given `mode` (and the access and modification times of `like`, when given), synced, renamed
// to `name` (replacing what is there when `replace`, else failing with EEXIST) and `folder` is
// synced. On a failure nothing is left under the temporary name.
bool writeDurably(const FolderHandle& folder, const std::string& name, mode_t mode, bool replace,
                  const std::function<bool(int fd)>& fill, std::string* why = nullptr,
                  const struct stat* like = nullptr);

// Renames `from` to `to` inside `folder` (replacing `to` when `replace`, else EEXIST), then syncs
// the folder. False with errno when either step fails (the rename may then be done, and is not
// durable).
bool renameDurably(const FolderHandle& folder, const std::string& from, const std::string& to, bool replace);
// Moves the entry `name` of `from` to `to` of `into`, never over an entry there (EEXIST), then
// syncs both folders (`into` first: the entry is never durable nowhere). EXDEV, with nothing
// moved, when the two folders lie on two file systems.
// With `replace`, an entry `to` is replaced (its name only), as a rename does.
bool moveDurably(const FolderHandle& from, const std::string& name, const FolderHandle& into, const std::string& to,
                 bool replace = false);
// Removes the entry `name` (not a folder) of `folder`, then syncs the folder: a removal said done
// stays done after a power cut.
bool removeDurably(const FolderHandle& folder, const std::string& name);

// Makes the content of the open file `fd` durable (`dataOnly`: its data, not all of its times).
bool syncFile(int fd, bool dataOnly = false);
// Makes the entries of the open folder `fd` durable.
bool syncFolder(int fd);
// The folder named by `path` (its links followed) made durable.
bool syncFolderAt(const std::string& path);
// Whether `code`, the answer of a sync, says the file or folder lies on no disk.
bool onNoDisk(int code);

// A new temporary name for a file that will be `name` (".NAME.PID-N.part").
std::string temporaryNameFor(const std::string& name);
// Whether `name` is a temporary name of these writers, or of one that wrote before them
// (".NAME.PID-N.part", ".NAME.tsv-tmp-PID-N").
bool isTemporaryName(const std::string& name);
// Whether a writer of this process is making the entry `name` of `folder` now.
bool isBeingWritten(const FolderHandle& folder, const std::string& name);
// Removes the plain file `name` of `folder` when it is a temporary that no writer of this process
// is making: what a killed process left (a copy's original is still in its place until the copy
// is durable under its name). The removal is made durable. True when it was removed and its
// removal is on the disk; false when it was not removed, or its removal could not be made durable
// (said in the log, never "removed").
bool clearLeftTemporary(const FolderHandle& folder, const std::string& name);

// The steps the seam is told of.
enum class DurableStep { Create, SyncFile, Rename, SyncFolder, Remove };
const char* durableStepName(DurableStep step);
// A test seam: `hook` hears every step with the path it acts on (a file's or folder's, the new
// name's for a rename, the temporary's for its creation) before it is taken; a non-zero answer is
// an errno that step then fails with, the step not taken. Empty forgets it.
void setDurableSeam(std::function<int(DurableStep step, const std::string& path)> hook);
// The seam's answer for a step on the entry `name` of `folder` (0: go on), for the folder
// handle's own renames and removals, which every writer's steps go through.
int durableSeamAt(DurableStep step, const FolderHandle& folder, const std::string& name);

} // namespace platform
