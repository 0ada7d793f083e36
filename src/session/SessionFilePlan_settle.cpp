// A start's settling of the plan records: reading a record strictly, placing what it names in
// its scope, checking the plan's shape, and finishing or undoing the plan.

#include "session/SessionFilePlan.h"

#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace session {

namespace {

// A plan names a few files per session; anything much larger is no record of this program.
constexpr std::uintmax_t kLargestRecord = 1 << 20;
constexpr std::size_t kMostPairs = 10000;
// The names of copies an export makes (the inventory's copy suffixes).
constexpr std::array<std::string_view, 3> kCopySuffixes = {" - dCopy", " - iCopy", " - pCopy"};

bool present(const fs::path& path) {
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

// An absolute, normal folder path without a trailing separator.
fs::path normalFolder(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec).lexically_normal();
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// Whether `p` is `folder` or lies below it (lexically).
bool within(const fs::path& folder, const fs::path& p) {
    const fs::path rel = p.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

bool endsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// What may follow a session's name in the name of one of its files.
bool isSessionFileSuffix(std::string_view s) {
    for (std::string_view ending : {".m4a", ".caf", ".jpg", ".gpx", ".his", ".sob"})
        if (s == ending)
            return true;
    // An analysis-results segment, "[NNN].arl".
    return s.size() > 5 && s.front() == '[' && endsWith(s, "].arl") && s.find('[', 1) == std::string_view::npos;
}

// The name less its last extension, and that extension.
std::pair<std::string, std::string> splitExtension(const fs::path& p) {
    return {p.stem().string(), p.extension().string()};
}

} // namespace

std::string SessionFilePlan::realPath(const std::string& path) {
    const fs::path p = fs::path(path).lexically_normal();
    std::error_code ec;
    const fs::path folder = fs::canonical(p.parent_path(), ec);
    return ec ? p.string() : (folder / p.filename()).string();
}

SessionFilePlan::RealScope SessionFilePlan::realScope(const Scope& scope) {
    RealScope real;
    std::error_code ec;
    if (!scope.dataFolder.empty())
        real.dataFolder = normalFolder(scope.dataFolder);
    fs::path realRoot;
    if (!real.dataFolder.empty())
        realRoot = fs::canonical(real.dataFolder, ec);
    for (const std::string& folder : scope.folders) {
        if (folder.empty())
            continue;
        const fs::path lexical = normalFolder(folder);
        std::error_code realEc;
        const fs::path actual = fs::canonical(lexical, realEc);
        if (realEc)
            continue; // not there: nothing in it can be acted on
        if (!realRoot.empty() && within(real.dataFolder, lexical)) {
            // Inside the data folder, a link anywhere below it leads elsewhere.
            const fs::path rel = lexical.lexically_relative(real.dataFolder);
            const fs::path expected = rel == "." ? realRoot : (realRoot / rel).lexically_normal();
            if (actual != expected)
                continue;
        }
        if (std::find(real.folders.begin(), real.folders.end(), actual) == real.folders.end())
            real.folders.push_back(actual);
    }
    return real;
}

std::optional<fs::path> SessionFilePlan::RealScope::inScope(const fs::path& path) const {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(path.parent_path(), ec);
    if (ec || std::find(folders.begin(), folders.end(), folder) == folders.end())
        return std::nullopt;
    const fs::path real = folder / name;
    // A plan moves and removes files (a link is moved or removed itself, never what it names).
    const fs::file_status status = fs::symlink_status(real, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status))
        return std::nullopt;
    return real;
}

std::optional<std::string> SessionFilePlan::shapeProblem(Kind kind, const Pairs& pairs) {
    if (pairs.empty())
        return std::nullopt;
    const auto normal = [](const std::string& p) { return fs::path(p).lexically_normal(); };
    if (kind == Kind::Rename) {
        // One session's files, each keeping its folder and what follows the session's name.
        const fs::path firstFrom = normal(pairs.front().first), firstTo = normal(pairs.front().second);
        const auto [oldName, extension] = splitExtension(firstFrom.filename());
        const auto [newName, newExtension] = splitExtension(firstTo.filename());
        if ((extension != ".m4a" && extension != ".caf") || newExtension != extension)
            return "its first move is not of a recording";
        if (oldName.empty() || newName.empty() || oldName == newName)
            return "it changes no session's name";
        for (const auto& [from, to] : pairs) {
            const fs::path a = normal(from), b = normal(to);
            if (a.parent_path() != b.parent_path())
                return "it moves " + a.string() + " to another folder";
            const std::string an = a.filename().string(), bn = b.filename().string();
            if (an.rfind(oldName, 0) != 0 || bn.rfind(newName, 0) != 0 ||
                an.substr(oldName.size()) != bn.substr(newName.size()) ||
                !isSessionFileSuffix(an.substr(oldName.size())))
                return "it renames " + a.string() + ", which is not a file of the session";
        }
        return std::nullopt;
    }
    // An export: the hidden temporary copies and the copy's own files, in one folder.
    const fs::path recording = normal(pairs.front().second);
    const std::string copyName = recording.stem().string();
    const std::string extension = recording.extension().string();
    const bool isCopy = std::any_of(kCopySuffixes.begin(), kCopySuffixes.end(),
                                    [&](std::string_view suffix) { return endsWith(copyName, suffix); });
    if (extension != ".m4a" || !isCopy || copyName.size() <= 8)
        return "it does not make a copy of a recording";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const fs::path temporary = normal(pairs[i].first), placed = normal(pairs[i].second);
        if (temporary != normal(temporaryCopyName(placed.string())))
            return "its temporary file " + temporary.string() + " is not one of the copy's";
        const std::string name = placed.filename().string();
        const bool ofTheCopy = i == 0 || (name == copyName + ".jpg" || name == copyName + ".gpx");
        if (placed.parent_path() != recording.parent_path() || !ofTheCopy)
            return "it names " + placed.string() + ", which is not a file of the copy";
    }
    return std::nullopt;
}

