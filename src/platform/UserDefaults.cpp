/*
 * Serves typed settings from memory, then from rows of an SQLite table, then from registered
 * defaults, and chooses the store that the whole process shares. A typed read goes through
 * objectForKey(), which takes the store's lock and asks Impl::find(). A set changes the map in
 * memory under the same lock and then passes the value to Impl::store(). The row readers rely on
 * that lock being held and take the connection's own mutex inside it. The shared store is picked
 * from a registry with a separate mutex, which comes before a store's lock where both are held.
 */
#include "platform/UserDefaults.h"
#include "platform/UserDefaults_encoding.h"
#include "platform/UserDefaults_impl.h"

#include "platform/LogRedaction.h"

#include "platform/Log.h"

#include <sqlite3.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace platform {
namespace {

// ---- The standard store's location ---------------------------------------------------------

struct StandardRegistry {
    // Guards every field below. standard() asks a store for its refusal while holding it, so code
    // that holds a store's lock must not come back here.
    std::mutex m;
    // Empty means that the default location is worked out anew, from the environment, at each
    // call.
    std::string explicitPath;
    // The data folder the explicit store lies in, and its name there (nullptr: named by path).
    std::shared_ptr<const DataFolder> data;
    std::string relative;
    // Null makes the next standard() search `all` or open a store.
    UserDefaults* current = nullptr;
    // Stores handed out stay alive to the end of the process: callers keep references, and
    // worker threads may still read settings while static objects are destroyed at exit.
    std::vector<UserDefaults*> all;
};
StandardRegistry& registry() {
    // Allocated once and never deleted, so the mutex and the list outlive the destructors of
    // static objects.
    static StandardRegistry* r = new StandardRegistry;
    return *r;
}

// A variable that is set but empty counts as unset. With only HOME=/home/u the answer is
// /home/u/.config/tessivon/settings.sqlite; with none of the three variables it lies under the
// temporary directory.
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

} // namespace

// ---- The store ------------------------------------------------------------------------------

// The value of `key` in the file, for a key not in memory. Lock held.
std::optional<Value> UserDefaults::Impl::readRow(const std::string& key) const {
    if (!db)
        return std::nullopt;
    // The connection's mutex is taken after the store's lock, in that order here and in
    // forEachRow(). The cast is needed because a const method locks it.
    std::lock_guard connection(const_cast<std::mutex&>(dbM));
    sqlite3_stmt* st = nullptr;
    std::optional<Value> found;
    // The key is selected too, though it is known, so that type and value stand in columns 1 and
    // 2, where decodeColumn() looks for them. A failure at any step leaves `found` empty: an
    // unreadable row looks like an absent one.
    if (sqlite3_prepare_v2(db, "SELECT key, type, value FROM settings WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        Value v;
        if (decodeColumn(st, v))
            found = std::move(v);
    }
    // Finalising a null statement does nothing, so this also serves a failed prepare.
    sqlite3_finalize(st);
    return found;
}

// Every readable row of the file, in key order, until `each` answers false: the whole-store
// views when not all of it is in memory. Lock held.
void UserDefaults::Impl::forEachRow(const std::function<bool(const std::string&, const Value&)>& each) const {
    if (!db)
        return;
    // Held for the whole walk, calls of `each` included: a callback that led to readRow() would
    // lock the same mutex twice.
    std::lock_guard connection(const_cast<std::mutex&>(dbM));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, type, value FROM settings ORDER BY key", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* k = sqlite3_column_text(st, 0);
            Value v;
            // A row without a key or with an undecodable value is passed over, so that it does not
            // hide the rows after it.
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

// Expects `st` to stand on a row of key, type, value. The type column holds a Value::Type number,
// and the value's storage class must fit it: a Bool row holding the text "1" is refused, although
// SQLite would convert it to 1. On false `v` may already have been changed, so callers drop it.
bool UserDefaults::Impl::decodeColumn(sqlite3_stmt* st, Value& v) {
    int type = sqlite3_column_int(st, 1);
    // Asked before the value is read, because SQLite leaves the column type undefined after a
    // conversion.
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
        // A whole number may be held as an integer; a stored 3 reads as 3.0.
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
        v = Value(std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, 2))));
        return true;
    }
    case Value::Type::Data: {
        // Empty data can have a null pointer, which SQLite binds as NULL, so NULL is read back as
        // empty data. A zero-length blob also gives a null pointer here.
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
        // The blob carries a type tag of its own. It must agree with the type column, or a row
        // marked as an array could yield a dictionary.
        return static_cast<int>(v.type()) == type;
    }
    default:
        return false;
    }
}

