#include "session/SessionFilePlan.h"

#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

namespace {

// Version 2 names each file relative to the record's own folder; version 1 (older records)
// named absolute paths.
constexpr const char* kHeader = "tessivon file plan 2";
constexpr const char* kAbsoluteHeader = "tessivon file plan 1";
constexpr const char* kRecordExtension = ".plan";
constexpr const char* kDeletingSuffix = ".deleting";

bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Renames unless the destination exists.
bool moveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ADX_LOG("Plan step %s -> %s failed: %s", from.c_str(), to.c_str(), std::strerror(errno));
        return false;
    }
#endif
    if (present(to))
        return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        ADX_LOG("Plan step %s -> %s failed: %s", from.c_str(), to.c_str(), ec.message().c_str());
    return !ec;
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

void SessionFilePlan::clearDeletionLeftovers(const std::vector<std::string>& folders) {
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        if (folder.empty() || !seen.insert(fs::path(folder).lexically_normal().string()).second)
            continue;
        std::error_code ec;
        std::vector<fs::path> leftovers;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeEc;
            if (it->is_regular_file(typeEc) && isDeletionAsideName(it->path().filename().string()))
                leftovers.push_back(it->path());
        }
        for (const fs::path& p : leftovers) {
            std::error_code removeEc;
            if (fs::remove(p, removeEc))
                ADX_LOG("A deletion cut short is finished: %s removed", p.c_str());
            else if (removeEc)
                ADX_LOG("A deletion cut short left %s, which cannot be removed: %s", p.c_str(),
                        removeEc.message().c_str());
        }
    }
}

std::string SessionFilePlan::temporaryCopyName(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".partial")).string();
}

std::optional<std::string> SessionFilePlan::writeRecord(const std::string& folder, Kind kind, const Pairs& pairs,
                                                        std::string& error) {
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

std::optional<SessionFilePlan::Record> SessionFilePlan::readRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header, kind, count;
    if (!std::getline(in, header) || (header != kHeader && header != kAbsoluteHeader) || !std::getline(in, kind) ||
        !std::getline(in, count))
        return std::nullopt;
    const bool absolute = header == kAbsoluteHeader;
    Record record;
    if (kind == "rename")
        record.kind = Kind::Rename;
    else if (kind == "export")
        record.kind = Kind::Export;
    else
        return std::nullopt;
    std::size_t n = 0;
    try {
        n = std::stoul(count);
    } catch (...) {
        return std::nullopt;
    }
    const fs::path base = fs::absolute(fs::path(path).parent_path()).lexically_normal();
    const auto resolved = [&](const std::string& name) -> std::optional<std::string> {
        const fs::path p(name);
        if (p.is_absolute() != absolute)
            return std::nullopt;
        return (absolute ? p : base / p).lexically_normal().string();
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::string from, to;
        if (!std::getline(in, from) || !std::getline(in, to) || from.empty() || to.empty())
            return std::nullopt;
        auto a = resolved(from), b = resolved(to);
        if (!a || !b)
            return std::nullopt;
        record.pairs.emplace_back(std::move(*a), std::move(*b));
    }
    if (absolute)
        relocateMovedFolder(record, base);
    return record;
}

void SessionFilePlan::relocateMovedFolder(Record& record, const fs::path& recordFolder) {
    const auto anyPresent = [](const Pairs& pairs) {
        for (const auto& [a, b] : pairs)
            if (present(a) || present(b))
                return true;
        return false;
    };
    if (record.pairs.empty() || anyPresent(record.pairs))
        return;
    // The folder that held every file, and each folder above it, may be where the data folder
    // was; the record's own folder, and each above it, where it is now. The first pairing (the
    // nearest folders first) under which the plan's files are found is the move.
    fs::path common = fs::path(record.pairs.front().first).parent_path();
    const auto within = [](const fs::path& folder, const fs::path& p) {
        const fs::path rel = p.lexically_relative(folder);
        return !rel.empty() && *rel.begin() != "..";
    };
    for (const auto& [a, b] : record.pairs)
        for (const std::string* p : {&a, &b})
            while (!within(common, fs::path(*p)) && common != common.parent_path())
                common = common.parent_path();
    for (fs::path was = common;; was = was.parent_path()) {
        for (fs::path now = recordFolder;; now = now.parent_path()) {
            Pairs moved;
            for (const auto& [a, b] : record.pairs)
                moved.emplace_back((now / fs::path(a).lexically_relative(was)).lexically_normal().string(),
                                   (now / fs::path(b).lexically_relative(was)).lexically_normal().string());
            if (anyPresent(moved)) {
                ADX_LOG("A plan's record names %s, which has moved to %s", was.c_str(), now.c_str());
                record.pairs = std::move(moved);
                return;
            }
            if (now == now.parent_path())
                break;
        }
        if (was == was.parent_path())
            break;
    }
}

bool SessionFilePlan::settle(const Record& record) {
    if (record.pairs.empty())
        return true;
    bool settled = true;
    if (record.kind == Kind::Rename) {
        // The recording moves first: with it under its new name, the rename is finished.
        const bool finish = present(record.pairs.front().second);
        for (const auto& [oldPath, newPath] : record.pairs) {
            const std::string& from = finish ? oldPath : newPath;
            const std::string& to = finish ? newPath : oldPath;
            if (!present(from))
                continue; // moved already (or never there)
            if (present(to) || !moveNoReplace(from, to)) {
                ADX_LOG("Interrupted rename: %s cannot take the name %s", from.c_str(), to.c_str());
                settled = false;
                continue;
            }
            ADX_LOG("Interrupted rename %s: %s -> %s", finish ? "finished" : "undone", from.c_str(), to.c_str());
        }
        return settled;
    }
    // An export: the recording is renamed into place last; without it the copy is taken back.
    const bool keep = present(record.pairs.front().second);
    for (const auto& [temporary, placed] : record.pairs) {
        std::error_code ec;
        if (present(temporary) && !fs::remove(temporary, ec)) {
            ADX_LOG("Interrupted export: %s could not be removed: %s", temporary.c_str(), ec.message().c_str());
            settled = false;
        }
        if (!keep && present(placed)) {
            if (!fs::remove(placed, ec)) {
                ADX_LOG("Interrupted export: %s could not be removed: %s", placed.c_str(), ec.message().c_str());
                settled = false;
            } else {
                ADX_LOG("Interrupted export taken back: %s", placed.c_str());
            }
        }
    }
    return settled;
}

std::set<std::string> SessionFilePlan::settleAll(const std::string& folder) {
    std::set<std::string> unsettled;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return unsettled;
    std::vector<std::string> records;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->path().extension() == kRecordExtension)
            records.push_back(path);
        else if (it->path().extension() == ".tmp") {
            std::error_code removeEc; // a record never completed: its plan never began
            fs::remove(path, removeEc);
        }
    }
    for (const std::string& path : records) {
        const std::optional<Record> record = readRecord(path);
        if (!record) {
            ADX_LOG("Unreadable plan record left alone: %s", path.c_str());
            continue;
        }
        if (settle(*record)) {
            removeRecord(path);
            continue;
        }
        for (const auto& [a, b] : record->pairs) {
            unsettled.insert(fs::path(a).lexically_normal().string());
            unsettled.insert(fs::path(b).lexically_normal().string());
        }
    }
    return unsettled;
}

} // namespace session
