#pragma once
// Find-or-create of the standard folders and listings of a folder's entries, as free
// functions over the process's search paths (SearchPaths::current()).
//
// Threads: any. The folders are made with their intermediate folders; two threads making the
// same folder both succeed.

#include "frame/SearchPaths.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace DirectoryMethods {

inline constexpr std::string_view kDirectoryLocationDomain = "DirectoryLocationDomain";

// What went wrong: no folder for the directory in the domain (domain
// kDirectoryLocationDomain, code 0, with the directory and domain asked for), or the folder
// could not be made (domain "NSFileSystemErrorDomain", `cause` the system's reason).
struct DirectoryError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    unsigned searchPathDirectory = 0;
    unsigned searchPathDomainMask = 0;
    std::error_code cause;
    std::string description() const;
};

// The first folder of `directory` in `domainMask`, joined with `appendPathComponent` when given,
// made when missing. `didExist` tells whether it was there before (left alone when no path is
// found, and when a file stands where the folder should be: that is reported as an assertion
// and the path is still answered). nullopt, with `error` filled when given, when there is no
// such folder or it cannot be made.
std::optional<std::string> findOrCreateDirectory(frame::SearchPathDirectory directory, unsigned domainMask,
                                                 const std::optional<std::string>& appendPathComponent,
                                                 DirectoryError* error, bool& didExist);

// Takes the group's and others' access away from an existing folder of the owner's (the data
// and settings folders, mended at every start). False, logged, when it cannot.
bool restrictToOwner(const std::string& folder);

// Application Support joined with the program's folder; the settings folder.
std::optional<std::string> applicationSupportBundleDirectory(bool& didExist);
std::optional<std::string> applicationSupportDirectory(bool* didExist = nullptr);
std::optional<std::string> libraryDirectory(bool* didExist = nullptr);

// Each entry name of `folder` mapped to itself; empty when the folder cannot be read.
std::map<std::string, std::string> dictionaryOfContentsAtPath(const std::string& folder);
// Each entry name of `folder` mapped to its full path.
std::map<std::string, std::string> dictionaryOfFilesAndPathsAtPath(const std::string& folder);

} // namespace DirectoryMethods
