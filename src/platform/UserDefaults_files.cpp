// The settings store's files, dealt with before SQLite sees them. SQLite follows a link to the
// store, makes its log files beside whatever the link leads to, and takes an empty file as a
// new store: so the files are looked at first, without following links, and acted on relative
// to the folder that was opened. A store that is not this program's to open is left exactly as
// it is; a link (the link itself, never its target), an emptied store or anything but a file is
// set aside with its log files; the half-made stores of processes that are gone are removed.

#include "platform/UserDefaults.h"
#include "platform/UserDefaults_impl.h"

#include "platform/DataFolder.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The login name of `uid`, or "" when the system knows none.
std::string loginName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    return {};
}

std::string userText(uid_t uid) {
    const std::string name = loginName(uid);
    return name.empty() ? "user " + std::to_string(uid) : name;
}

} // namespace

std::string UserDefaults::Impl::shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string UserDefaults::Impl::shellWords(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths)
        out += " " + shellWord(p);
    return out;
}

namespace {

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

} // namespace

bool UserDefaults::Impl::openFolder() {
    closeFolder();
    const std::string dir = folderOf(path);
    int error = 0;
    std::string blockedAt;
    if (data) {
        // Inside the data folder: the store's folder is made and reached from the data folder as
        // the start opened it, no link followed at any step.
        const std::string relativeFolder = fs::path(relative).parent_path().string();
        folder = data->makeFolders(relativeFolder, &error, &blockedAt);
    } else {
        // A store named by a path of its own: its folder is made and opened as named, once (the
        // mode is set below, through what was opened).
        std::error_code ec;
        const fs::path parent(dir);
        if (!parent.empty() && !fs::exists(parent, ec) && !fs::create_directories(parent, ec) && ec)
            ADX_LOG("Cannot create the settings folder %s: %s", dir.c_str(), ec.message().c_str());
        folder = FolderHandle::openFollowingLinks(dir, &error);
    }
    if (!folder) {
        const bool linked = error == ELOOP || error == ENOTDIR;
        struct stat st {};
        const bool there = data ? error != ENOENT : ::lstat(dir.c_str(), &st) == 0;
        if (there && (linked || error == EACCES || error == EPERM)) {
            const std::string where = data && !blockedAt.empty() ? data->path() + "/" + blockedAt : std::string("it");
            std::string what;
            if (error == ELOOP || (!data && S_ISLNK(st.st_mode)))
                what = where + " is a link, which is not followed";
            else if (linked)
                what = where + " is not a folder";
            else
                what = std::string("it cannot be opened (") + std::strerror(error) + ")";
            refusal = "the settings store " + path + " cannot be reached: its folder " + dir + " is not yours to open (" +
                      what + "). " + kLeftAlone + " Check the folder's owner and mode: ls -ld " + shellWord(dir);
            ADX_LOG("%s", refusal->c_str());
        } else {
            ADX_LOG("The settings folder %s cannot be opened: %s", dir.c_str(), std::strerror(error));
        }
        return false;
    }
    // The store holds the mail password: its folder is the owner's alone, mended through the
    // descriptor of what was opened.
    if (const auto st = folder->self(); st && st->st_uid == ::geteuid() && (st->st_mode & 077) != 0 &&
                                        ::fchmod(folder->descriptor(), st->st_mode & 0700) != 0)
        ADX_LOG("The settings folder %s can be read by other users and its mode cannot be changed: %s", dir.c_str(),
                std::strerror(errno));
    if (!held) {
        held = held_folder::hold(folder->descriptor());
        if (!held) {
            ADX_LOG("The settings folder %s cannot be held open for the store: %s", dir.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

void UserDefaults::Impl::closeFolder() {
    folder.reset();
}

UserDefaults::Impl::Found UserDefaults::Impl::inspect() {
    const std::string dir = folderOf(path);
    const auto full = [&dir](const std::string& n) { return (fs::path(dir) / n).string(); };
    struct File {
        std::string name;
        bool there = false;
        struct stat st {};
    };
    std::vector<File> files{{name}};
    for (const char* suffix : kCompanions)
        files.push_back({name + suffix});
    for (auto& f : files) {
        if (const auto st = folder->status(f.name)) {
            f.st = *st;
            f.there = true;
            continue;
        }
        if (errno == ENOENT)
            continue;
        refusal = "the settings store " + path + " cannot be looked at (" + full(f.name) + ": " +
                  std::strerror(errno) + "). " + kLeftAlone + " Check its folder's owner and mode: ls -ld " +
                  shellWord(dir);
        ADX_LOG("%s", refusal->c_str());
        return Found::Refused;
    }

    // Another user's store (root's, after a run with sudo), or one its owner may not read and
    // write: opened anyway (as root) it would be changed, and failing to open it is no damage.
    // Either way the owner's settings are in it: nothing is moved, and nothing runs on defaults.
    const uid_t me = ::geteuid();
    std::vector<std::string> whose, foreign, locked;
    for (const auto& f : files) {
        if (!f.there || !S_ISREG(f.st.st_mode))
            continue;
        if (f.st.st_uid != me) {
            foreign.push_back(full(f.name));
            whose.push_back(full(f.name) + " belongs to " + userText(f.st.st_uid));
        }
        if ((f.st.st_mode & 0600) != 0600) {
            locked.push_back(full(f.name));
            whose.push_back(full(f.name) + " has mode " + modeText(f.st.st_mode) +
                            ", so its owner may not read and write it");
        }
    }
    if (!whose.empty()) {
        std::string why;
        for (const auto& w : whose)
            why += (why.empty() ? "" : "; ") + w;
        std::string mend;
        if (!foreign.empty()) {
            const std::string myName = loginName(me);
            const std::string to =
                myName.empty() ? std::to_string(me) + ":" + std::to_string(::getegid()) : myName + ":";
            mend = "sudo chown " + to + shellWords(foreign);
        }
        if (!locked.empty())
            mend += (mend.empty() ? "" : " && ") + std::string("chmod 600") + shellWords(locked);
        refusal = "the settings store " + path + " is not yours to open: " + why + ". " + kLeftAlone +
                  (foreign.empty() ? " To let " + userText(me) + " read and write it again: "
                                   : " To give it back to " + userText(me) + ": ") +
                  mend;
        ADX_LOG("%s", refusal->c_str());
        return Found::Refused;
    }

    // A link is never followed, whatever it leads to: SQLite would make its log files beside the
    // target and write it. The link itself goes aside. Beside a store that is there, a link (or
    // anything not a file) at a log file's name goes aside alone: the store and the owner's
    // values in it stay.
    if (files[0].there && S_ISREG(files[0].st.st_mode) && files[0].st.st_size > 0)
        for (std::size_t i = 1; i < files.size(); ++i) {
            File& f = files[i];
            if (!f.there || S_ISREG(f.st.st_mode))
                continue;
            if (setAsideAlone(f.name, S_ISLNK(f.st.st_mode)))
                f.there = false;
        }
    std::string reason;
    for (const auto& f : files) {
        if (!f.there || S_ISREG(f.st.st_mode))
            continue;
        if (S_ISLNK(f.st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(folder->descriptor(), f.name.c_str(), target, sizeof target - 1);
            const std::string to = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
            reason = (f.name == name ? std::string("the store") : full(f.name)) + " is a link (to " + to +
                     "), which is not followed";
        } else {
            reason = (f.name == name ? std::string("the store") : full(f.name)) + " is not a file";
        }
        break;
    }
    // SQLite takes an empty file for a new database and deletes the log beside it, with every
    // setting the log still held; the store this class makes holds its table before it takes
    // its name, so one found empty has been emptied since.
    if (reason.empty() && files[0].there && files[0].st.st_size == 0)
        reason = "the store is empty";
    if (reason.empty())
        return files[0].there ? Found::Store : Found::Nothing;

    ADX_LOG("Settings store %s cannot be used: %s; the settings it held are lost", path.c_str(), reason.c_str());
    const auto aside = moveAside();
    noteDamage(reason, aside);
    return aside ? Found::SetAside : Found::Stuck;
}

bool UserDefaults::Impl::setAsideAlone(const std::string& entry, bool link) {
    std::string stamp = formatDate(Date::now(), "yyyyMMdd-HHmmss", kPosixLocale);
    if (stamp.empty())
        stamp = "unknown";
    const std::string base = entry + ".set-aside-" + stamp;
    std::string aside = base;
    for (int n = 1; folder->exists(aside) && n < 1000; ++n)
        aside = base + "-" + std::to_string(n);
    std::string what = link ? "a link" : "not a file";
    if (link) {
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(folder->descriptor(), entry.c_str(), target, sizeof target - 1);
        what += " (to " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?")) + ")";
    }
    if (!folder->renameNoReplace(entry, aside)) {
        ADX_LOG("Settings file %s is %s, which is not followed, and cannot be moved aside: %s",
                folder->pathOf(entry).c_str(), what.c_str(), std::strerror(errno));
        return false;
    }
    ADX_LOG("Settings file %s was %s, which is not followed: it has been moved to %s; the settings store %s is kept",
            folder->pathOf(entry).c_str(), what.c_str(), folder->pathOf(aside).c_str(), path.c_str());
    return true;
}

void UserDefaults::Impl::removeHalfMade() {
    const auto names = folder->list();
    if (!names)
        return;
    const std::string prefix = name + ".new-";
    for (const std::string& entry : *names) {
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string_view rest = std::string_view(entry).substr(prefix.size());
        const std::size_t digits = rest.find_first_not_of("0123456789");
        const std::string_view number = rest.substr(0, digits);
        const std::string_view suffix = digits == std::string_view::npos ? std::string_view() : rest.substr(digits);
        bool companion = suffix.empty();
        for (const char* c : kCompanions)
            companion = companion || suffix == c;
        if (number.empty() || number.size() > 9 || !companion)
            continue;
        const long pid = std::stol(std::string(number));
        // This process's own is its makeFresh()'s to remove; a process that is there (or that
        // this one may not signal) may be making its store now.
        if (pid <= 0 || pid == static_cast<long>(::getpid()))
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // Only what this user's own starts made: another user's files are not ours to remove.
        const auto st = folder->status(entry);
        if (!st || S_ISDIR(st->st_mode) || st->st_uid != ::geteuid())
            continue;
        if (folder->unlink(entry))
            ADX_LOG("A half-made settings store %s, left by process %ld, which is gone, has been removed",
                    folder->pathOf(entry).c_str(), pid);
    }
}

std::optional<std::string> UserDefaults::Impl::moveAside() {
    if (!folder)
        return std::nullopt;
    std::string stamp = formatDate(Date::now(), "yyyyMMdd-HHmmss", kPosixLocale);
    if (stamp.empty())
        stamp = "unknown";
    const std::string base = name + ".corrupt-" + stamp;
    const auto taken = [this](const std::string& n) {
        if (folder->exists(n))
            return true;
        for (const char* suffix : kCompanions)
            if (folder->exists(n + suffix))
                return true;
        return false;
    };
    std::string aside = base;
    for (int n = 1; taken(aside); ++n)
        aside = base + "-" + std::to_string(n);
    const std::string dir = folderOf(path);
    std::optional<std::string> kept;
    // The main file first: when it cannot be moved, its log files stay with it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string from = name + suffix;
        if (!folder->exists(from))
            continue;
        if (!folder->renameNoReplace(from, aside + suffix)) {
            ADX_LOG("Settings file %s/%s is unusable and cannot be moved aside: %s", dir.c_str(), from.c_str(),
                    std::strerror(errno));
            if (*suffix == '\0')
                return std::nullopt;
            continue;
        }
        if (!kept)
            kept = (fs::path(dir) / (aside + suffix)).string();
    }
    if (kept)
        ADX_LOG("Settings store %s was unusable; it has been moved to %s and a fresh store is used", path.c_str(),
                kept->c_str());
    return kept;
}

// Made whole under a name of its own, then given the store's name: a file under that name
// always holds the table, so one found empty has been emptied since (and the settings it held
// are lost), never left half-made by a start that was killed.
bool UserDefaults::Impl::makeFresh() {
    if (!folder)
        return false;
    const std::string fresh = name + ".new-" + std::to_string(::getpid());
    const auto removeFresh = [this, &fresh] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            folder->unlink(fresh + suffix);
    };
    removeFresh();
    const int fd = folder->openFile(fresh, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        ADX_LOG("A fresh settings store cannot be made at %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // The owner's alone whatever the umask; SQLite gives its log files this mode.
    ::fchmod(fd, 0600);
    ::close(fd);
    sqlite3* made = nullptr;
    bool ok = sqlite3_open_v2(sqliteName(fresh).c_str(), &made, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(made, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(made,
                           "CREATE TABLE IF NOT EXISTS settings ("
                           "key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing the last connection writes the log into the file and removes the log.
    ok = sqlite3_close(made) == SQLITE_OK && ok;
    // Never over a store made in the meantime.
    if (ok && !folder->renameNoReplace(fresh, name) && errno != EEXIST)
        ok = false;
    removeFresh();
    // The store's name, and so whatever is kept in it, survives a power cut.
    if (ok && !folder->sync())
        ok = false;
    if (!ok)
        ADX_LOG("A fresh settings store cannot be made at %s", path.c_str());
    return ok;
}

void UserDefaults::Impl::restrictToOwner() {
    if (!folder)
        return;
    const uid_t me = ::geteuid();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = name + suffix;
        const auto found = folder->status(file);
        if (!found || !S_ISREG(found->st_mode) || found->st_uid != me || (found->st_mode & 077) == 0)
            continue;
        const struct stat& st = *found;
        const int fd = folder->openFile(file, O_RDONLY | O_NONBLOCK);
        struct stat opened {};
        // Only the very file that was looked at, should the name have changed in between.
        const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == me &&
                          opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
        std::string failure;
        if (fd < 0)
            failure = std::strerror(errno);
        else if (!same)
            failure = "it changed while it was looked at";
        else if (::fchmod(fd, opened.st_mode & 0700) != 0)
            failure = std::strerror(errno);
        if (!failure.empty())
            ADX_LOG("Settings file %s can be read by other users and its mode cannot be changed: %s",
                    folder->pathOf(file).c_str(), failure.c_str());
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace platform
