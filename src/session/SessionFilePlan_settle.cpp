// A start's settling of the plan records: reading a record strictly, placing what it names in
// its scope, checking the plan's shape, and finishing or undoing the plan.

#include "session/SessionFilePlan.h"

#include "platform/DataFolder.h"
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
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

namespace {

// A plan names a few files per session; anything much larger is no record of this program.
constexpr std::uintmax_t kLargestRecord = 1 << 20;
constexpr std::size_t kMostPairs = 10000;
// The names of copies an export makes (the inventory's copy suffixes).
constexpr std::array<std::string_view, 3> kCopySuffixes = {" - dCopy", " - iCopy", " - pCopy"};

// The whole of a plain file of `folder`, opened without following a link (nor waiting on a
// pipe); nullopt with why.
std::optional<std::string> readSmallFile(const platform::FolderHandle& folder, const std::string& name,
                                         std::uintmax_t largest, std::string& why) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP ? std::string("it is not a plain file")
                             : std::string("it cannot be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a plain file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > largest) {
        why = "it is far too large";
    } else {
        text.emplace();
        char buffer[16384];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text->size() <= largest)
            text->append(buffer, static_cast<std::size_t>(n));
        if (n < 0 || text->size() > largest) {
            why = n < 0 ? "it cannot be read" : "it is far too large";
            text.reset();
        }
    }
    ::close(fd);
    return text;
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

// What is said when a scope's data folder is not the one held since the start: it is not opened
// again by its path, so nothing in it is settled, tidied or removed.
std::string noDataFolderWords(const std::string& folder) {
    return "No data folder is held open for " + folder + ": it is not opened by its path, and nothing in it is " +
           "settled or removed";
}

} // namespace

std::string SessionFilePlan::fileKey(const struct stat& folder, const std::string& name) {
    return std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + name;
}

SessionFilePlan::OpenScope SessionFilePlan::openScope(const Scope& scope) {
    OpenScope open;
    // The data folder as the start opened it, when the scope lies in it. It is never opened again
    // by its path: with none held, nothing inside the scope's data folder is in scope.
    if (const auto shared = platform::DataFolder::shared(); shared && shared->contains(scope.dataFolder))
        open.dataFolder = shared;
    else if (!scope.dataFolder.empty())
        ADX_LOG("%s", noDataFolderWords(scope.dataFolder).c_str());
    for (const std::string& folder : scope.folders) {
        const std::string path = platform::DataFolder::normalPath(folder);
        if (path.empty() || std::any_of(open.folders.begin(), open.folders.end(),
                                        [&](const OpenScope::Folder& f) { return f.path == path; }))
            continue;
        // Inside the data folder, a link anywhere below it leads elsewhere: such a folder is out
        // of scope. A data folder that cannot be opened leaves nothing inside it in scope.
        std::optional<platform::FolderHandle> handle;
        if (!scope.dataFolder.empty() && platform::DataFolder::relativeName(scope.dataFolder, path)) {
            if (open.dataFolder)
                handle = open.dataFolder->openFolderAt(path);
        } else {
            handle = platform::FolderHandle::openFollowingLinks(path);
        }
        if (!handle)
            continue; // not there, or not reached without a link: nothing in it is acted on
        const auto identity = handle->self();
        if (!identity)
            continue;
        open.folders.push_back({path, std::move(*handle), *identity});
    }
    return open;
}

bool SessionFilePlan::OpenScope::present(const std::string& path) const {
    const std::string normal = platform::DataFolder::normalPath(path);
    const std::string parent = fs::path(normal).parent_path().string();
    const std::string name = fs::path(normal).filename().string();
    if (!platform::FolderHandle::isPlainName(name))
        return false;
    for (const Folder& folder : folders)
        if (folder.path == parent)
            return folder.handle.exists(name);
    // Elsewhere inside the data folder, reached from it with no link followed.
    if (dataFolder && dataFolder->contains(parent)) {
        const auto folder = dataFolder->openFolderAt(parent);
        return folder && folder->exists(name);
    }
    // Outside it, only looked at (a record naming files that are still where it says is never
    // read against another folder): nothing there is acted on.
    struct stat st {};
    return ::lstat(normal.c_str(), &st) == 0;
}

std::optional<SessionFilePlan::OpenScope::Place> SessionFilePlan::OpenScope::place(const std::string& path) const {
    const fs::path normal(platform::DataFolder::normalPath(path));
    const std::string name = normal.filename().string();
    if (!platform::FolderHandle::isPlainName(name))
        return std::nullopt;
    const std::string parent = normal.parent_path().string();
    // Only by the folder's own name in the scope: another spelling would have to be followed
    // through the file system to be recognised.
    std::optional<Place> found;
    for (std::size_t i = 0; i < folders.size() && !found; ++i)
        if (folders[i].path == parent)
            found = Place{i, name};
    if (!found)
        return std::nullopt;
    // A plan moves and removes files (a link is moved or removed itself, never what it names).
    if (const auto status = folders[found->folder].handle.status(name);
        status && !S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode))
        return std::nullopt;
    return found;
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

