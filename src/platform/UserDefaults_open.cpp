// Opening the settings store: what is at its name settled first (UserDefaults_files.cpp), a
// fresh store made whole before it takes the store's name, and a damaged one moved aside (and
// remembered, for the owner to be told) before a fresh one is used.

#include "platform/UserDefaults.h"
#include "platform/UserDefaults_impl.h"

#include "platform/LogRedaction.h"

#include "platform/DateFormatter.h"
#include "platform/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

// A path as the path part of an SQLite file URI.
std::string uriPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// The opening of a store, watched from a thread of its own while the program says its waits: a
// disk that does not answer holds the opening (in the system itself, where nothing can end it)
// and the start with it. The wait is said; past the bound the program keeps, it ends, saying so.
class UserDefaults::Impl::OpeningWatch {
public:
    explicit OpeningWatch(const std::string& path) {
        if (!UserDefaults::hasWaitReporter())
            return;
        watch_ = std::thread([this, path] { watch(path); });
    }
    ~OpeningWatch() {
        if (!watch_.joinable())
            return;
        {
            std::lock_guard lock(m_);
            opened_ = true;
        }
        cv_.notify_all();
        watch_.join();
    }
    OpeningWatch(const OpeningWatch&) = delete;
    OpeningWatch& operator=(const OpeningWatch&) = delete;

private:
    // Waits until the store is open or `span` of this watch's own looks has passed (false). A
    // look counts for its own short wait only: a process held up meanwhile (stopped, starved of
    // the processor) held the opening up too, and its gap says nothing of the disk.
    bool openedWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds span) {
        using Clock = std::chrono::steady_clock;
        constexpr std::chrono::milliseconds kLook{50};
        std::chrono::nanoseconds seen{0};
        Clock::time_point last = Clock::now();
        while (seen < span) {
            if (cv_.wait_for(lock, kLook, [&] { return opened_; }))
                return true;
            const Clock::time_point now = Clock::now();
            seen += std::min<std::chrono::nanoseconds>(now - last, 2 * kLook);
            last = now;
        }
        return opened_;
    }

    void watch(const std::string& path) {
        const auto most = UserDefaults::diskBounds().openWaits;
        std::unique_lock lock(m_);
        const auto sayAfter = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), most / 2);
        if (openedWithin(lock, sayAfter))
            return;
        std::string text = "Waiting for the settings disk, which has not answered for " + boundWords(sayAfter) +
                           ": the settings store " + path + " cannot be opened yet. The start waits up to " +
                           boundWords(most) + " for it.";
        ADX_LOG("%s", text.c_str());
        sayWaiting(text);
        if (openedWithin(lock, most))
            return;
        // The thread in the disk cannot be ended by anyone until the disk answers; the program's
        // own logic ends here.
        text = "The settings disk does not answer: the settings store " + path + " could not be opened in " +
               boundWords(most) +
               ", and the program cannot run without its settings. It ends now (the process itself may stay until "
               "the disk lets go of it); start it again once the disk answers.";
        ADX_LOG("%s", text.c_str());
        sayWaiting(text);
        std::_Exit(1);
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool opened_ = false;
    std::thread watch_;
};

