#pragma once
// The settings store's inside, shared by its reading and writing (UserDefaults.cpp), its opening
// (UserDefaults_open.cpp) and the care of its files before SQLite sees them
// (UserDefaults_files.cpp). Private to those files.

#include "platform/DataFolder.h"
#include "platform/FolderHandle.h"
#include "platform/UserDefaults.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The store's folder held for SQLite (UserDefaults_held.cpp): hold() keeps a descriptor of its
// own of the folder and answers a token; nameOf(token, entry) is the name SQLite is given for
// that entry of the folder, which reaches it through the descriptor, no link followed, however
// the path that named the folder changes. nullopt (errno set) when it cannot be held.
namespace held_folder {
std::optional<unsigned long> hold(int descriptor);
void release(unsigned long token);
std::string nameOf(unsigned long token, const std::string& entry);
// A descriptor of the entry `entry` of the folder held for `token` (no link followed), or -1.
int openEntry(unsigned long token, const std::string& entry, int flags);
// Whether the disk answers: the writes SQLite has made so far (each counted once the disk
// answered it, an error included), and when the last one was (the clock's epoch before any).
std::uint64_t writesAnswered();
std::chrono::steady_clock::time_point lastAnswer();
// Tests only: every write of SQLite's waits while held, as on a disk that does not answer.
void holdWrites(bool held);
// Tests only: every write of SQLite's takes at least `each` (zero: as fast as the disk), as on a
// slow disk that keeps answering.
void paceWrites(std::chrono::nanoseconds each);
} // namespace held_folder

struct UserDefaults::Impl {
    // The program's own settings are a few hundred; a store far larger holds rows nobody reads.
    static constexpr std::size_t kResidentKeys = 4096;
    static constexpr std::size_t kUnreadableKeysLogged = 10;

    std::string path; // for messages only
    std::string name; // the file name of `path` inside its folder
    // The data folder the store lies in (nullptr when the store is named by a path of its own),
    // and the store's name relative to it: its folder is made and reached from that handle
    // without following a link.
    std::shared_ptr<const DataFolder> data;
    std::string relative;
    // The store's folder, open while the store is being opened: its files are looked at, moved
    // aside and removed relative to it, never through a name that may have changed since.
    std::optional<FolderHandle> folder;
    // The same folder held for SQLite for the store's life (see held_folder).
    std::optional<unsigned long> held;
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
    // Set when the store is not this program's to open (another user's, or one it may not read
    // and write): the files were left as they are, and nothing is written.
    std::optional<std::string> refusal;

    // Busy: another process holds it. Denied: it may not be opened or written (permissions, a
    // read-only folder): not damage, so it is never moved aside.
    enum class OpenResult { Ok, Damaged, Busy, Denied };
    // What is at the store's name, settled before SQLite opens anything: nothing (a first start),
    // the store, damage that was set aside (a fresh store is to be made), damage that could not
    // be set aside, or a store that is not ours to open.
    enum class Found { Nothing, Store, SetAside, Stuck, Refused };

    // What a store that is not ours to open is told with: why the program stops.
    static constexpr const char* kLeftAlone = "It is left as it is, and the program does not start on the default "
                                              "settings, which would later take its place.";
    // A path as one word of a shell command the owner can paste.
    static std::string shellWord(const std::string& text);
    static std::string shellWords(const std::vector<std::string>& paths);

    // The files of a store beside its main file, which belong to it: they travel with it.
    static constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

