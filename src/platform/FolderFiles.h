#pragma once
// Whole files written, copied and read through a held folder, and the folders of the parts that
// keep files in the data folder (problem reports, the bulletins, the Documents tidy, the cloud's
// local copies, the installation identifier), reached from the data folder held since the start.
//
// A folder inside the data folder is reached from its handle (DataFolder::shared()) with no link
// followed at any step, so a folder exchanged for a link is refused, not followed, and one moved
// after it was opened is still the one acted on. A folder outside the data folder is one the owner
// named (a Documents or caches folder of their own): it is opened by its path once, as given. With
// no data folder held, a folder is not reached at all: the part says so rather than act by path.
//
// A file is never written in place: it goes through the one durable write (DurableFile.h), made
// beside its name under a temporary one (O_EXCL, O_NOFOLLOW: never an entry that is there
// already, never through a link), written whole, synced, renamed into place and its folder
// synced, so a crash, a power cut or a full disk never leaves half a file, and a link at the
// name is replaced itself, never followed. A failure of any of those steps is the write's.
//
// Offers:
// - openHeldFolder(path, make): the folder at `path` (made, the owner's alone, when `make`);
// - writeWholeFile(folder, name, bytes, mode, replace): `bytes` as file `name`;
// - copyWholeFile(source, folder, name, mode, replace): an open file's content as file `name`;
// - readWholeFile(folder, name, limit): a plain file's content, never through a link;
// - removeEntry(folder, name): a file, a link itself, or a folder and all below it, the removal
//   made durable;
// - moveFile(from, name, into, to, why, progress): a file moved to another folder, across two
//   disks too (copied with its mode and times, durable before the original goes, said while a
//   long copy lasts);
// - isTemporaryName(name) / clearLeftTemporary(folder, name) (DurableFile.h): the temporaries of
//   these writers, and what a killed process left of them cleared;
// - syncPath(path): a file or folder named by a path made durable;
// - setBeforeActHook(hook) / beforeAct(what): a test seam, run by each writer once it holds its
//   folder and before it acts in it.
//
// Failures return nullopt / false with the owner's words in `why`, never throw. Threads: any.

#include "platform/DurableFile.h"
#include "platform/FolderHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// The folder at `path` (see above); nullopt, with why in words, when it cannot be reached.
std::optional<FolderHandle> openHeldFolder(const std::string& path, bool make = false, std::string* why = nullptr);

// `bytes` as the file `name` of `folder`, whole or not at all. `replace`: an entry of that name
// is replaced (its name only); else it is kept and the write fails with EEXIST.
bool writeWholeFile(const FolderHandle& folder, const std::string& name, const std::string& bytes, mode_t mode,
                    bool replace, std::string* why = nullptr);
// The rest of the file open as `source` as the file `name` of `folder`, as writeWholeFile.
bool copyWholeFile(int source, const FolderHandle& folder, const std::string& name, mode_t mode, bool replace,
                   std::string* why = nullptr);
// The content of the plain file `name` of `folder` (never a link followed), at most `limit` bytes.
std::optional<std::string> readWholeFile(const FolderHandle& folder, const std::string& name,
                                         std::size_t limit = std::size_t(1) << 24);

// Removes the entry `name` of `folder`: a file or a link (itself), or a folder with all it holds,
// each folder below opened with no link followed. False, with why, when something stayed.
bool removeEntry(const FolderHandle& folder, const std::string& name, std::string* why = nullptr);

// Makes the file or folder at `path` durable (its content, or its entries), for the few writers
// that name their files by a path; false with errno set when it cannot.
bool syncPath(const std::string& path);

// How far a long copy between two disks has come.
struct CopyProgress {
    std::uint64_t copied = 0, total = 0;
    bool done = false; // the copy is in place (told only of a copy that was told while it lasted)
};

// Moves the plain file `name` of `from` to the name `to` of `into`, never over an entry there
// (false, errno EEXIST). Between two file systems the file is copied under a temporary name,
// with the original's mode and times, made durable (the copy synced, renamed into place, its
// folder synced) and only then is the original removed; else the copy goes and the original
// stays. A move a kill cut short after its copy was in place is finished: a file at `to` that
// is the original's whole copy (its size, time and content) takes the original's place.
// `progress` is told, on the copying thread, once a copy has lasted a few seconds, every few
// seconds after, and when it is in place.
bool moveFile(const FolderHandle& from, const std::string& name, const FolderHandle& into, const std::string& to,
              std::string* why = nullptr, const std::function<void(const CopyProgress&)>& progress = {});

// A size in the owner's words ("1.5 GB", "600 MB").
std::string sizeInWords(std::uint64_t bytes);


// A test seam: `hook` runs in moveFile's copy between two disks after each piece copied
// ("copying", the bytes copied so far) and once the copy is durable in place, before the
// original is removed ("placed"); empty forgets it.
void setCopyHook(std::function<void(const std::string& stage, std::uint64_t copied)> hook);

// A test seam: `hook` runs in each writer between holding its folder and acting in it, with the
// writer's name ("" forgets it).
void setBeforeActHook(std::function<void(const std::string& what)> hook);
void beforeAct(const std::string& what);

} // namespace platform
