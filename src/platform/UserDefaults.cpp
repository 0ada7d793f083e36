#include "platform/UserDefaults.h"
#include "platform/UserDefaults_encoding.h"

#include "platform/LogRedaction.h"

#include "platform/DateFormatter.h"
#include "platform/Log.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string_view>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

// The program's own settings are a few hundred; a store far larger holds rows nobody reads.
constexpr std::size_t kResidentKeys = 4096;
constexpr std::size_t kUnreadableKeysLogged = 10;

// ---- The standard store's location ---------------------------------------------------------

struct StandardRegistry {
    std::mutex m;
    std::string explicitPath;
    UserDefaults* current = nullptr;
    // Stores handed out stay alive to the end of the process: callers keep references, and
    // worker threads may still read settings while static objects are destroyed at exit.
    std::vector<UserDefaults*> all;
};
StandardRegistry& registry() {
    static StandardRegistry* r = new StandardRegistry;
    return *r;
}

std::string defaultStandardPath() {
    if (const char* home = std::getenv("TESSIVON_HOME"); home && *home)
        return (fs::path(home) / "settings" / "settings.sqlite").string();
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        config = fs::temp_directory_path();
    }
    return (config / "tessivon" / "settings.sqlite").string();
}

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

// ---- The store ------------------------------------------------------------------------------

