/*
 * Builds the names and the on-disk records that let an interrupted rename, export or deletion be
 * recognised later. A plan opens the records' folder, writes its record there before its first
 * step and removes it after its last; what is left over is read back and settled by settleAll.
 * Deletion needs no record: the hidden name a file is moved to marks it, and
 * clearDeletionLeftovers finishes the removal by that name alone. Nothing is kept in memory
 * between calls, so the name formats and the record's text are the whole contract between one run
 * and the next.
 */
#include "session/SessionFilePlan.h"

#include "platform/DurableFile.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

namespace {

constexpr const char* kDeletingSuffix = ".deleting";

} // namespace

std::string SessionFilePlan::recordFolder(const std::string& summariesFolder) {
    return (fs::path(summariesFolder) / ".plans").string();
}

// Attempt 0 adds no number: "/s/a.m4a" gives "/s/.a.m4a.deleting", and attempt 1 gives
// "/s/.a.m4a.deleting-1". The file stays in its folder, where clearDeletionLeftovers looks.
// isDeletionAsideName must accept what is built here for attempts below kDeletionAsideAttempts, so
// change the two together.
std::string SessionFilePlan::deletionAsideName(const std::string& path, int attempt) {
    const fs::path p(path);
    std::string name = "." + p.filename().string() + kDeletingSuffix;
    if (attempt > 0)
        name += "-" + std::to_string(attempt);
    return (p.parent_path() / name).string();
}

// Peels the name from the outside in: ".a.m4a.deleting-3" loses its dot, then "-3", then
// ".deleting", and the remaining "a.m4a" must end like a session's file. A match means the file
// may be deleted, so doubtful names are refused.
bool SessionFilePlan::isDeletionAsideName(const std::string& fileName) {
    if (fileName.size() < 2 || fileName.front() != '.')
        return false;
    std::string_view rest(fileName);
    rest.remove_prefix(1);
    // An attempt's number, when there is one: 1 to the last attempt, written plainly.
    if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos && dash > 0) {
        // Two digits at most also keep std::stoi within range. "-0", "-07" and "-20" do not count
        // as attempts, so the suffix test below refuses them. A dash inside the session's own
        // name, as in "a-b.m4a.deleting", is not followed by a number and leaves the name whole.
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
            // A folder or a link that happens to bear such a name is left where it is.
            const auto status = folder.handle.status(name);
            if (!status || !S_ISREG(status->st_mode))
                continue;
            // Built before the removal, so that no other call comes between a failed unlink and
            // the reading of errno.
            const std::string path = folder.handle.pathOf(name);
            if (folder.handle.unlink(name))
                ADX_LOG("A deletion cut short is finished: %s removed", path.c_str());
            else if (errno != ENOENT)
                ADX_LOG("A deletion cut short left %s, which cannot be removed: %s", path.c_str(),
                        std::strerror(errno));
        }
    }
}

// "/s/a.m4a" gives "/s/.a.m4a.partial". shapeProblem recomputes this name for each pair of an
// export, so records written under another format would be refused.
std::string SessionFilePlan::temporaryCopyName(const std::string& path) {
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".partial")).string();
}

std::optional<platform::FolderHandle> SessionFilePlan::openRecordFolder(const platform::FolderHandle& parent,
                                                                         std::string& error) {
    const std::string name = fs::path(recordFolder(parent.path())).filename().string();
    // EEXIST is no failure here: whether what already bears the name is really a folder is decided
    // by openFolder below.
    if (!parent.makeFolder(name) && errno != EEXIST) {
        // Kept at once, since building the message may change errno.
        const int code = errno;
        error = "the folder of the plans' records, " + parent.pathOf(name) + ", cannot be made: " + std::strerror(code);
        return std::nullopt;
    }
    int code = 0;
    auto records = parent.openFolder(name, &code);
    if (!records)
        error = "the folder of the plans' records, " + parent.pathOf(name) +
                (code == ELOOP || code == ENOTDIR ? std::string(", is a link or not a folder")
                                                  : std::string(", cannot be opened: ") + std::strerror(code));
    return records;
}