std::optional<SessionFilePlan::Record> SessionFilePlan::readRecord(const std::string& path, const RealScope& scope,
                                                                   Refusal& refusal) {
    refusal = {path, {}, true};
    const auto unreadable = [&](std::string why) -> std::optional<Record> {
        refusal.why = std::move(why);
        return std::nullopt;
    };
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::is_regular_file(status))
        return unreadable("it is not a plain file");
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kLargestRecord)
        return unreadable(ec ? "its size cannot be read" : "it is far too large");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return unreadable("it cannot be read");
    if (text.empty())
        return unreadable("it is empty");
    // The writer ends every line: a last line without its end was cut short.
    if (text.back() != '\n')
        return unreadable("it is cut short");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    const std::string_view headerStem = "tessivon file plan ";
    const bool absolute = lines[0] == kAbsoluteHeader;
    if (lines[0] != kHeader && !absolute)
        return unreadable(lines[0].rfind(headerStem, 0) == 0 ? "it is of another version (\"" + lines[0] + "\")"
                                                             : std::string("it is not a plan record"));
    if (lines.size() < 3)
        return unreadable("it is cut short");
    Record record;
    if (lines[1] == "rename")
        record.kind = Kind::Rename;
    else if (lines[1] == "export")
        record.kind = Kind::Export;
    else
        return unreadable("its kind is unknown");
    const std::string& count = lines[2];
    if (count.empty() || count.size() > 5 || count.find_first_not_of("0123456789") != std::string::npos)
        return unreadable("its count is not a number");
    const std::size_t n = std::stoul(count);
    if (n > kMostPairs || lines.size() < 3 + 2 * n)
        return unreadable("it is cut short: it counts " + count + " moves and holds " +
                          std::to_string((lines.size() - 3) / 2));
    if (lines.size() > 3 + 2 * n)
        return unreadable("it holds more than it counts");
    Pairs written;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& from = lines[3 + 2 * i];
        const std::string& to = lines[4 + 2 * i];
        if (from.empty() || to.empty())
            return unreadable("a name is empty");
        written.emplace_back(from, to);
    }

    // Read: from here on it is refused for what it names.
    refusal.unreadable = false;
    const auto refused = [&](std::string why) -> std::optional<Record> {
        refusal.why = std::move(why);
        return std::nullopt;
    };
    const fs::path base = normalFolder(fs::path(path).parent_path().string());
    Pairs named;
    for (const auto& [from, to] : written) {
        for (const std::string* name : {&from, &to})
            if (fs::path(*name).is_absolute() != absolute)
                return refused("it names " + *name + (absolute ? " relatively" : " by an absolute path"));
        const auto place = [&](const std::string& name) {
            return (absolute ? fs::path(name) : base / name).lexically_normal();
        };
        named.emplace_back(place(from).string(), place(to).string());
    }
    const auto outside = [&](const Pairs& pairs) -> const std::string* {
        for (const auto& [a, b] : pairs)
            for (const std::string* p : {&a, &b})
                if (!scope.inScope(*p))
                    return p;
        return nullptr;
    };
    if (const std::string* stray = outside(named)) {
        const auto anyPresent = std::any_of(
            named.begin(), named.end(), [](const auto& pair) { return present(pair.first) || present(pair.second); });
        std::optional<Pairs> moved;
        if (absolute && !anyPresent)
            moved = relocateMovedFolder(named, base, scope);
        if (!moved)
            return refused("it names " + *stray +
                           ", which is not in a session folder of the data folder (links followed)");
        named = std::move(*moved);
    }
    for (const auto& [a, b] : named)
        record.pairs.emplace_back(scope.inScope(a)->string(), scope.inScope(b)->string());
    if (auto problem = shapeProblem(record.kind, record.pairs))
        return refused(*problem);
    return record;
}