struct UserDefaults::Impl {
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
    OpenResult openAndLoad(int flags, const std::string& uri, std::string& why, bool create) {
        closeDb();
        values.clear();
        complete = true;
        int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
        auto fail = [&](int code, const char* step) {
            why = std::string(step) + ": " + errorText(code);
            closeDb();
            int primary = code & 0xff;
            return (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? OpenResult::Busy : OpenResult::Damaged;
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
            // synchronize() checkpoints with a full flush for durability across power loss.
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

    // The value of `key` in the file, for a key not in memory. Lock held.
    std::optional<Value> readRow(const std::string& key) const {
        if (!db)
            return std::nullopt;
        sqlite3_stmt* st = nullptr;
        std::optional<Value> found;
        if (sqlite3_prepare_v2(db, "SELECT key, type, value FROM settings WHERE key = ?1", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            Value v;
            if (decodeColumn(st, v))
                found = std::move(v);
        }
        sqlite3_finalize(st);
        return found;
    }

    // Every readable row of the file, in key order, until `each` answers false: the whole-store
    // views when not all of it is in memory. Lock held.
    void forEachRow(const std::function<bool(const std::string&, const Value&)>& each) const {
        if (!db)
            return;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, type, value FROM settings ORDER BY key", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* k = sqlite3_column_text(st, 0);
                Value v;
                if (!k || !decodeColumn(st, v))
                    continue;
                if (!each(std::string(reinterpret_cast<const char*>(k),
                                      static_cast<std::size_t>(sqlite3_column_bytes(st, 0))),
                          v))
                    break;
            }
        }
        sqlite3_finalize(st);
    }

    static bool decodeColumn(sqlite3_stmt* st, Value& v) {
        int type = sqlite3_column_int(st, 1);
        int col = sqlite3_column_type(st, 2);
        switch (static_cast<Value::Type>(type)) {
        case Value::Type::Bool:
            if (col != SQLITE_INTEGER)
                return false;
            v = Value(sqlite3_column_int64(st, 2) != 0);
            return true;
        case Value::Type::Integer:
            if (col != SQLITE_INTEGER)
                return false;
            v = Value(static_cast<long long>(sqlite3_column_int64(st, 2)));
            return true;
        case Value::Type::Real:
            if (col != SQLITE_FLOAT && col != SQLITE_INTEGER)
                return false;
            v = Value(sqlite3_column_double(st, 2));
            return true;
        case Value::Type::Date:
            if (col != SQLITE_FLOAT && col != SQLITE_INTEGER)
                return false;
            v = Value(Date{sqlite3_column_double(st, 2)});
            return true;
        case Value::Type::String: {
            if (col != SQLITE_TEXT)
                return false;
            const unsigned char* t = sqlite3_column_text(st, 2);
            v = Value(
                std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, 2))));
            return true;
        }
        case Value::Type::Data: {
            if (col != SQLITE_BLOB && col != SQLITE_NULL)
                return false;
            auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 2));
            int n = sqlite3_column_bytes(st, 2);
            v = Value(p ? Data(p, p + n) : Data{});
            return true;
        }
        case Value::Type::Array:
        case Value::Type::Dictionary: {
            if (col != SQLITE_BLOB)
                return false;
            auto p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 2));
            if (!user_defaults_encoding::decode(p, static_cast<std::size_t>(sqlite3_column_bytes(st, 2)), v))
                return false;
            return static_cast<int>(v.type()) == type;
        }
        default:
            return false;
        }
    }

    // Renames the store and its journal files aside; true when the main file is out of the way.
    bool moveAside() {
        std::error_code exists;
        if (!fs::exists(path, exists))
            return false; // nothing there to move (no folder?)
        std::string stamp = formatDate(Date::now(), "yyyyMMdd-HHmmss", kPosixLocale);
        if (stamp.empty())
            stamp = "unknown";
        std::string aside = path + ".corrupt-" + stamp;
        std::error_code ec;
        for (int n = 1; fs::exists(aside, ec); ++n)
            aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
        fs::rename(path, aside, ec);
        if (ec && fs::exists(path)) {
            ADX_LOG("Settings store %s is unusable and cannot be moved aside: %s", path.c_str(), ec.message().c_str());
            return false;
        }
        // The journal files belong to the damaged file; they travel with it.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::error_code e2;
            if (fs::exists(path + suffix, e2))
                fs::rename(path + suffix, aside + suffix, e2);
        }
        ADX_LOG("Settings store %s was unusable; it has been moved to %s and a fresh store is used", path.c_str(),
                aside.c_str());
        return true;
    }

    // The store holds the owner's secrets (the mail server's password): the file and its
    // journal files are the owner's alone. A new file is made with that mode (SQLite gives its
    // journal files the mode of the database file); an existing one is mended.
    void restrictToOwner() {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::string file = path + suffix;
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
                continue;
            if (::chmod(file.c_str(), st.st_mode & 0700) != 0)
                ADX_LOG("Settings file %s can be read by other users and its mode cannot be changed: %s",
                        file.c_str(), std::strerror(errno));
        }
    }

    void open() {
        std::error_code ec;
        fs::path parent = fs::path(path).parent_path();
        if (!parent.empty() && !fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (!ec)
                fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
        if (ec)
            ADX_LOG("Cannot create the settings folder %s: %s", parent.string().c_str(), ec.message().c_str());

        const int rw = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        std::string why;
        restrictToOwner();
        OpenResult r = openAndLoad(rw, path, why, true);
        restrictToOwner();
        if (r == OpenResult::Ok)
            return;
        if (r == OpenResult::Busy) {
            // Another process holds it: it is not damaged, so it stays where it is.
            ADX_LOG("Settings store %s is locked by another process (%s)", path.c_str(), why.c_str());
        } else {
            ADX_LOG("Settings store %s cannot be used: %s", path.c_str(), why.c_str());
            if (moveAside()) {
                restrictToOwner();
                r = openAndLoad(rw, path, why, true);
                restrictToOwner();
                if (r == OpenResult::Ok)
                    return;
                ADX_LOG("A fresh settings store %s cannot be made either: %s; settings are kept in memory only",
                        path.c_str(), why.c_str());
                readOnly = true;
                return;
            }
        }
        // It could not be moved (a read-only folder) or is held by another process: serve
        // what can still be read.
        for (const char* mode : {"?mode=ro", "?immutable=1"}) {
            std::string uri = "file:" + uriPath(path) + mode;
            std::string w2;
            if (openAndLoad(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, uri, w2, false) ==
                OpenResult::Ok) {
                ADX_LOG("Settings store %s is read only; changes are kept in memory only", path.c_str());
                readOnly = true;
                return;
            }
        }
        ADX_LOG("Settings store %s cannot be read; settings are kept in memory only", path.c_str());
        readOnly = true;
    }

    // Writes one key (None removes it). Lock held.
    bool writeKey(const std::string& key, const Value& v) {
        if (!db || readOnly)
            return false;
        sqlite3_stmt* st = nullptr;
        int rc;
        if (v.isNone()) {
            rc = sqlite3_prepare_v2(db, "DELETE FROM settings WHERE key = ?1", -1, &st, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings (key, type, value) VALUES (?1, ?2, ?3)", -1,
                                    &st, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(st, 2, static_cast<int>(v.type()));
            if (rc == SQLITE_OK)
                rc = bindValue(st, v);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) {
            ADX_LOG("Settings store %s: writing \"%s\" failed: %s", path.c_str(), key.c_str(), errorText(rc).c_str());
            return false;
        }
        return true;
    }

    int bindValue(sqlite3_stmt* st, const Value& v) {
        switch (v.type()) {
        case Value::Type::Bool:
            return sqlite3_bind_int(st, 3, v.toBool() ? 1 : 0);
        case Value::Type::Integer:
            return sqlite3_bind_int64(st, 3, v.toInteger());
        case Value::Type::Real:
            return sqlite3_bind_double(st, 3, v.toDouble());
        case Value::Type::Date:
            return sqlite3_bind_double(st, 3, v.asDate()->secondsSince1970);
        case Value::Type::String:
            return sqlite3_bind_text64(st, 3, v.asString()->data(), v.asString()->size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        case Value::Type::Data:
            return sqlite3_bind_blob64(st, 3, v.asData()->data(), v.asData()->size(), SQLITE_TRANSIENT);
        case Value::Type::Array:
        case Value::Type::Dictionary: {
            std::string blob;
            if (!user_defaults_encoding::encode(v, blob))
                return SQLITE_MISMATCH;
            return sqlite3_bind_blob64(st, 3, blob.data(), blob.size(), SQLITE_TRANSIENT);
        }
        case Value::Type::None:
            break;
        }
        return SQLITE_MISMATCH;
    }

    void store(const std::string& key, const Value& v) {
        if (writeKey(key, v))
            pending.erase(key);
        else
            pending[key] = v;
        lastWriteFailed = !pending.empty();
    }

    // The store's own value of `key` (not a registered default). Lock held.
    const Value* stored(const std::string& key) const {
        if (auto it = values.find(key); it != values.end())
            return &it->second;
        if (complete || pending.count(key))
            return nullptr;
        std::optional<Value> row = readRow(key);
        if (!row)
            return nullptr;
        return &(values[key] = std::move(*row));
    }

    const Value* find(const std::string& key) const {
        if (const Value* v = stored(key))
            return v;
        if (auto it = registered.find(key); it != registered.end())
            return &it->second;
        return nullptr;
    }

    // The store's keys and values, those in memory (and pending) over those in the file.
    std::map<std::string, Value> allStored() const {
        if (complete)
            return values;
        std::map<std::string, Value> all;
        forEachRow([&](const std::string& k, const Value& v) {
            all.emplace(k, v);
            return true;
        });
        for (const auto& [k, v] : values)
            all[k] = v;
        for (const auto& [k, v] : pending)
            if (v.isNone())
                all.erase(k);
        return all;
    }
};

UserDefaults::UserDefaults(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->open();
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    StandardRegistry& r = registry();
    std::lock_guard lock(r.m);
    std::string path = r.explicitPath.empty() ? defaultStandardPath() : r.explicitPath;
    if (!r.current || r.current->path() != path) {
        // A store already opened on that file is used again rather than opened twice.
        UserDefaults* found = nullptr;
        for (UserDefaults* u : r.all)
            if (u->path() == path)
                found = u;
        if (!found) {
            found = new UserDefaults(path);
            r.all.push_back(found);
        }
        r.current = found;
    }
    return *r.current;
}

void UserDefaults::setStandardPath(const std::string& path) {
    std::lock_guard lock(registry().m);
    registry().explicitPath = path;
}

std::string UserDefaults::standardPath() {
    std::lock_guard lock(registry().m);
    return registry().explicitPath.empty() ? defaultStandardPath() : registry().explicitPath;
}

std::string UserDefaults::path() const {
    return impl_->path;
}

bool UserDefaults::hasKey(const std::string& key) const {
    std::lock_guard lock(impl_->m);
    return impl_->stored(key) != nullptr;
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(impl_->m);
    if (const Value* v = impl_->find(key))
        return *v;
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toBool() : false;
}
std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toInteger() : 0;
}
float UserDefaults::floatForKey(const std::string& key) const {
    return static_cast<float>(doubleForKey(key));
}
double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toDouble() : 0.0;
}
std::string UserDefaults::stringForKey(const std::string& key) const {
    return optionalStringForKey(key).value_or("");
}
std::optional<std::string> UserDefaults::optionalStringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asString())
        return *v->asString();
    return std::nullopt;
}
Data UserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v && v->asData() ? *v->asData() : Data{};
}
std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asDate())
        return *v->asDate();
    return std::nullopt;
}
Array UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v && v->asArray() ? *v->asArray() : Array{};
}
Dictionary UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v && v->asDictionary() ? *v->asDictionary() : Dictionary{};
}

