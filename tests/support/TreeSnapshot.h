#pragma once
// What lies under a folder, to tell that nothing there changed: every file with what it holds
// and every link with what it names (links not followed), by their names below the folder;
// folders too when asked for.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace testsupport {

inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root, bool withFolders = false) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        const std::string name = it->path().lexically_relative(root).string();
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(it->path(), std::ios::binary);
            entries[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (withFolders) {
            entries[name] = "(folder)";
        }
    }
    return entries;
}

} // namespace testsupport
