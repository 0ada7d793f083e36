/*
 * Turns the process's search paths into folders on disk and lists what a folder holds. The named
 * directory functions go through findOrCreateDirectory, which looks the folder up, makes it when
 * it is missing and hands back its path as text. A failed lookup or creation travels back as a
 * DirectoryError, whose description the named functions put into their assertion text. The
 * listings and restrictToOwner work on a path the caller already has. Filesystem calls use the
 * error_code overloads where they touch the disk, so refusals come back as values.
 */
#include "frame/DirectoryMethods.h"

#include "frame/AdxAssertionHandler.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace DirectoryMethods {

// The two search path numbers are added only when the lookup itself failed. An error from making
// the folder carries them in its fields too, but its text names the folder instead.
std::string DirectoryError::description() const {
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
    if (domain == kDirectoryLocationDomain)
        text += " NSSearchPathDirectory=" + std::to_string(searchPathDirectory) +
                " NSSearchPathDomainMask=" + std::to_string(searchPathDomainMask);
    return text;
}

std::optional<std::string> findOrCreateDirectory(frame::SearchPathDirectory directory, unsigned domainMask,
                                                 const std::optional<std::string>& appendPathComponent,
                                                 DirectoryError* error, bool& didExist) {
    const auto paths = frame::SearchPaths::current().searchPath(directory, domainMask);
    if (paths.empty()) {
        if (error) {
            *error = DirectoryError{std::string(kDirectoryLocationDomain),
                                    0,
                                    platform::localizedString("No path found for directory in domain.", "Errors"),
                                    static_cast<unsigned>(directory),
                                    domainMask,
                                    {}};
        }
        return std::nullopt;
    }
    // Only the first candidate is used; later search paths are not tried, even when this one
    // cannot be made.
    fs::path path = paths.front();
    // The component should be relative, because joining an absolute path with /= replaces the
    // whole left side.
    if (appendPathComponent && !appendPathComponent->empty())
        path /= *appendPathComponent;
    const std::string text = path.string();

    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            didExist = true;
        } else {
            ADX_FAIL("Logic Error. %s is a file not a directory", text.c_str());
        }
        if (error)
            *error = {};
        return text;
    }

    // Set before the attempt, so a creation that fails also reports false.
    didExist = false;
    // The folders hold the owner's recordings and settings: every folder made here is the
    // owner's alone.
    fs::path firstMissing = path;
    // Climbs to the topmost folder that does not exist yet, since create_directories does not tell
    // which ones it made. With /home/u present and /home/u/a/b wanted, firstMissing ends as
    // /home/u/a.
    while (firstMissing.has_parent_path() && firstMissing.parent_path() != firstMissing &&
           !fs::exists(firstMissing.parent_path(), ec))
        firstMissing = firstMissing.parent_path();
    fs::create_directories(path, ec);
    if (!ec) {
        // Walks back up from the new folder and stops after firstMissing, so folders that were
        // there before keep their modes. In the example above b and then a become 0700. A refused
        // mode change lands in e2 and does not fail the call.
        for (fs::path p = path;; p = p.parent_path()) {
            std::error_code e2;
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, e2);
            if (p == firstMissing || !p.has_parent_path() || p.parent_path() == p)
                break;
        }
    }
    // Another thread may have made it in the meantime. A name that cannot be looked at (links
    // in a loop) is as one that could not be made.
    std::error_code looked;
    if (ec && !fs::is_directory(path, looked)) {
        if (error) {
            *error = DirectoryError{"NSFileSystemErrorDomain",
                                    ec.value(),
                                    "The folder " + text + " could not be made: " + ec.message(),
                                    static_cast<unsigned>(directory),
                                    domainMask,
                                    ec};
        }
        return std::nullopt;
    }
    if (error)
        *error = {};
    return text;
}

// Only group and other bits are removed, the owner's stay as they are: 0755 becomes 0700 and 0550
// becomes 0500. A folder already closed to others is not written to. A missing path or one that is
// not a folder gives false without a log line.
bool restrictToOwner(const std::string& folder) {
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (ec || !fs::is_directory(status))
        return false;
    if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
        return true;
    fs::permissions(folder, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ec);
    if (ec) {
        ADX_LOG("The folder %s can be read by other users and its mode cannot be changed: %s", folder.c_str(),
                ec.message().c_str());
        return false;
    }
    return true;
}

std::optional<std::string> applicationSupportBundleDirectory(bool& didExist) {
    DirectoryError error;
    auto path = findOrCreateDirectory(frame::SearchPathDirectory::ApplicationSupport, frame::UserDomainMask,
                                      frame::SearchPaths::current().bundleFolderName(), &error, didExist);
    if (!path)
        ADX_FAIL("Unable to find or create application support directory:\n%s", error.description().c_str());
    return path;
}

std::optional<std::string> applicationSupportDirectory(bool* didExist) {
    DirectoryError error;
    // Starts as false because findOrCreateDirectory leaves it untouched when no search path is
    // found.
    bool existed = false;
    auto path = findOrCreateDirectory(frame::SearchPathDirectory::ApplicationSupport, frame::UserDomainMask,
                                      std::nullopt, &error, existed);
    if (!path)
        ADX_FAIL("Unable to find or create application support directory:\n%s", error.description().c_str());
    if (didExist)
        *didExist = existed;
    return path;
}

std::optional<std::string> libraryDirectory(bool* didExist) {
    DirectoryError error;
    bool existed = false;
    auto path = findOrCreateDirectory(frame::SearchPathDirectory::Library, frame::UserDomainMask, std::nullopt, &error,
                                      existed);
    if (!path)
        ADX_FAIL("Unable to find or create the library directory:\n%s", error.description().c_str());
    if (didExist)
        *didExist = existed;
    return path;
}

std::map<std::string, std::string> dictionaryOfContentsAtPath(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& [name, path] : dictionaryOfFilesAndPathsAtPath(folder))
        out.emplace(name, name);
    return out;
}

std::map<std::string, std::string> dictionaryOfFilesAndPathsAtPath(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Lists one level, subfolders included. A failing increment ends the loop, and the entries
    // read up to then are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.emplace(it->path().filename().string(), it->path().string());
    return out;
}

} // namespace DirectoryMethods
