#include "session/SessionFolders.h"

#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Value.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

namespace {

std::string whyNot(const std::string& path, const char* what, int error) {
    switch (error) {
    case ELOOP:
    case ENOTDIR:
        return "the " + std::string(what) + " folder " + path + " is not a folder (a link is not followed)";
    case EXDEV:
        return "the " + std::string(what) + " folder " + path + " lies outside the data folder";
    default:
        return "the " + std::string(what) + " folder " + path + " cannot be opened: " + std::strerror(error);
    }
}

std::optional<platform::FolderHandle> openOne(const std::string& path, const char* what, std::string* error) {
    int err = 0;
    std::optional<platform::FolderHandle> folder;
    if (path.empty()) {
        // Never a refusal without the folder's name: this one was never given one.
        const std::string why =
            "the " + std::string(what) + " folder is not known: the start could not find or make it (see the log)";
        ADX_LOG("%s", why.c_str());
        if (error)
            *error = why;
        return std::nullopt;
    } else if (auto data = platform::DataFolder::shared()) {
        folder = data->openFolderAt(path, &err);
    } else {
        // No data folder held open: the folder is not opened by its path.
        const std::string why =
            "the " + std::string(what) + " folder " + path + " is not opened: no data folder is held open";
        ADX_LOG("%s", why.c_str());
        if (error)
            *error = why;
        return std::nullopt;
    }
    if (!folder && error)
        *error = whyNot(path, what, err ? err : ENOENT);
    return folder;
}

} // namespace

std::optional<SessionFolders> SessionFolders::open(const std::string& recordingsPath, const std::string& summariesPath,
                                                   std::string* error) {
    auto recordings = openOne(recordingsPath, "recordings", error);
    if (!recordings)
        return std::nullopt;
    auto summaries = openOne(summariesPath, "summaries", error);
    if (!summaries)
        return std::nullopt;
    return SessionFolders(std::move(*recordings), std::move(*summaries));
}

std::optional<std::uint64_t> SessionFolders::freeBytes() const {
    return platform::Device::freeBytesOf(recordings_.descriptor());
}

bool SessionFolders::gone() const {
    for (const platform::FolderHandle* folder : {&recordings_, &summaries_}) {
        const auto st = folder->self();
        if (st && st->st_nlink == 0)
            return true;
    }
    return false;
}

std::string SessionFolders::currentPath(const platform::FolderHandle& folder) {
    // The owner's own spelling while it still leads to the folder held.
    struct stat named {};
    const auto held = folder.self();
    if (held && ::stat(folder.path().c_str(), &named) == 0 && named.st_dev == held->st_dev &&
        named.st_ino == held->st_ino)
        return folder.path();
    const std::string link = "/proc/self/fd/" + std::to_string(folder.descriptor());
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0 || buffer[0] != '/')
        return folder.path();
    std::string path(buffer, static_cast<std::size_t>(n));
    // A removed folder still reads, marked; its first path is the one the owner knows. So does
    // one whose disk was taken away while it was held: the kernel's name for it is then no path
    // to it at all (it may lead to the bare mount point, or to anything else), so a path is
    // given only when it leads to the folder held.
    if (path.ends_with(" (deleted)") || !held || ::stat(path.c_str(), &named) != 0 || named.st_dev != held->st_dev ||
        named.st_ino != held->st_ino)
        return folder.path();
    return path;
}

bool SessionFolders::writeFile(const platform::FolderHandle& folder, const std::string& name, const std::string& bytes,
                               std::string* error) {
    const std::string target = folder.pathOf(name);
    auto fail = [&](const std::string& why) {
        if (error)
            *error = target + ": " + why;
        return false;
    };
    if (!platform::FolderHandle::isPlainName(name))
        return fail(std::strerror(EINVAL));
    // The one durable write: synced, renamed into place, the folder synced; any step's failure
    // is the write's.
    const bool written = platform::writeWholeFile(folder, name, bytes, 0644, true);
    return written || fail(std::strerror(errno));
}

bool SessionFolders::writeLines(const platform::FolderHandle& folder, const std::string& name,
                                const std::vector<std::string>& lines, std::string* error) {
    platform::Array array;
    array.reserve(lines.size());
    for (const auto& line : lines)
        array.emplace_back(line);
    std::string why;
    const auto xml = platform::propertyListXml(platform::Value(std::move(array)), &why);
    if (!xml) {
        if (error)
            *error = folder.pathOf(name) + ": " + why;
        return false;
    }
    return writeFile(folder, name, *xml, error);
}

} // namespace session
