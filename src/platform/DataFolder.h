#pragma once
// The data folder, held open. The one place that answers "does this path lie inside the data
// folder, and under which name", and that reaches the folders inside it.
//
// The data folder changes under the program at any moment (a backup or sync tool, a second
// process of the owner's, a mistake with links): a check of a name says nothing about what the
// name leads to a moment later. So the folder the owner named is opened once (the path as the
// owner gave it, its links followed that one time), and every folder inside is reached relative
// to that descriptor with no link followed at any step; the FolderHandle it returns is then both
// what is checked and what is acted on.
//
// Offers:
// - DataFolder::open(path): the folder opened once (O_PATH|O_DIRECTORY), with its path;
// - normalPath(path): one spelling of a path (absolute, lexically normal, no trailing "/");
// - relativeName(folder, path) / relativeName(path) / contains(path): the one lexical rule of
//   "inside": the name of `path` relative to the folder ("." for the folder itself), never
//   holding "..", or nullopt when it lies outside;
// - openFolder(relative) / openFolderAt(path): a FolderHandle of a folder inside, reached
//   without following a link (see FolderHandle.h);
// - makeFolders(relative): the same, each missing folder on the way made (the owner's alone),
//   and, when something on the way is a link or no folder, which one.
//
// Threads: any; not changed once made (moving it is).

#include "platform/FolderHandle.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class DataFolder {
public:
    // nullopt, with why in `error`, when `path` is not a folder that can be opened.
    static std::optional<DataFolder> open(const std::string& path, std::string* error = nullptr);

    // The program's data folder, opened once at the start with its lock and handed to every part
    // that reaches inside it (the store, the plans, the inventory, the session's files, the
    // recordings list). nullptr until the start has set it (and in tests that set none).
    static std::shared_ptr<const DataFolder> shared();
    // Set at the start (and by tests); nullptr forgets it.
    static void setShared(std::shared_ptr<const DataFolder> folder);

    // Absolute (against the working folder), lexically normal, without a trailing separator
    // (the root keeps its own); "" stays "".
    static std::string normalPath(const std::string& path);
    // The lexical rule: `path`'s name relative to `folder` ("." when it is the folder), or
    // nullopt when it lies outside (or either is empty). Both are spelt by normalPath first, so
    // the name never holds "..".
    static std::optional<std::string> relativeName(const std::string& folder, const std::string& path);

    DataFolder(DataFolder&& other) noexcept = default;
    DataFolder& operator=(DataFolder&& other) noexcept = default;
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    // normalPath of the path it was opened by.
    const std::string& path() const { return root_.path(); }
    // The O_PATH descriptor of the folder as opened.
    int descriptor() const { return root_.descriptor(); }

    std::optional<std::string> relativeName(const std::string& path) const { return relativeName(root_.path(), path); }
    bool contains(const std::string& path) const { return relativeName(path).has_value(); }

    // The folder `relative` below the data folder ("" or "." is the data folder itself, opened
    // for reading), no link followed at any step.
    std::optional<FolderHandle> openFolder(const std::string& relative, int* error = nullptr) const;
    // The folder at `path`, which must lie inside (EXDEV when it does not), as openFolder.
    std::optional<FolderHandle> openFolderAt(const std::string& path, int* error = nullptr) const;
    // The folder `relative` below the data folder, each missing folder on the way made (mode
    // 0700), no link followed at any step. On failure `error` is ELOOP when an entry on the way
    // is a link, ENOTDIR when it is no folder (else why), and `blockedAt`, when given, is set to
    // that entry's name relative to the data folder.
    std::optional<FolderHandle> makeFolders(const std::string& relative, int* error = nullptr,
                                            std::string* blockedAt = nullptr) const;

private:
    DataFolder(int fd, std::string path) : root_(fd, std::move(path)) {}

    FolderHandle root_;
};

} // namespace platform
