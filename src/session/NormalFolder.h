#pragma once
// One spelling of a folder's path, so that two paths to the same folder compare equal as text.

#include <filesystem>
#include <string>

namespace session {

// `path` lexically normal and without a trailing separator (the root keeps its own); "" stays "".
inline std::string normalFolder(const std::string& path) {
    if (path.empty())
        return path;
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace session
