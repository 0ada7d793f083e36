#include "remote/OwnerOnlyFolders.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace remote {

bool makeOwnerOnlyFolders(const std::string& base, const std::string& path, std::error_code& ec) {
    ec.clear();
    // Without a trailing "/": its empty last part would keep `path` from lying in it.
    const auto normal = [](const std::string& p) {
        fs::path n = fs::path(p).lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    const fs::path top = normal(base);
    const fs::path target = normal(path);
    const fs::path inside = target.lexically_relative(top);
    if (base.empty() || inside.empty() || *inside.begin() == "..") {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    if (!fs::is_directory(top, ec)) {
        // Gone, or never there: nothing is made in its place.
        if (!ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    // The levels below the base, outermost first. mkdir makes one level only: a base that goes
    // away meanwhile makes every later mkdir fail (ENOENT), never makes it again.
    fs::path level = top;
    for (const fs::path& part : inside) {
        if (part == ".")
            continue;
        level /= part;
        if (::mkdir(level.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                ec = std::error_code(errno, std::generic_category());
                return false;
            }
            continue; // there already: its mode is the owner's business
        }
        // mkdir's mode passes through the umask: a umask that takes the owner's own rights
        // would leave a folder the program cannot use.
        ::chmod(level.c_str(), 0700);
    }
    return fs::is_directory(target, ec);
}

} // namespace remote
