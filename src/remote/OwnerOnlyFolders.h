#pragma once
// Folders of the cloud folder, made owner-only whatever the process's umask: others must not be
// able to replace the snapshots and recordings the cloud folder holds, any more than its files
// (which are written owner-only). Any thread.

#include <string>
#include <system_error>

namespace remote {

// Makes `path` and any missing folder above it, each owner-only (0700). False, with `ec` set
// when there is a system error, when `path` is not a folder afterwards.
bool makeOwnerOnlyFolders(const std::string& path, std::error_code& ec);

} // namespace remote