std::optional<SessionFilePlan::Record> SessionFilePlan::readRecord(const platform::FolderHandle& records,
                                                                   const std::string& recordName,
                                                                   const OpenScope& scope, Refusal& refusal) {
    const std::string path = records.pathOf(recordName);
    refusal = {path, {}, true};
    const auto unreadable = [&](std::string why) -> std::optional<Record> {
        refusal.why = std::move(why);
        return std::nullopt;
    };
    std::string why;
    const std::optional<std::string> read = readSmallFile(records, recordName, kLargestRecord, why);
    if (!read)
        return unreadable(why);
    const std::string& text = *read;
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
    const fs::path base(platform::DataFolder::normalPath(records.path()));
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
    // Each file is placed once, in a folder opened once: what is placed is what is acted on.
    std::string stray;
    const auto placeAll = [&](const Pairs& pairs) -> std::optional<std::vector<Move>> {
        std::vector<Move> moves;
        for (const auto& [a, b] : pairs) {
            auto from = scope.place(a);
            auto to = from ? scope.place(b) : std::nullopt;
            if (!from || !to) {
                stray = from ? b : a;
                return std::nullopt;
            }
            moves.push_back({std::move(*from), std::move(*to)});
        }
        return moves;
    };
    std::optional<std::vector<Move>> moves = placeAll(named);
    if (!moves) {
        const std::string firstStray = stray;
        const auto anyPresent = std::any_of(named.begin(), named.end(), [&](const auto& pair) {
            return scope.present(pair.first) || scope.present(pair.second);
        });
        if (absolute && !anyPresent)
            if (const std::optional<Pairs> moved = relocateMovedFolder(named, base, scope))
                moves = placeAll(*moved);
        if (!moves)
            return refused("it names " + firstStray +
                           ", which is not in a session folder of the data folder (no link followed inside it)");
    }
    for (const Move& move : *moves)
        record.pairs.emplace_back(scope.pathOf(move.from), scope.pathOf(move.to));
    if (auto problem = shapeProblem(record.kind, record.pairs))
        return refused(*problem);
    for (const Move& move : *moves)
        if (move.from.folder != move.to.folder)
            return refused("it moves " + scope.pathOf(move.from) + " to another folder");
    record.moves = std::move(*moves);
    return record;
}