// Writes one key (None removes it). Lock held.
bool UserDefaults::Impl::writeKey(const std::string& key, const Value& v) {
    if (!db || readOnly)
        return false;
    sqlite3_stmt* st = nullptr;
    int rc;
    if (v.isNone()) {
        rc = sqlite3_prepare_v2(db, "DELETE FROM settings WHERE key = ?1", -1, &st, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    } else {
        rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings (key, type, value) VALUES (?1, ?2, ?3)", -1, &st,
                                nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(st, 2, static_cast<int>(v.type()));
        if (rc == SQLITE_OK)
            rc = bindValue(st, v);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        // A finished statement reports SQLITE_DONE, not SQLITE_OK. Mapping it lets the one check
        // below cover prepare, bind and step alike.
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        // Names the key but not the value, which may be a secret.
        ADX_LOG("Settings store %s: writing \"%s\" failed: %s", path.c_str(), key.c_str(), errorText(rc).c_str());
        return false;
    }
    return true;
}

// Fills parameter 3 of writeKey()'s insert and returns SQLite's result code. The storage class
// chosen for each type must be one that decodeColumn() accepts for it, so the two switches change
// together.
int UserDefaults::Impl::bindValue(sqlite3_stmt* st, const Value& v) {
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
        return sqlite3_bind_text64(st, 3, v.asString()->data(), v.asString()->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case Value::Type::Data:
        return sqlite3_bind_blob64(st, 3, v.asData()->data(), v.asData()->size(), SQLITE_TRANSIENT);
    case Value::Type::Array:
    case Value::Type::Dictionary: {
        std::string blob;
        // Nesting beyond the encoder's limit ends up here; writeKey() then reports it as a failed
        // write.
        if (!user_defaults_encoding::encode(v, blob))
            return SQLITE_MISMATCH;
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once: `blob` is gone before the
        // statement is stepped.
        return sqlite3_bind_blob64(st, 3, blob.data(), blob.size(), SQLITE_TRANSIENT);
    }
    // Has no row form; writeKey() deletes the row instead of binding.
    case Value::Type::None:
        break;
    }
    return SQLITE_MISMATCH;
}

// The store's own value of `key` (not a registered default). Lock held.
const Value* UserDefaults::Impl::stored(const std::string& key) const {
    // Memory comes first because its value may be newer than the row in the file.
    if (auto it = values.find(key); it != values.end())
        return &it->second;
    // A key that is not in `values` but still waits in `pending` or `queued` may have been removed
    // while its row is still in the file. Reading the file then would bring the old value back.
    if (complete || pending.count(key) || queued.count(key))
        return nullptr;
    std::optional<Value> row = readRow(key);
    if (!row)
        return nullptr;
    // Keeps the row in memory for later reads; an absent key is not remembered and is looked up
    // again. The pointer leads into the map, so it must be used or copied before the lock is
    // released.
    return &(values[key] = std::move(*row));
}

// Once a key is removed from the store, its registered default answers again. The pointer is bound
// to the lock as that of stored() is.
const Value* UserDefaults::Impl::find(const std::string& key) const {
    if (const Value* v = stored(key))
        return v;
    if (auto it = registered.find(key); it != registered.end())
        return &it->second;
    return nullptr;
}

// The store's keys and values, those in memory (and pending) over those in the file.
std::map<std::string, Value> UserDefaults::Impl::allStored() const {
    if (complete)
        return values;
    std::map<std::string, Value> all;
    // The file is read first and memory laid over it, since the newer value must win.
    forEachRow([&](const std::string& k, const Value& v) {
        all.emplace(k, v);
        return true;
    });
    for (const auto& [k, v] : values)
        all[k] = v;
    // A removal that still waits has to hide the row. With a=1 and b=2 in the file, a=5 in memory
    // and b's removal pending, the result is a=5 alone.
    for (const auto& [k, v] : pending)
        if (v.isNone())
            all.erase(k);
    for (const auto& [k, v] : queued)
        if (v.isNone())
            all.erase(k);
    return all;
}

UserDefaults::UserDefaults(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->open();
}

UserDefaults::UserDefaults(std::shared_ptr<const DataFolder> data, const std::string& relative)
    : impl_(std::make_unique<Impl>()) {
    impl_->relative = fs::path(relative).lexically_normal().string();
    impl_->path = data ? DataFolder::normalPath(data->path() + "/" + impl_->relative) : impl_->relative;
    impl_->data = std::move(data);
    const fs::path rel(impl_->relative);
    // The name was normalised above, so a way out of the folder can only show as a leading "..":
    // x/../../y.sqlite becomes ../y.sqlite and is refused, while x/../y.sqlite becomes y.sqlite
    // and passes. A name ending in a slash has no file part and is refused too.
    if (!impl_->data || rel.empty() || rel.is_absolute() || *rel.begin() == ".." || !rel.has_filename()) {
        // Without the data folder's handle the store is not reached by a path instead.
        impl_->refusal = "the settings store " + impl_->path +
                         " cannot be reached: the data folder it lies in is not open. " + Impl::kLeftAlone;
        // open() is not reached on this path, so what is set stays in memory.
        impl_->readOnly = true;
        ADX_LOG("%s", impl_->refusal->c_str());
        return;
    }
    impl_->open();
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
UserDefaults::~UserDefaults() = default;

// The registry stays locked while a store is opened, so two threads cannot open the same file
// twice through here.
UserDefaults& UserDefaults::standard() {
    StandardRegistry& r = registry();
    std::lock_guard lock(r.m);
    const bool inData = !r.explicitPath.empty() && r.data;
    std::string path = r.explicitPath.empty() ? defaultStandardPath() : r.explicitPath;
    // Stores are told apart by path text alone. A refused store goes on being answered until a
    // setter clears `current`.
    if (!r.current || r.current->path() != path) {
        // A store already opened on that file is used again rather than opened twice; one that
        // was refused is looked at afresh, as its owner may have given it back since.
        UserDefaults* found = nullptr;
        for (UserDefaults* u : r.all)
            if (u->path() == path && !u->refusal())
                found = u;
        if (!found) {
            found = inData ? new UserDefaults(r.data, r.relative) : new UserDefaults(path);
            // Refused stores are listed as well and are not deleted, since callers may hold
            // references to them.
            r.all.push_back(found);
        }
        r.current = found;
    }
    return *r.current;
}

// Only records the choice; nothing is opened before standard() is called. A current store that
// works is left in place, as standard() notices a changed path by itself.
void UserDefaults::setStandardStore(std::shared_ptr<const DataFolder> data, const std::string& relative) {
    std::lock_guard lock(registry().m);
    registry().explicitPath = data ? DataFolder::normalPath(data->path() + "/" + relative) : relative;
    registry().relative = relative;
    // Moved last, because the path above is built from it.
    registry().data = std::move(data);
    if (registry().current && registry().current->refusal())
        registry().current = nullptr;
}

void UserDefaults::setStandardPath(const std::string& path) {
    std::lock_guard lock(registry().m);
    registry().explicitPath = path;
    // Without the folder's handle standard() opens the store by its path. An empty path brings the
    // default location back.
    registry().data.reset();
    registry().relative.clear();
    if (registry().current && registry().current->refusal())
        registry().current = nullptr;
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

// Returns a copy made under the lock, since another thread may change or erase the entry that
// find() points to.
std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(impl_->m);
    if (const Value* v = impl_->find(key))
        return *v;
    return std::nullopt;
}

// The bool and number getters leave other types to Value's conversions, whereas the string, data,
// date, array and dictionary getters ask for the exact type.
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
// A stored value of another type gives nothing, even where a registered default is a string:
// find() has already stopped at the stored value.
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
    std::unique_lock lock(impl_->m);
    // Changed before the hand-over, so reads see the new value whatever becomes of the write.
    impl_->values[key] = value;
    impl_->store(lock, key, value);
}

void UserDefaults::removeObject(const std::string& key) {
    std::unique_lock lock(impl_->m);
    // Loads a row that is only in the file into `values`, where the erase below takes it out
    // again, so this has to come first.
    const bool inFile = !impl_->complete && impl_->stored(key) != nullptr;
    // A key known nowhere causes no write. One with a write still waiting goes on, so that its
    // removal is handed over too.
    if (impl_->values.erase(key) == 0 && impl_->pending.count(key) == 0 && impl_->queued.count(key) == 0 && !inFile)
        return;
    impl_->store(lock, key, Value());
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
    // Defaults go in first and the store overwrites them: defaults a=1, b=2 and a stored b=3 give
    // a=1, b=3.
    Dictionary d = impl_->registered;
    for (const auto& [k, v] : impl_->allStored())
        d[k] = v;
    return d;
}

// Adds to the defaults registered earlier; a none value withdraws one, and keys not named stay.
void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(impl_->m);
    for (const auto& [k, v] : defaults) {
        if (v.isNone())
            impl_->registered.erase(k);
        else
            impl_->registered[k] = v;
    }
}