    // ---- The store's writer ------------------------------------------------------------
    // Writes go to the file from a thread of their own, so that a disk that stops answering
    // (a frozen or spun-down file system) holds up that thread and not the one that set the
    // value: the window, the engine's queues. The value is served from memory at once. The
    // caller waits for its write while the disk answers: whether it answers is told by progress
    // (the writes SQLite makes, the writer's steps), never by how long the writing takes, so a
    // writer slowed by a busy machine or a slow card is waited for. Only a disk that has answered
    // nothing for a bound is given up on: a set… stops waiting after a short one, synchronize()
    // after a long one (it answers false then). `dbM` is the connection's after the opening
    // (taken after `m`, never the other way round); the queue and the counts are under `m`.
    std::mutex dbM;
    std::condition_variable work, written;
    std::map<std::string, Value> queued; // key: its latest value not yet written (None: removal)
    std::uint64_t asked = 0, done = 0;   // writes (and checkpoints) handed in, finished
    bool checkpointAsked = false;
    bool writing = false;
    std::chrono::steady_clock::time_point writingSince; // the batch being written was taken
    std::atomic<std::uint64_t> steps{0};                // batches taken, keys written
    std::atomic<std::int64_t> lastStepAt{0};            // steady clock, nanoseconds
    std::vector<std::string> writingKeys; // the keys of the batch being written
    // The stall the waiting words, and the giving up, were last said for (when it began).
    std::chrono::steady_clock::time_point saidForStall{}, gaveUpForStall{};
    std::string saidBy; // who said it: each kind of wait is said once a stall
    std::chrono::steady_clock::time_point lastStall{}; // the stall the last wait gave up on
    bool stopping = false;
    std::thread writer;
    // Hands `key`'s write to the writer (a checkpoint too when `checkpoint`); the number of the
    // request. `m` held through `lock`.
    std::uint64_t handToWriter(std::unique_lock<std::mutex>& lock, const std::string* key, const Value* v,
                               bool checkpoint);
    // Waits until request `mine` is written, while the disk answers: true when it is; false once
    // nothing was answered for `quiet` and this caller has waited at least `grace` (or, when
    // `most` is set, once `most` has passed). `waiter` names who waits in the words said once
    // the disk has been quiet for a while (none: not said). `m` held through `lock`.
    bool waitForWriter(std::unique_lock<std::mutex>& lock, std::uint64_t mine, std::chrono::nanoseconds quiet,
                       std::chrono::nanoseconds grace, std::optional<std::chrono::nanoseconds> most,
                       const char* waiter);
    // The progress the writer and its disk have made, and when they last made some.
    std::uint64_t progress() const { return steps.load() + held_folder::writesAnswered(); }
    std::chrono::steady_clock::time_point lastProgress() const;
    void writerLoop();
    // Makes every commit so far durable across a power loss (synchronize()'s batch): false when
    // the disk refused. `dbM` held.
    bool keepThroughPowerLoss();
    void stopWriter();
    // The keys handed in and not (or not yet) in the file. `m` held.
    std::vector<std::string> unwrittenKeys() const;
    // How long each kind of caller waits for a disk that does not answer.
    static DiskBounds bounds();
    // Tells the owner of a wait for the disk (the program's reporter, when it has one).
    static void sayWaiting(const std::string& text);
    // A bound in words ("5 s", "0.3 s").
    static std::string boundWords(std::chrono::nanoseconds bound);
    class OpeningWatch; // UserDefaults_open.cpp

    ~Impl() {
        stopWriter();
        closeDb();
        closeFolder();
        if (held)
            held_folder::release(*held);
    }

    // The name SQLite opens `entry` of the store's folder by.
    std::string sqliteName(const std::string& entry) const { return held_folder::nameOf(held.value_or(0), entry); }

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

    // Opens the store's folder (made before), and makes it the owner's alone; false when it
    // cannot be opened (and `refusal` set when that is because it is not ours to reach).
    bool openFolder();
    void closeFolder();
    // Looks at the store's files without following links, and deals with what is not a sound
    // store of ours before SQLite opens (and so follows, changes or chmods) anything.
    Found inspect();
    // Removes the half-made stores of processes that are gone: a start killed while it made a
    // fresh store leaves one.
    void removeHalfMade();
    // Renames the store and its journal files aside (links as links); where the main file went
    // (or the first file moved, when there was no main file), or nothing when nothing could be
    // moved.
    std::optional<std::string> moveAside();
    // Renames the one entry `entry` (a log file's name taken by a link, or by what is not a file)
    // aside, under a name of its own, as it is; false when it cannot be moved.
    bool setAsideAlone(const std::string& entry, bool link);
    // Makes a fresh store under the store's name; false when it cannot (the folder cannot be
    // written).
    bool makeFresh();
    // Remembers the first damage found, and where the damaged file was kept.
    void noteDamage(const std::string& reason, const std::optional<std::string>& aside);

    // The store holds the owner's secrets (the mail server's password): the file and its
    // journal files are the owner's alone. A fresh file is made with that mode (SQLite gives its
    // journal files the mode of the database file); an existing one of ours is mended, through
    // a descriptor opened without following links. Before SQLite opens the store: closing a
    // descriptor of ours would drop the locks SQLite holds on the file.
    void restrictToOwner();

    void open();

    // Writes one key (None removes it). Lock held.
    bool writeKey(const std::string& key, const Value& v);

    int bindValue(sqlite3_stmt* st, const Value& v);

    // Writes `key` (None removes it) through the writer. `m` held through `lock`.
    void store(std::unique_lock<std::mutex>& lock, const std::string& key, const Value& v);

    // The store's own value of `key` (not a registered default). Lock held.
    const Value* stored(const std::string& key) const;

    const Value* find(const std::string& key) const;

    // The store's keys and values, those in memory (and pending) over those in the file.
    std::map<std::string, Value> allStored() const;
};

} // namespace platform
