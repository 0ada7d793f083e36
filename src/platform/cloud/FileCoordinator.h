#pragma once
// Coordinated access to the files of the cloud folder, which another process, or a sync tool
// working for another machine, may be reading or writing at the same moment.
//
// - Every write goes to a hidden temporary file in the target's folder that is flushed to
//   disk and then renamed over the target: a reader (here or on the other machine) sees the
//   old file or the new one, never half of one. A failed write (full disk, read-only folder)
//   leaves the old file as it was.
// - Readers and writers on this machine also take a flock on the item's folder (shared to
//   read, exclusive to write), so a read-modify-write of one process is not interleaved with
//   another's. File systems that cannot lock (some network shares) go on without the lock:
//   the rename alone keeps files whole there.
// - Moves and copies never replace an existing target: they fail with EEXIST and lose nothing.
//
// Errors are errno values in the generic category (ENOENT for a missing item, EEXIST for a
// taken name). Nothing throws. Safe from any thread.

#include "platform/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace platform::cloud {

class FileCoordinator {
public:
    using Accessor = std::function<void(const std::string& path)>;

    // Runs `accessor` with `path` while holding a shared lock on its folder. The accessor runs
    // even when the lock cannot be had (logged): the lock orders access, it guards no data.
    static void coordinateReadingItemAt(const std::string& path, const Accessor& accessor);
    // The same with an exclusive lock.
    static void coordinateWritingItemAt(const std::string& path, const Accessor& accessor);

    // Whether a write makes the missing folders above its file, or needs its folder there.
    enum class Folders { Make, MustExist };
    // Writes `bytes` to `path` by write-then-rename, making missing parent folders unless
    // `folders` says they must exist: a write into a cloud folder that went away fails
    // (ENOENT) rather than make it again where the other machine cannot see it.
    static bool writeAtomically(const std::string& path, const Data& bytes, std::error_code& ec,
                                Folders folders = Folders::Make);
    // The whole file; with `maximumSize`, a file larger than that is refused (EFBIG) without
    // reading more than the bound, whatever it grows to meanwhile.
    static std::optional<Data> readContents(const std::string& path, std::error_code& ec,
                                            std::optional<std::size_t> maximumSize = std::nullopt);

    // Moves a file or folder to `to`, refusing to replace an existing `to`. Across file
    // systems the item is copied whole under a temporary name first, then the source removed.
    static bool moveItem(const std::string& from, const std::string& to, std::error_code& ec);
    // Copies a file to `to` (temporary name, then rename), refusing to replace `to`.
    static bool copyItem(const std::string& from, const std::string& to, std::error_code& ec);
    // Removes a file, or a folder with its contents. ENOENT when nothing is there.
    static bool removeItem(const std::string& path, std::error_code& ec);

    // Whether `name` is one of the hidden temporary names used by the writes above.
    static bool isTemporaryName(const std::string& name);
    // Removes from `folder` what a write, copy or move cut short by a kill left under a
    // temporary name (a file, or a folder with all it holds; never through a link). The source
    // of such a copy, or the file such a write replaces, is still in its place. Done only while
    // the folder's exclusive lock is held, so no writer that holds it (here or in another
    // process) loses what it is making; a folder whose lock cannot be had is left as it is.
    // Returns how many were removed.
    static int clearLeftTemporaries(const std::string& folder);
};

} // namespace platform::cloud
