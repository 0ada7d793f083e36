#pragma once
// The folders a monitoring session writes to, held open from its start to its end: the
// recordings folder (the recording) and the summaries folder (".his", ".sob", ".jpg", ".arl" and
// the room kept for them). Every file of the session is made, written, renamed and removed
// relative to these handles, so a folder exchanged for a link is never followed, and a data
// folder moved or renamed while the session runs keeps the whole session where it now lies.
//
// Offers:
// - open(recordingsPath, summariesPath): both folders reached through the process's data folder
//   (DataFolder::shared()) with no link followed; without one (tests, or a start that set none)
//   the folders as named;
// - freeBytes(): the free space of the recordings' file system, read from the handle (nullopt
//   when it cannot be read: unknown is not "no room");
// - gone(): a folder removed while held (no name leads to it any more);
// - currentPath(): where a folder lies now, for the owner's messages;
// - writeFile / writeLines: a whole file through a temporary one renamed over the name, so a
//   crash or a full disk never leaves half a file.
//
// Threads: any; not changed once made.

#include "platform/FolderHandle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace session {

class SessionFolders {
public:
    // nullopt, with the owner's words for why in `error`, when a folder cannot be used (missing,
    // outside the data folder, or a link).
    static std::optional<SessionFolders> open(const std::string& recordingsPath, const std::string& summariesPath,
                                              std::string* error = nullptr);

    const platform::FolderHandle& recordings() const { return recordings_; }
    const platform::FolderHandle& summaries() const { return summaries_; }

    std::optional<std::uint64_t> freeBytes() const;
    bool gone() const;

    // The folder's path now (it may have been moved since it was opened); its first path when
    // that cannot be told.
    static std::string currentPath(const platform::FolderHandle& folder);
    // `bytes` as the file `name` of `folder`, whole or not at all; the reason in `error`.
    static bool writeFile(const platform::FolderHandle& folder, const std::string& name, const std::string& bytes,
                          std::string* error = nullptr);
    // An array of text lines (the property-list form of the session files).
    static bool writeLines(const platform::FolderHandle& folder, const std::string& name,
                           const std::vector<std::string>& lines, std::string* error = nullptr);

private:
    SessionFolders(platform::FolderHandle recordings, platform::FolderHandle summaries)
        : recordings_(std::move(recordings)), summaries_(std::move(summaries)) {}

    platform::FolderHandle recordings_;
    platform::FolderHandle summaries_;
};

} // namespace session
