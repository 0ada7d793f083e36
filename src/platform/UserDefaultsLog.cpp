#include "platform/UserDefaultsLog.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace platform {

namespace {

// The number of rows in the store's file and the first `limit` keys, in the order they were
// first written (the program's own settings come first). A second, read-only connection: the
// store's own one is not exposed, and readers never hold up its writes. False when the file
// cannot be read.
bool firstKeys(const std::string& path, std::size_t limit, std::size_t& rows, std::vector<std::string>& keys) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 500); // a listing for the log is not worth a long wait
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM settings", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        rows = static_cast<std::size_t>(sqlite3_column_int64(st, 0));
        ok = true;
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (ok && rows > limit &&
        sqlite3_prepare_v2(db, "SELECT key FROM settings ORDER BY rowid LIMIT ?1", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(limit)) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            if (const unsigned char* k = sqlite3_column_text(st, 0))
                keys.emplace_back(reinterpret_cast<const char*>(k), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ok;
}

} // namespace

Dictionary userDefaultsForLog(const UserDefaults& store, std::size_t limit, std::size_t& notListed) {
    notListed = 0;
    std::size_t rows = 0;
    std::vector<std::string> keys;
    if (!firstKeys(store.path(), limit, rows, keys) || rows <= limit)
        return store.dictionaryRepresentation();
    Dictionary listed;
    for (const std::string& key : keys)
        if (std::optional<Value> v = store.objectForKey(key))
            listed[key] = std::move(*v);
    notListed = rows - listed.size();
    return listed;
}

} // namespace platform
