/*
 * Turns paths into names below one folder held open by descriptor, and opens or makes folders
 * there by those names. Path questions are answered on the text alone, through normalPath and
 * relativeName; disk access then starts from the descriptor. One instance is shared by the whole
 * process behind a mutex.
 */
#include "platform/DataFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex sharedLock;
std::shared_ptr<const DataFolder>& sharedFolder() {
    static std::shared_ptr<const DataFolder> folder;
    return folder;
}

} // namespace

// The caller gets its own reference, so a folder replaced by setShared stays alive until its last
// user drops it.
std::shared_ptr<const DataFolder> DataFolder::shared() {
    std::lock_guard lock(sharedLock);
    return sharedFolder();
}

void DataFolder::setShared(std::shared_ptr<const DataFolder> folder) {
    std::lock_guard lock(sharedLock);
    sharedFolder() = std::move(folder);
}

std::optional<DataFolder> DataFolder::open(const std::string& path, std::string* error) {
    const std::string normal = normalPath(path);
    if (normal.empty()) {
        if (error)
            *error = "no folder is named";
        return std::nullopt;
    }
    // The owner's own name for the folder, followed as given this once.
    const int fd = ::open(normal.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    return DataFolder(fd, normal);
}

std::string DataFolder::normalPath(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Works on the text alone: "/a/x/../b" becomes "/a/b" even when x is a link leading elsewhere.
    // If no absolute path can be had, the path is normalised as given.
    std::string s = (ec ? fs::path(path) : absolute).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::optional<std::string> DataFolder::relativeName(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty())
        return std::nullopt;
    const fs::path f(normalPath(folder)), p(normalPath(path));
    const fs::path rel = p.lexically_relative(f);
    // Whole path elements are compared, not characters: against "/data", "/data/a" gives "a", but
    // "/database" gives "../database" and is refused.
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    return rel.string();
}

std::optional<FolderHandle> DataFolder::openFolder(const std::string& relative, int* error) const {
    const std::string path =
        relative.empty() || relative == "." ? root_.path() : normalPath(root_.path() + "/" + relative);
    return FolderHandle::openBeneath(descriptor(), relative, path, error);
}

std::optional<FolderHandle> DataFolder::makeFolders(const std::string& relative, int* error,
                                                    std::string* blockedAt) const {
    const auto fail = [&](int code, const std::string& at) -> std::optional<FolderHandle> {
        if (error)
            *error = code;
        if (blockedAt)
            *blockedAt = at;
        // Set last, since copying the string above may allocate and change errno.
        errno = code;
        return std::nullopt;
    };
    int code = 0;
    auto current = root_.openFolder(".", &code);
    if (!current)
        return fail(code, ".");
    std::string walked;
    std::size_t at = 0;
    // "a//b/" yields "a", "", "b", ""; the empty parts are skipped. An empty `relative` makes one
    // pass and returns the data folder itself.
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Checked part by part, so folders already made for earlier parts remain when a later one
        // is refused.
        if (!FolderHandle::isPlainName(part))
            return fail(EINVAL, relative);
        walked += (walked.empty() ? "" : "/") + part;
        // A name already there is used only as the folder it is; a link is never followed, and
        // never made into one.
        auto next = current->openFolder(part, &code);
        // EEXIST means someone else made the name since the failed open; the second open below
        // then decides whether it is usable.
        if (!next && code == ENOENT && !current->makeFolder(part, 0700) && errno != EEXIST)
            return fail(errno, walked);
        if (!next)
            next = current->openFolder(part, &code);
        if (!next) {
            if (code == ELOOP || code == ENOTDIR) {
                const auto st = current->status(part);
                // The open's code alone may not tell a link from a plain file, so the entry itself
                // settles it: a link gives ELOOP, and an ELOOP on what is now no link becomes
                // ENOTDIR. If the entry can't be read, the code stands.
                code = st && S_ISLNK(st->st_mode) ? ELOOP : code == ELOOP && st ? ENOTDIR : code;
            }
            return fail(code, walked);
        }
        current = std::move(next);
    }
    return current;
}

std::optional<FolderHandle> DataFolder::openFolderAt(const std::string& path, int* error) const {
    const auto relative = relativeName(path);
    if (!relative) {
        if (error)
            *error = EXDEV;
        errno = EXDEV;
        return std::nullopt;
    }
    return openFolder(*relative, error);
}

} // namespace platform