// Opens `path` and loads every row. On failure the connection is closed and `why` says
// what went wrong.
UserDefaults::Impl::OpenResult UserDefaults::Impl::openAndLoad(int flags, const std::string& uri, std::string& why,
                                                               bool create) {
    closeDb();
    values.clear();
    complete = true;
    int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
    auto fail = [&](int code, const char* step) {
        why = std::string(step) + ": " + errorText(code);
        closeDb();
        const int primary = code & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return OpenResult::Busy;
        if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM ||
            primary == SQLITE_AUTH)
            return OpenResult::Denied;
        return OpenResult::Damaged;
    };
    if (rc != SQLITE_OK)
        return fail(rc, "open");
    sqlite3_busy_timeout(db, 5000);
    // A damaged file often opens fine and fails only when a page is read: check it all
    // now (the store is small) rather than lose values half-way through a session.
    {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            return fail(rc, "integrity check");
        }
        std::string result;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            if (t)
                result += reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return fail(rc, "integrity check");
        if (result != "ok") {
            why = "integrity check: " + result;
            closeDb();
            return OpenResult::Damaged;
        }
    }
    // A database of some other kind is not ours to change: only an empty one or one with
    // our table is taken.
    {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "SELECT m.name, p.name FROM sqlite_master AS m "
                                "LEFT JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'",
                                -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            return fail(rc, "schema");
        }
        bool otherTable = false;
        std::set<std::string> columns;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            auto c = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (!t || std::string(t) != "settings")
                otherTable = true;
            else if (c)
                columns.insert(c);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return fail(rc, "schema");
        bool ours = columns.empty() || columns == std::set<std::string>{"key", "type", "value"};
        if (otherTable || !ours) {
            why = "not a settings store (other tables or columns)";
            closeDb();
            return OpenResult::Damaged;
        }
    }
    if (create) {
        // WAL with NORMAL synchronisation: each commit is in the log (and so survives the
        // process being killed) before it returns, without a disk wait per setting;
        // synchronize() makes what it keeps durable across a power loss (the log copied into
        // the file and synced, or the log itself synced).
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return fail(rc, "journal mode");
        if ((rc = exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK)
            return fail(rc, "synchronous");
    }
    if (create) {
        rc = exec("CREATE TABLE IF NOT EXISTS settings ("
                  "key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)");
        if (rc != SQLITE_OK)
            return fail(rc, "create table");
    }
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT key, type, value FROM settings ORDER BY rowid", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return fail(rc, "read");
    }
    // One pass over the rows, in the order they were first written, holding at most
    // kResidentKeys of them; every secret is noted for the log's redaction on the way.
    std::size_t rows = 0, unreadable = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* k = sqlite3_column_text(st, 0);
        if (!k)
            continue;
        ++rows;
        const std::string_view key(reinterpret_cast<const char*>(k),
                                   static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        const bool secret = log_redaction::isSecretKey(std::string(key));
        if (values.size() >= kResidentKeys && !secret) {
            complete = false;
            continue;
        }
        Value v;
        if (decodeColumn(st, v)) {
            if (v.asString() && secret)
                log_redaction::addSecret(*v.asString());
            if (values.size() < kResidentKeys)
                values[std::string(key)] = std::move(v);
            else
                complete = false;
        } else if (++unreadable <= kUnreadableKeysLogged) {
            // One bad row loses only itself; the row stays in the file for inspection.
            ADX_LOG("Settings store %s: the value of \"%.*s\" is unreadable and is ignored", path.c_str(),
                    static_cast<int>(key.size()), key.data());
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return fail(rc, "read");
    if (unreadable > kUnreadableKeysLogged)
        ADX_LOG("Settings store %s: %zu more unreadable values are ignored", path.c_str(),
                unreadable - kUnreadableKeysLogged);
    if (!complete)
        ADX_LOG("Settings store %s holds %zu keys; %zu are kept in memory and the others are read from the "
                "file when asked for",
                path.c_str(), rows, values.size());
    return OpenResult::Ok;
}

void UserDefaults::Impl::noteDamage(const std::string& reason, const std::optional<std::string>& aside) {
    if (!damage)
        damage = Damage{reason, aside.value_or(path)};
}

void UserDefaults::Impl::open() {
    const OpeningWatch watch(path);
    name = fs::path(path).filename().string();
    const fs::path parent = fs::path(path).parent_path();

    struct FolderClosed {
        Impl& impl;
        ~FolderClosed() { impl.closeFolder(); }
    } folderClosed{*this};
    if (!openFolder()) {
        if (!refusal)
            ADX_LOG("Settings store %s cannot be reached; settings are kept in memory only", path.c_str());
        readOnly = true;
        return;
    }
    removeHalfMade();
    const Found found = inspect();
    switch (found) {
    case Found::Refused:
        readOnly = true;
        return;
    case Found::Stuck:
        ADX_LOG("Settings store %s cannot be set aside; settings are kept in memory only", path.c_str());
        readOnly = true;
        return;
    case Found::Nothing:
    case Found::SetAside:
        makeFresh();
        break;
    case Found::Store:
        break;
    }

    // Never through a link, should one take the store's name after it was looked at.
    const int rw = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    std::string why;
    restrictToOwner();
    OpenResult r = openAndLoad(rw, sqliteName(name), why, true);
    if (r == OpenResult::Ok)
        return;
    if (r == OpenResult::Busy) {
        // Another process holds it: it is not damaged, so it stays where it is.
        ADX_LOG("Settings store %s is locked by another process (%s)", path.c_str(), why.c_str());
    } else if (r == OpenResult::Denied) {
        // Its content may be sound: it stays where it is, and what can be read is served.
        ADX_LOG("Settings store %s cannot be opened for writing: %s", path.c_str(), why.c_str());
    } else {
        ADX_LOG("Settings store %s cannot be used: %s", path.c_str(), why.c_str());
        const auto aside = moveAside();
        noteDamage("the store cannot be read: " + why, aside);
        if (aside) {
            makeFresh();
            restrictToOwner();
            r = openAndLoad(rw, sqliteName(name), why, true);
            if (r == OpenResult::Ok)
                return;
            ADX_LOG("A fresh settings store %s cannot be made either: %s; settings are kept in memory only",
                    path.c_str(), why.c_str());
            readOnly = true;
            return;
        }
    }
    // It could not be moved (a read-only folder), may not be written or is held by another
    // process: serve what can still be read.
    for (const char* mode : {"?mode=ro", "?immutable=1"}) {
        std::string uri = "file:" + uriPath(sqliteName(name)) + mode;
        std::string w2;
        if (openAndLoad(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, uri, w2,
                        false) == OpenResult::Ok) {
            ADX_LOG("Settings store %s is read only; changes are kept in memory only", path.c_str());
            readOnly = true;
            return;
        }
    }
    readOnly = true;
    if (r == OpenResult::Denied && found == Found::Store) {
        // The owner's settings may all be in it: the program does not run on defaults instead.
        refusal = "the settings store " + path + " cannot be opened (" + why + "). " + kLeftAlone +
                  " Check the owner and mode of the store and of its folder: ls -ld " + shellWord(path) + " " +
                  shellWord(parent.empty() ? std::string(".") : parent.string());
        ADX_LOG("%s", refusal->c_str());
        return;
    }
    ADX_LOG("Settings store %s cannot be read; settings are kept in memory only", path.c_str());
}

} // namespace platform
