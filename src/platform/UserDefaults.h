#pragma once
// The settings store: typed values under string keys, kept in an SQLite database.
// Every set is written through at once, by the store's own writer thread, which the caller
// waits for while the disk answers; synchronize() makes it durable (a kill -9 after it returns
// true loses nothing), however slowly a busy machine or a slow disk writes. Whether the disk
// answers is told by the writes it takes, never by a time the writing should fit in: only a
// disk that answers nothing for a bound is given up on. It holds up the store's thread, never
// the caller for longer than that bound: the value is served from memory and written once the
// disk answers. Reads fall back to the registered defaults, then to no/zero/empty.
// A store that cannot be read, that has been emptied, or that is a link (never followed), is
// moved aside and a fresh one is used; damage() tells what was lost, for the owner to be told.
// A store that is not this program's to open (another user's, or one its owner may not read
// and write) is left exactly as it is and nothing is written; refusal() says why and how to
// give it back. Safe to use from any thread.

#include "platform/Value.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class DataFolder;

class UserDefaults {
public:
    // The process's store. Its file is set by setStandardStore() or setStandardPath() before
    // first use (the start points it into the settings folder; tests into a temporary folder).
    // Without either the file is $TESSIVON_HOME/settings/settings.sqlite, else
    // ${XDG_CONFIG_HOME:-~/.config}/tessivon/settings.sqlite. A later setting of another file
    // makes standard() answer a store on that file; a store handed out before stays valid (on
    // its old file). A store that was refused is not answered again: the next setting and
    // standard() look afresh.
    static UserDefaults& standard();
    // The store at `relative` inside the data folder `data` as the start opened it: its folder is
    // made and reached from that handle with no link followed, however the path above it runs.
    static void setStandardStore(std::shared_ptr<const DataFolder> data, const std::string& relative);
    // A store named by a path of its own (outside any data folder): its folder is opened once
    // by that path, as named.
    static void setStandardPath(const std::string& path);
    static std::string standardPath();

    explicit UserDefaults(const std::string& path);
    UserDefaults(std::shared_ptr<const DataFolder> data, const std::string& relative);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Whether the store itself (not the registered defaults) holds the key.
    bool hasKey(const std::string& key) const;
    std::optional<Value> objectForKey(const std::string& key) const;

    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const; // empty when absent or not a string
    std::optional<std::string> optionalStringForKey(const std::string& key) const;
    Data dataForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    Array arrayForKey(const std::string& key) const;
    Dictionary dictionaryForKey(const std::string& key) const;

    void setObject(const std::string& key, const Value& value);
    void setBool(const std::string& key, bool v) { setObject(key, Value(v)); }
    void setInteger(const std::string& key, std::int64_t v) { setObject(key, Value(static_cast<long long>(v))); }
    void setFloat(const std::string& key, float v) { setObject(key, Value(v)); }
    void setDouble(const std::string& key, double v) { setObject(key, Value(v)); }
    void setString(const std::string& key, const std::string& v) { setObject(key, Value(v)); }
    void removeObject(const std::string& key);

    // Keys in the store (not the registered defaults), sorted.
    std::vector<std::string> allKeys() const;
    // Every key and value the reads can see: the registered defaults overlaid by the store.
    Dictionary dictionaryRepresentation() const;
    // The database file of this store.
    std::string path() const;
    // Registered defaults answer reads of absent keys; they are not written to the store.
    void registerDefaults(const Dictionary& defaults);
    // True when everything set so far is on the disk. It waits for the store's writer as long
    // as the disk answers; false for a disk that has answered nothing for
    // DiskBounds::synchronizeWaits (the values then wait in memory, and are written once it
    // answers), or for a write the disk refused.
    bool synchronize();
    // synchronize() with these keys set first (a none value removes its key), all in one
    // hand-over to the store's writer, which commits them together: one wait where a set… each
    // and the synchronize() would wait their own.
    bool synchronize(const Dictionary& setFirst);

    // How long a caller waits for a disk that answers nothing: a set… (whose value is served from
    // memory meanwhile), synchronize(), and the program's end (a bound on the whole wait).
    struct DiskBounds {
        std::chrono::milliseconds setWaits{500};
        std::chrono::milliseconds synchronizeWaits{5000};
        std::chrono::milliseconds exitWaits{30000};
        // The opening of the program's store at its start, watched while a wait reporter is set:
        // past it the program ends, saying so (it cannot run without its settings).
        std::chrono::milliseconds openWaits{60000};
    };
    static void setDiskBounds(const DiskBounds& bounds);
    static DiskBounds diskBounds();
    // Where the words of a wait for the settings disk go while it lasts ("Waiting for the settings
    // disk, which has not answered for 1 s: …"), besides the log; called on the waiting thread. Empty: the
    // log only.
    static void setWaitReporter(std::function<void(const std::string&)> reporter);
    static bool hasWaitReporter();
    // At the program's end: waits for the writer of every store standard() handed out until
    // everything set is on the disk, at most DiskBounds::exitWaits in all, saying the wait while
    // it lasts. What could not be written (the store and its keys), in words; nothing when all is
    // on the disk.
    static std::optional<std::string> waitForWritersAtExit();

    // Tests only: every write to the stores' files waits while held, as on a disk that does not
    // answer (a frozen file system); the writes go on once released.
    static void holdDiskForTesting(bool held);
    // Tests only: every write to the stores' files takes at least `eachWrite` (zero: undone), as
    // on a slow disk that keeps answering.
    static void slowDiskForTesting(std::chrono::milliseconds eachWrite);

    // The store's file was found damaged when it was opened, and the store started afresh: the
    // owner's settings are gone and the defaults answer. `keptAt` is where the damaged file is
    // now (moved aside, or where it was when it could not be moved). A file emptied to nothing
    // counts: a store this class makes holds its table before it takes the store's name. No
    // file at all is a first start, not damage.
    struct Damage {
        std::string reason;
        std::string keptAt;
    };
    std::optional<Damage> damage() const;

    // Why the store's file was left alone when it was opened (it belongs to another user, its
    // owner may not read and write it, or it cannot be looked at), and how to give it back: the
    // owner's settings may all be in it, so whoever runs on this store does not run on defaults
    // that would later take its place. Values are kept in memory only; no file is changed.
    std::optional<std::string> refusal() const;

    // Whether a write failed (full disk, read-only store) and has not been made good since by
    // synchronize(), which tries failed writes again; the value is still served from memory
    // until the process ends.
    bool lastWriteFailed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