std::optional<std::string> UserDefaults::waitForWritersAtExit() {
    std::vector<UserDefaults*> stores;
    {
        // The list is copied so that the registry is not locked during the waits below.
        std::lock_guard lock(registry().m);
        stores = registry().all;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline for all stores: of 30 s, a first store that takes 20 leaves 10 for the next.
    const Clock::time_point deadline = Clock::now() + Impl::bounds().exitWaits;
    std::string said;
    for (UserDefaults* store : stores) {
        Impl& impl = *store->impl_;
        std::unique_lock lock(impl.m);
        if (!impl.db)
            continue; // nothing of it goes to a file: it was said when it was opened
        const std::uint64_t mine = impl.handToWriter(lock, nullptr, nullptr, true);
        // Held at zero once the deadline has passed; later stores still hand over their values and
        // are checked.
        const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
        const bool written = impl.waitForWriter(lock, mine, left, left, left, "The end of the program");
        // Asked even after a successful wait, because a disk that answers may still have refused
        // some writes.
        const std::vector<std::string> keys = impl.unwrittenKeys();
        if (written && keys.empty())
            continue;
        std::string listed;
        for (const std::string& k : keys)
            listed += (listed.empty() ? "" : ", ") + k;
        const std::string count = std::to_string(keys.size()) + (keys.size() == 1 ? " setting" : " settings");
        std::string text = written ? "The settings disk refused " + count + ": they are not in the settings store " +
                                         impl.path + " (" + listed + ")."
                                   : "The settings disk does not answer: " + count +
                                         " could not be written to the settings store " + impl.path +
                                         " before the program ended (" + listed + ").";
        ADX_LOG("%s", text.c_str());
        said += (said.empty() ? "" : " ") + text;
    }
    if (said.empty())
        return std::nullopt;
    return said;
}

std::optional<UserDefaults::Damage> UserDefaults::damage() const {
    std::lock_guard lock(impl_->m);
    return impl_->damage;
}

// standard() calls this with the registry locked, so nothing here may reach for the registry.
std::optional<std::string> UserDefaults::refusal() const {
    std::lock_guard lock(impl_->m);
    return impl_->refusal;
}

bool UserDefaults::lastWriteFailed() const {
    std::lock_guard lock(impl_->m);
    return impl_->lastWriteFailed;
}

} // namespace platform