std::optional<SessionFilePlan::Pairs>
SessionFilePlan::relocateMovedFolder(const Pairs& pairs, const fs::path& recordFolder, const RealScope& scope) {
    if (pairs.empty())
        return std::nullopt;
    // The folder that held every file, and each folder above it, may be where the data folder
    // was; the record's own folder, and each above it up to the data folder, where it is now.
    // The first pairing (the nearest folders first) under which the plan's files are all in the
    // scope and some are found is the move.
    fs::path common = fs::path(pairs.front().first).parent_path();
    for (const auto& [a, b] : pairs)
        for (const std::string* p : {&a, &b})
            while (!within(common, fs::path(*p)) && common != common.parent_path())
                common = common.parent_path();
    for (fs::path was = common;; was = was.parent_path()) {
        for (fs::path now = recordFolder; scope.dataFolder.empty() || within(scope.dataFolder, now);
             now = now.parent_path()) {
            Pairs moved;
            bool inside = true, found = false;
            for (const auto& [a, b] : pairs) {
                const fs::path ma = (now / fs::path(a).lexically_relative(was)).lexically_normal();
                const fs::path mb = (now / fs::path(b).lexically_relative(was)).lexically_normal();
                inside = inside && scope.inScope(ma) && scope.inScope(mb);
                found = found || present(ma) || present(mb);
                moved.emplace_back(ma.string(), mb.string());
            }
            if (inside && found) {
                ADX_LOG("A plan's record names %s, which has moved to %s", was.c_str(), now.c_str());
                return moved;
            }
            if (now == now.parent_path())
                break;
        }
        if (was == was.parent_path())
            break;
    }
    return std::nullopt;
}

bool SessionFilePlan::settle(const Record& record, const RealScope& scope) {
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
    // An export: the recording is renamed into place last; without it the copy is taken back,
    // unless a recording of the copy's name is kept somewhere (then it is no copy cut short).
    const bool keep = present(record.pairs.front().second);
    if (!keep) {
        const std::string copyName = fs::path(record.pairs.front().second).stem().string();
        for (const fs::path& folder : scope.folders)
            for (const char* extension : {".m4a", ".caf"})
                if (present(folder / (copyName + extension))) {
                    ADX_LOG("Interrupted export not taken back: a recording %s%s is kept in %s", copyName.c_str(),
                            extension, folder.c_str());
                    return false;
                }
    }
    for (const auto& [temporary, placed] : record.pairs) {
        std::error_code ec;
        if (present(temporary)) {
            if (fs::remove(temporary, ec))
                ADX_LOG("Interrupted export: its temporary copy %s removed", temporary.c_str());
            else {
                ADX_LOG("Interrupted export: %s could not be removed: %s", temporary.c_str(), ec.message().c_str());
                settled = false;
            }
        }
        if (!keep && present(placed)) {
            if (!fs::remove(placed, ec)) {
                ADX_LOG("Interrupted export: %s could not be removed: %s", placed.c_str(), ec.message().c_str());
                settled = false;
            } else {
                ADX_LOG("Interrupted export taken back: %s removed", placed.c_str());
            }
        }
    }
    return settled;
}

SessionFilePlan::Outcome SessionFilePlan::settleAll(const std::string& folder, const Scope& scope) {
    Outcome outcome;
    const fs::path records = normalFolder(folder);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(records, ec);
    if (!fs::exists(status))
        return outcome;
    const RealScope real = realScope(scope);
    // The records are those of this data folder only when their folder is a folder of its own
    // in a session folder of the scope: through a link they would be another folder's.
    std::error_code homeEc;
    const fs::path home = fs::canonical(records.parent_path(), homeEc);
    const bool ownFolder = fs::is_directory(status) && !homeEc &&
                           std::find(real.folders.begin(), real.folders.end(), home) != real.folders.end();
    std::vector<std::string> found;
    bool listed = true;
    {
        fs::directory_iterator it(records, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            if (p.extension() == kRecordExtension) {
                found.push_back(p.string());
            } else if (ownFolder && p.extension() == ".tmp") {
                // A record never completed: its plan never began.
                std::error_code typeEc, removeEc;
                if (fs::is_regular_file(fs::symlink_status(p, typeEc)) && fs::remove(p, removeEc))
                    ADX_LOG("A plan's record never completed is removed: %s", p.c_str());
            }
        }
        listed = !ec;
    }
    if (!ownFolder || !listed) {
        if (!found.empty() || !listed)
            outcome.refused.push_back({records.string(),
                                       !ownFolder ? "the records' folder is a link, or lies outside the data folder"
                                                  : "the records' folder cannot be read: " + ec.message(),
                                       !listed});
        return outcome;
    }
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) {
        Refusal refusal;
        const std::optional<Record> record = readRecord(path, real, refusal);
        if (!record) {
            outcome.refused.push_back(std::move(refusal));
            continue;
        }
        if (settle(*record, real)) {
            removeRecord(path);
            continue;
        }
        for (const auto& [a, b] : record->pairs) {
            outcome.unsettled.insert(a);
            outcome.unsettled.insert(b);
        }
    }
    return outcome;
}

} // namespace session
