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
// A file is never written in place: it is made beside its name under a temporary one (O_EXCL,
// O_NOFOLLOW: never an entry that is there already, never through a link), written whole, made
// durable and renamed into place, so a crash or a full disk never leaves half a file, and a link
// at the name is replaced itself, never followed.
//
// Offers:
// - openHeldFolder(path, make): the folder at `path` (made, the owner's alone, when `make`);
// - writeWholeFile(folder, name, bytes, mode, replace): `bytes` as file `name`;
// - copyWholeFile(source, folder, name, mode, replace): an open file's content as file `name`;
// - readWholeFile(folder, name, limit): a plain file's content, never through a link;
// - removeEntry(folder, name): a file, a link itself, or a folder and all below it;
// - setBeforeActHook(hook) / beforeAct(what): a test seam, run by each writer once it holds its
//   folder and before it acts in it.
//
// Failures return nullopt / false with the owner's words in `why`, never throw. Threads: any.

#include "platform/FolderHandle.h"

#include <cstddef>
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

// A test seam: `hook` runs in each writer between holding its folder and acting in it, with the
// writer's name ("" forgets it).
void setBeforeActHook(std::function<void(const std::string& what)> hook);
void beforeAct(const std::string& what);

} // namespace platform