void UserDefaults::setObject(const std::string& key, const Value& value) {
    if (value.isNone()) {
        removeObject(key);
        return;
    }
    if (value.asString() && log_redaction::isSecretKey(key))
        log_redaction::addSecret(*value.asString()); // kept out of every log line
    std::lock_guard lock(impl_->m);
    impl_->values[key] = value;
    impl_->store(key, value);
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(impl_->m);
    const bool inFile = !impl_->complete && impl_->stored(key) != nullptr;
    if (impl_->values.erase(key) == 0 && impl_->pending.count(key) == 0 && !inFile)
        return;
    impl_->store(key, Value());
}

std::vector<std::string> UserDefaults::allKeys() const {
    std::lock_guard lock(impl_->m);
    std::vector<std::string> keys;
    for (const auto& kv : impl_->allStored())
        keys.push_back(kv.first);
    return keys;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(impl_->m);
    Dictionary d = impl_->registered;
    for (const auto& [k, v] : impl_->allStored())
        d[k] = v;
    return d;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(impl_->m);
    for (const auto& [k, v] : defaults) {
        if (v.isNone())
            impl_->registered.erase(k);
        else
            impl_->registered[k] = v;
    }
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(impl_->m);
    // Every write is already committed; what is left is to try the ones that failed.
    auto pending = impl_->pending;
    for (const auto& [k, v] : pending)
        impl_->store(k, v);
    if (impl_->db)
        sqlite3_wal_checkpoint_v2(impl_->db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
    return !impl_->lastWriteFailed;
}

bool UserDefaults::lastWriteFailed() const {
    std::lock_guard lock(impl_->m);
    return impl_->lastWriteFailed;
}

} // namespace platform
