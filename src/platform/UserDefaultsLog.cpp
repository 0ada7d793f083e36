#include "platform/UserDefaultsLog.h"

#include <sqlite3.h>

#include <optional>
#include <string>

namespace platform {

namespace {

// The number of rows in the store's file, through a second, read-only connection (the store's
// own is not exposed, and a reader never holds up its writes); nullopt when it cannot be read.
std::optional<std::size_t> rowCount(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 500); // a listing for the log is not worth a long wait
    std::optional<std::size_t> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM settings", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        rows = static_cast<std::size_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

} // namespace

Dictionary userDefaultsForLog(const UserDefaults& store, std::size_t limit, std::size_t& notListed) {
    notListed = 0;
    // A store left alone is not opened again, not even to be counted.
    if (store.refusal())
        return store.dictionaryRepresentation();
    const std::optional<std::size_t> rows = rowCount(store.path());
    if (!rows || *rows <= limit)
        return store.dictionaryRepresentation();
    notListed = *rows;
    return {};
}

} // namespace platform
