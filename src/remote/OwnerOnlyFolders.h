#pragma once
// Folders of the cloud folder, made owner-only whatever the process's umask: others must not be
// able to replace the snapshots and recordings the cloud folder holds, any more than its files
// (which are written owner-only). Any thread.
//
// Only the program's own folders inside an existing base are made, never the base itself or a
// level above it: a cloud folder that went away (a share unmounted, a folder moved) is not made
// again where the other machine cannot see it, and what would have been written there is not
// written at all.

#include <string>
#include <system_error>

namespace remote {

// Makes `path` and every missing folder between it and `base`, each owner-only (0700). `base`
// must be an existing folder and `path` must lie in it (or be it). False, with `ec` set, when
// `base` is not a folder (ENOENT), `path` lies outside it (EINVAL), on a system error, or when
// `path` is not a folder afterwards.
bool makeOwnerOnlyFolders(const std::string& base, const std::string& path, std::error_code& ec);

} // namespace remote
