#include "remote/OwnerOnlyFolders.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace remote {

bool makeOwnerOnlyFolders(const std::string& path, std::error_code& ec) {
    ec.clear();
    const fs::path target = fs::path(path).lexically_normal();
    // The missing levels, outermost first.
    std::vector<fs::path> missing;
    std::error_code probe;
    for (fs::path p = target; !p.empty() && !fs::exists(fs::symlink_status(p, probe)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
        // mkdir's mode passes through the umask: a umask that takes the owner's own rights
        // would leave a folder the program cannot use.
        ::chmod(it->c_str(), 0700);
    }
    return fs::is_directory(target, ec);
}

} // namespace remote