std::optional<SessionFilePlan::Pairs>
SessionFilePlan::relocateMovedFolder(const Pairs& pairs, const fs::path& recordFolder, const OpenScope& scope) {
    // Only ever inside the data folder.
    if (pairs.empty() || !scope.dataFolder)
        return std::nullopt;
    // The folder that held every file, and each folder above it, may be where the data folder
    // was; the record's own folder, and each above it up to the data folder, where it is now.
    // The first pairing (the nearest folders first) under which the plan's files are all in the
    // scope and some are found is the move.
    fs::path common = fs::path(pairs.front().first).parent_path();
    for (const auto& [a, b] : pairs)
        for (const std::string* p : {&a, &b})
            while (!platform::DataFolder::relativeName(common.string(), *p) && common != common.parent_path())
                common = common.parent_path();
    for (fs::path was = common;; was = was.parent_path()) {
        for (fs::path now = recordFolder; scope.dataFolder->contains(now.string()); now = now.parent_path()) {
            Pairs moved;
            bool inside = true, found = false;
            for (const auto& [a, b] : pairs) {
                const fs::path ma = (now / fs::path(a).lexically_relative(was)).lexically_normal();
                const fs::path mb = (now / fs::path(b).lexically_relative(was)).lexically_normal();
                inside = inside && scope.place(ma.string()) && scope.place(mb.string());
                found = found || scope.present(ma.string()) || scope.present(mb.string());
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

bool SessionFilePlan::settle(const Record& record, const OpenScope& scope) {
    if (record.moves.empty())
        return true;
    bool settled = true;
    // Every check and every act on the folders opened once; a link is moved or removed itself,
    // never what it names.
    const auto present = [&](const OpenScope::Place& place) { return scope.handle(place).exists(place.name); };
    if (record.kind == Kind::Rename) {
        // The recording moves first: with it under its new name, the rename is finished.
        const bool finish = present(record.moves.front().to);
        for (const Move& move : record.moves) {
            const OpenScope::Place& from = finish ? move.from : move.to;
            const OpenScope::Place& to = finish ? move.to : move.from;
            const std::string fromPath = scope.pathOf(from), toPath = scope.pathOf(to);
            if (!present(from))
                continue; // moved already (or never there)
            if (!scope.handle(from).renameNoReplace(from.name, to.name)) {
                ADX_LOG("Interrupted rename: %s cannot take the name %s (%s)", fromPath.c_str(), toPath.c_str(),
                        std::strerror(errno));
                settled = false;
                continue;
            }
            ADX_LOG("Interrupted rename %s: %s -> %s", finish ? "finished" : "undone", fromPath.c_str(),
                    toPath.c_str());
            // Each move on the disk with its folder before the next, and all before the record
            // goes: a cut meanwhile finds the recording's name, which decides the rest, as it was
            // left.
            if (!scope.handle(from).sync())
                ADX_LOG("Interrupted rename: %s could not be made durable (%s)", toPath.c_str(), std::strerror(errno));
        }
        return settled;
    }
    // An export: the recording is renamed into place last; without it the copy is taken back,
    // unless a recording of the copy's name is kept somewhere (then it is no copy cut short).
    const bool keep = present(record.moves.front().to);
    if (!keep) {
        const std::string copyName = fs::path(record.moves.front().to.name).stem().string();
        for (const OpenScope::Folder& folder : scope.folders)
            for (const char* extension : {".m4a", ".caf"})
                if (folder.handle.exists(copyName + extension)) {
                    ADX_LOG("Interrupted export not taken back: a recording %s%s is kept in %s", copyName.c_str(),
                            extension, folder.path.c_str());
                    return false;
                }
    }
    const auto remove = [&](const OpenScope::Place& place, bool temporary) {
        if (!present(place))
            return;
        const std::string path = scope.pathOf(place);
        if (scope.handle(place).unlink(place.name)) {
            if (temporary)
                ADX_LOG("Interrupted export: its temporary copy %s removed", path.c_str());
            else
                ADX_LOG("Interrupted export taken back: %s removed", path.c_str());
        } else if (errno != ENOENT) {
            ADX_LOG("Interrupted export: %s could not be removed: %s", path.c_str(), std::strerror(errno));
            settled = false;
        }
    };
    for (const Move& move : record.moves) {
        remove(move.from, true);
        if (!keep)
            remove(move.to, false);
    }
    // The removals on the disk before the record goes.
    for (const Move& move : record.moves)
        for (const OpenScope::Place* place : {&move.from, &move.to})
            if (!scope.handle(*place).sync())
                ADX_LOG("Interrupted export: %s could not be made durable (%s)", scope.pathOf(*place).c_str(),
                        std::strerror(errno));
    return settled;
}

SessionFilePlan::Outcome SessionFilePlan::settleAll(const std::string& folder, const Scope& scope) {
    Outcome outcome;
    const fs::path records(platform::DataFolder::normalPath(folder));
    const OpenScope open = openScope(scope);
    // The records are those of this data folder only when their folder is a folder of its own
    // in a session folder of the scope, reached without a link: through one they would be
    // another folder's. It is opened once, and read, settled and tidied through what was opened.
    const std::string recordsName = records.filename().string();
    const auto home = std::find_if(open.folders.begin(), open.folders.end(), [&](const OpenScope::Folder& f) {
        return f.path == records.parent_path().string();
    });
    int error = 0;
    std::optional<platform::FolderHandle> own;
    if (home != open.folders.end())
        own = home->handle.openFolder(recordsName, &error);
    if (!own && error == ENOENT)
        return outcome; // gone meanwhile: nothing to settle
    std::optional<std::vector<std::string>> names;
    if (own)
        names = own->list(&error);
    if (!names && !scope.dataFolder.empty() && !open.dataFolder) {
        outcome.refused.push_back({records.string(), noDataFolderWords(scope.dataFolder), true});
        return outcome;
    }
    if (!names) {
        const bool aLink = !own && (error == ELOOP || error == ENOTDIR || home == open.folders.end());
        outcome.refused.push_back({records.string(),
                                   aLink ? "the records' folder is a link, or lies outside the data folder"
                                         : std::string("the records' folder cannot be read: ") + std::strerror(error),
                                   !aLink});
        return outcome;
    }
    std::vector<std::string> found;
    for (const std::string& name : *names) {
        const fs::path p(name);
        if (p.extension() == kRecordExtension) {
            found.push_back(name);
        } else if (p.extension() == ".tmp") {
            // A record never completed: its plan never began.
            const auto status = own->status(name);
            if (status && S_ISREG(status->st_mode) && own->unlink(name))
                ADX_LOG("A plan's record never completed is removed: %s", own->pathOf(name).c_str());
        }
    }
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
        Refusal refusal;
        const std::optional<Record> record = readRecord(*own, name, open, refusal);
        if (!record) {
            outcome.refused.push_back(std::move(refusal));
            continue;
        }
        if (settle(*record, open)) {
            if (!own->unlink(name) && errno != ENOENT)
                ADX_LOG("The plan's record %s could not be removed: %s", own->pathOf(name).c_str(),
                        std::strerror(errno));
            own->sync();
            continue;
        }
        for (const Move& move : record->moves)
            for (const OpenScope::Place* place : {&move.from, &move.to})
                outcome.unsettled.insert(fileKey(open.folders[place->folder].identity, place->name));
    }
    return outcome;
}

} // namespace session
