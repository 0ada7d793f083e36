#pragma once
// Another program reading the settings store for as long as it lives (a backup, the owner
// looking into it with a tool): a read transaction begun now, on what the file holds now. While
// it reads, the store's log is not copied back into the file, so what synchronize() reports
// kept must be on the disk in the log itself.

#include <sqlite3.h>

#include <string>

namespace testsupport {

class SettingsStoreReader {
public:
    explicit SettingsStoreReader(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return;
        sqlite3_stmt* st = nullptr;
        reading_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                   sqlite3_prepare_v2(db_, "SELECT count(*) FROM settings", -1, &st, nullptr) == SQLITE_OK &&
                   sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    ~SettingsStoreReader() {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    SettingsStoreReader(const SettingsStoreReader&) = delete;
    SettingsStoreReader& operator=(const SettingsStoreReader&) = delete;
    // Whether its transaction is open on what the store holds.
    bool reading() const { return reading_; }

private:
    sqlite3* db_ = nullptr;
    bool reading_ = false;
};

} // namespace testsupport
