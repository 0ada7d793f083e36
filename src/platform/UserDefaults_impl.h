#pragma once
// The settings store's inside, shared by its reading and writing (UserDefaults.cpp) and its
// opening (UserDefaults_open.cpp). Private to those files.

#include "platform/UserDefaults.h"

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

struct UserDefaults::Impl {
    // The program's own settings are a few hundred; a store far larger holds rows nobody reads.
    static constexpr std::size_t kResidentKeys = 4096;
    static constexpr std::size_t kUnreadableKeysLogged = 10;

    std::string path;
    mutable std::mutex m;
    sqlite3* db = nullptr;
    bool readOnly = false; // the store could be read but not written: writes fail
    // The values in memory: every row of the file while it holds no more than kResidentKeys,
    // else the rows first written (the program's own settings come first) and every key read or
    // written since; the others are read from the file when asked for. A store filled with
    // rows nobody knows must not cost the program its memory.
    mutable std::map<std::string, Value> values;
    bool complete = true; // `values` holds every row of the file
    Dictionary registered;
    // Keys whose last write failed, to be tried again by synchronize(): the value (None for a
    // removal).
    std::map<std::string, Value> pending;
    bool lastWriteFailed = false;
    // Set once, when the file was found damaged at opening.
    std::optional<Damage> damage;

    enum class OpenResult { Ok, Damaged, Busy };

    ~Impl() { closeDb(); }

    void closeDb() {
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    std::string errorText(int rc) const {
        std::string t = sqlite3_errstr(rc);
        if (db) {
            const char* m = sqlite3_errmsg(db);
            if (m && t != m)
                t += std::string(" (") + m + ")";
        }
        return t;
    }

    // Opens `path` and loads every row. On failure the connection is closed and `why` says
    // what went wrong.
    OpenResult openAndLoad(int flags, const std::string& uri, std::string& why, bool create);

    // The value of `key` in the file, for a key not in memory. Lock held.
    std::optional<Value> readRow(const std::string& key) const;

    // Every readable row of the file, in key order, until `each` answers false: the whole-store
    // views when not all of it is in memory. Lock held.
    void forEachRow(const std::function<bool(const std::string&, const Value&)>& each) const;

    static bool decodeColumn(sqlite3_stmt* st, Value& v);

    // Renames the store and its journal files aside; where the main file went, or nothing when
    // it could not be moved.
    std::optional<std::string> moveAside();
    // Whether the file is there but holds nothing at all.
    bool emptied() const;
    // Makes a fresh store under the store's name; false when it cannot (the folder cannot be
    // written).
    bool makeFresh();
    // Remembers the first damage found, and where the damaged file was kept.
    void noteDamage(const std::string& reason, const std::optional<std::string>& aside);

    // The store holds the owner's secrets (the mail server's password): the file and its
    // journal files are the owner's alone. A fresh file is made with that mode (SQLite gives its
    // journal files the mode of the database file); an existing one is mended.
    void restrictToOwner();

    void open();

    // Writes one key (None removes it). Lock held.
    bool writeKey(const std::string& key, const Value& v);

    int bindValue(sqlite3_stmt* st, const Value& v);

    void store(const std::string& key, const Value& v);

    // The store's own value of `key` (not a registered default). Lock held.
    const Value* stored(const std::string& key) const;

    const Value* find(const std::string& key) const;

    // The store's keys and values, those in memory (and pending) over those in the file.
    std::map<std::string, Value> allStored() const;
};

} // namespace platform