std::optional<std::string> SessionFilePlan::writeRecord(const platform::FolderHandle& records, Kind kind,
                                                        const Pairs& pairs, std::string& error) {
    // A record the next start would refuse protects nothing: such a plan does not begin.
    if (auto problem = shapeProblem(kind, pairs)) {
        error = "the plan's files are not those of one session: " + *problem;
        return std::nullopt;
    }
    // Three lines, then two per pair; readRecord demands exactly that count. With the records in
    // "/d/s/.plans", renaming "/d/s/a.m4a" to "/d/s/b.m4a" gives five lines, the last two
    // "../a.m4a" and "../b.m4a".
    std::string text = std::string(kHeader) + "\n" + (kind == Kind::Rename ? "rename" : "export") + "\n" +
                       std::to_string(pairs.size()) + "\n";
    // Relative to the record's folder, so that a plan cut short still finds its files when the
    // whole data folder has been moved (or restored elsewhere) before the next start.
    const fs::path base = fs::absolute(records.path()).lexically_normal();
    const auto relative = [&](const std::string& path) {
        return fs::absolute(path).lexically_normal().lexically_relative(base).string();
    };
    for (const auto& [from, to] : pairs) {
        const std::string a = relative(from), b = relative(to);
        if (a.empty() || b.empty()) {
            error = "a file lies where the plan's record cannot name it";
            return std::nullopt;
        }
        // Such a name would take two lines and shift every name after it.
        if (a.find('\n') != std::string::npos || b.find('\n') != std::string::npos) {
            error = "a file name holds a line break";
            return std::nullopt;
        }
        text += a + "\n" + b + "\n";
    }
    // A name no other plan of this process or an earlier one has: the folder is empty of
    // settled plans, so the first free number serves.
    std::string name;
    for (int n = 0; n < 1000 && name.empty(); ++n) {
        const std::string candidate = "plan-" + std::to_string(n) + kRecordExtension;
        // The temporary name must be free too, or the exclusive creation below would fail on it.
        if (!records.exists(candidate) && !records.exists(candidate + ".tmp"))
            name = candidate;
    }
    if (name.empty()) {
        error = "no free name for the plan's record";
        return std::nullopt;
    }
    const std::string temporary = name + ".tmp";
    const int fd = records.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = std::string("the plan's record could not be made: ") + std::strerror(errno);
        return std::nullopt;
    }
    bool written = true;
    // A write may take only part of the text, so the loop goes on from where it stopped; a
    // signal's interruption is simply retried.
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            at += static_cast<std::size_t>(n);
    }
    written = written && platform::syncFile(fd);
    // Kept before close, which may overwrite errno.
    const int code = errno;
    ::close(fd);
    // Renamed only once its content is flushed, so a name ending in ".plan" stands for a whole
    // record. A ".tmp" left by a kill is removed by settleAll as a plan that never began.
    if (!written || !records.renameNoReplace(temporary, name)) {
        error = std::string("the plan's record could not be written: ") + std::strerror(written ? errno : code);
        records.unlink(temporary);
        return std::nullopt;
    }
    // A record whose name is not durable is no record: the plan does not start without it.
    if (!records.sync()) {
        error = std::string("the plan's record could not be made durable: ") + std::strerror(errno);
        records.unlink(name);
        return std::nullopt;
    }
    return name;
}

void SessionFilePlan::removeRecord(const platform::FolderHandle& records, const std::string& name) {
    if (!records.unlink(name) && errno != ENOENT)
        ADX_LOG("The plan's record %s could not be removed: %s", records.pathOf(name).c_str(), std::strerror(errno));
    // Flushes the folder, so that the removed record does not reappear after a power cut.
    records.sync();
}

} // namespace session
