#include "session/SessionFilePlan.h"

#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

namespace {

constexpr const char* kDeletingSuffix = ".deleting";

bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string SessionFilePlan::recordFolder(const std::string& summariesFolder) {
    return (fs::path(summariesFolder) / ".plans").string();
}

std::string SessionFilePlan::deletionAsideName(const std::string& path, int attempt) {
    const fs::path p(path);
    std::string name = "." + p.filename().string() + kDeletingSuffix;
    if (attempt > 0)
        name += "-" + std::to_string(attempt);
    return (p.parent_path() / name).string();
}

bool SessionFilePlan::isDeletionAsideName(const std::string& fileName) {
    if (fileName.size() < 2 || fileName.front() != '.')
        return false;
    std::string_view rest(fileName);
    rest.remove_prefix(1);
    // An attempt's number, when there is one: 1 to the last attempt, written plainly.
    if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos && dash > 0) {
        const std::string_view number = rest.substr(dash + 1);
        const bool digits = !number.empty() && number.size() <= 2 && number.front() != '0' &&
                            number.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits && std::stoi(std::string(number)) < kDeletionAsideAttempts &&
            rest.substr(0, dash).ends_with(kDeletingSuffix))
            rest = rest.substr(0, dash);
    }
    if (!rest.ends_with(kDeletingSuffix))
        return false;
    rest.remove_suffix(std::string_view(kDeletingSuffix).size());
    // Only a session's own files are deleted that way.
    for (std::string_view ending : {".m4a", ".caf", ".jpg", ".gpx", ".his", ".sob", ".arl"})
        if (rest.size() > ending.size() && rest.ends_with(ending))
            return true;
    return false;
}

void SessionFilePlan::clearDeletionLeftovers(const Scope& scope) {
    // Listed, checked and removed in each folder as it was opened once.
    const OpenScope open = openScope(scope);
    for (const OpenScope::Folder& folder : open.folders) {
        const auto names = folder.handle.list();
        if (!names)
            continue;
        for (const std::string& name : *names) {
            if (!isDeletionAsideName(name))
                continue;
            const auto status = folder.handle.status(name);
            if (!status || !S_ISREG(status->st_mode))
                continue;
            const std::string path = folder.handle.pathOf(name);
            if (folder.handle.unlink(name))
                ADX_LOG("A deletion cut short is finished: %s removed", path.c_str());
            else if (errno != ENOENT)
                ADX_LOG("A deletion cut short left %s, which cannot be removed: %s", path.c_str(),
                        std::strerror(errno));
        }
    }
}

std::string SessionFilePlan::temporaryCopyName(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".partial")).string();
}

std::optional<std::string> SessionFilePlan::writeRecord(const std::string& folder, Kind kind, const Pairs& pairs,
                                                        std::string& error) {
    // A record the next start would refuse protects nothing: such a plan does not begin.
    if (auto problem = shapeProblem(kind, pairs)) {
        error = "the plan's files are not those of one session: " + *problem;
        return std::nullopt;
    }
    std::string text = std::string(kHeader) + "\n" + (kind == Kind::Rename ? "rename" : "export") + "\n" +
                       std::to_string(pairs.size()) + "\n";
    // Relative to the record's folder, so that a plan cut short still finds its files when the
    // whole data folder has been moved (or restored elsewhere) before the next start.
    const fs::path base = fs::absolute(folder).lexically_normal();
    const auto relative = [&](const std::string& path) {
        return fs::absolute(path).lexically_normal().lexically_relative(base).string();
    };
    for (const auto& [from, to] : pairs) {
        const std::string a = relative(from), b = relative(to);
        if (a.empty() || b.empty()) {
            error = "a file lies where the plan's record cannot name it";
            return std::nullopt;
        }
        if (a.find('\n') != std::string::npos || b.find('\n') != std::string::npos) {
            error = "a file name holds a line break";
            return std::nullopt;
        }
        text += a + "\n" + b + "\n";
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    // A name no other plan of this process or an earlier one has: the folder is empty of
    // settled plans, so the first free number serves.
    std::string path;
    for (int n = 0; n < 1000 && path.empty(); ++n) {
        const std::string candidate = (fs::path(folder) / ("plan-" + std::to_string(n) + kRecordExtension)).string();
        if (!present(candidate) && !present(candidate + ".tmp"))
            path = candidate;
    }
    if (path.empty()) {
        error = "no free name for the plan's record";
        return std::nullopt;
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            error = "the plan's record could not be written";
            fs::remove(temporary, ec);
            return std::nullopt;
        }
    }
    if (!syncPath(temporary, O_RDONLY)) {
        error = std::strerror(errno);
        fs::remove(temporary, ec);
        return std::nullopt;
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = ec.message();
        fs::remove(temporary, ec);
        return std::nullopt;
    }
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return path;
}

void SessionFilePlan::removeRecord(const std::string& recordPath) {
    std::error_code ec;
    if (!fs::remove(recordPath, ec) && ec)
        ADX_LOG("The plan's record %s could not be removed: %s", recordPath.c_str(), ec.message().c_str());
    syncPath(fs::path(recordPath).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

} // namespace session
