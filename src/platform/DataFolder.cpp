#include "platform/DataFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    return rel.string();
}

std::optional<FolderHandle> DataFolder::openFolder(const std::string& relative, int* error) const {
    const std::string path =
        relative.empty() || relative == "." ? root_.path() : normalPath(root_.path() + "/" + relative);
    return FolderHandle::openBeneath(descriptor(), relative, path, error);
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
