/*
 * Keeps a dictionary in memory and merges it with a property-list file that other processes may
 * write too. Setters change `values` and note the change in `pending`; synchronize() lays
 * `pending` over the file's content and writes the result, while reload() merges the same way
 * without writing. Locks are taken in the order ioM, file lock, m, and m is not held during file
 * access, so readers do not wait for the disk. Reloads come from a FolderWatcher's thread and
 * delayed synchronisations from a serial queue, both through weak pointers to the shared Impl.
 */
#include "platform/cloud/KeyValueStore.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/FolderWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::cloud {
namespace {

// Missing and Corrupt are kept apart because a missing file counts as an empty dictionary, while a
// corrupt one must not wipe what is in memory. Corrupt also covers read errors other than ENOENT.
enum class ReadOutcome { Ok, Missing, Corrupt };

// An flock on the store's lock file, held for one read or one read-merge-write.
class StoreLock {
public:
    // Failure is not reported: the caller goes on either way. The lock is on a file of its own
    // because each write renames a new file over the store, and a flock on the replaced file would
    // no longer keep out those who open the new one.
    StoreLock(const std::string& lockPath, bool exclusive) {
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock needs no write access, so a lock file that can only be read still serves.
        if (fd_ < 0)
            fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return; // read-only folder without a lock file: nothing to write anyway
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            // A signal only interrupts the wait, so the lock is asked for again.
            if (errno != EINTR)
                return; // cannot lock here (a network share): go on unlocked
        }
        locked_ = true;
    }
    ~StoreLock() {
        if (fd_ >= 0) {
            if (locked_)
                ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    // A copy would unlock and close the same descriptor a second time.
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
    bool locked_ = false;
};

// `out` is set only on Ok, and `why` only on Corrupt.
ReadOutcome readDictionary(const std::string& path, Dictionary& out, std::string& why) {
    std::error_code ec;
    auto bytes = FileCoordinator::readContents(path, ec);
    if (!bytes) {
        if (ec.value() == ENOENT)
            return ReadOutcome::Missing;
        why = ec.message();
        return ReadOutcome::Corrupt;
    }
    std::string text(bytes->begin(), bytes->end());
    std::string error;
    auto value = propertyListFromBytes(text, &error);
    if (!value) {
        why = error.empty() ? "not a property list" : error;
        return ReadOutcome::Corrupt;
    }
    const Dictionary* read = value->asDictionary();
    if (!read) {
        why = "not a dictionary";
        return ReadOutcome::Corrupt;
    }
    Dictionary d = *read;
    // What the file holds but could not be written back (a text with a control character
    // that another writer let in) would make every later synchronisation fail: it is dropped
    // here, so reading and writing agree.
    for (auto it = d.begin(); it != d.end();) {
        // Each entry is tested in a dictionary of its own, so a bad one costs only its own key.
        auto refusal = propertyListRefusal(Value(Dictionary{{it->first, it->second}}));
        if (!refusal) {
            ++it;
            continue;
        }
        ADX_LOG("The cloud key-value store %s: the value of a key is dropped (%s)", path.c_str(), refusal->c_str());
        it = d.erase(it);
    }
    out = std::move(d);
    return ReadOutcome::Ok;
}

bool writeDictionary(const std::string& path, const Dictionary& d, std::string& why) {
    std::string error;
    // The whole text is made before the file is touched, so a value that cannot be converted
    // leaves the old file in place.
    auto xml = propertyListXml(Value(d), &error);
    if (!xml) {
        why = error;
        return false;
    }
    std::error_code ec;
    // Into the cloud folder only while it is there: never made again here.
    if (!FileCoordinator::writeAtomically(path, Data(xml->begin(), xml->end()), ec,
                                          FileCoordinator::Folders::MustExist)) {
        why = ec.message();
        return false;
    }
    return true;
}

// Keys added, changed or removed, each once. From {a:1, b:2} to {b:3, c:4}, the first loop gives b
// and c, the second a.
std::vector<std::string> changedKeys(const Dictionary& before, const Dictionary& after) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : after) {
        auto it = before.find(k);
        if (it == before.end() || !(it->second == v))
            keys.push_back(k);
    }
    for (const auto& [k, v] : before)
        if (!after.count(k))
            keys.push_back(k);
    return keys;
}

} // namespace

// Shared, so that a synchronisation already running on the queue can finish after the store is
// destroyed.
struct KeyValueStore::Impl : std::enable_shared_from_this<KeyValueStore::Impl> {
    std::atomic<KeyValueStore*> owner{nullptr}; // cleared when the store goes; blocks may outlive it
    std::optional<std::string> path;
    std::string lockPath, lastGoodPath;
    std::function<bool()> folderIsShared; // empty: always
    std::atomic<bool> saidClosed{false};

    // Whether the folder may be touched now; said once each time it stops being so.
    bool folderOpen() {
        if (!folderIsShared || folderIsShared()) {
            saidClosed = false;
            return true;
        }
        if (!saidClosed.exchange(true))
            ADX_LOG("The cloud key-value store %s is left alone: its folder is not the shared folder now; changes "
                    "wait until it is back",
                    path->c_str());
        return false;
    }

    std::mutex ioM; // one read-merge(-write) at a time in this process
    // Guards values, pending and lastCorruptReason. It is not recursive: readFile() takes it, so
    // callers must have released it.
    mutable std::mutex m;
    Dictionary values;                                   // what readers see
    // An empty optional records a removal. Merely forgetting the key would let the file's value
    // come back at the next merge.
    std::map<std::string, std::optional<Value>> pending; // local changes not yet in the file
    // Remembered so that repeated rescans of the same bad file log it once.
    std::string lastCorruptReason;

    std::atomic<double> autoDelay{1.0};
    std::atomic<bool> autoQueued{false};
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("tessivon.cloud.kvstore", dispatch::Priority::Low);
    std::unique_ptr<FolderWatcher> watcher;

    // Called with m held. Base {a:1, b:2} with pending a=5, b removed and c=3 gives {a:5, c:3}.
    Dictionary withPending(Dictionary base) const {
        for (const auto& [k, v] : pending) {
            if (v)
                base[k] = *v;
            else
                base.erase(k);
        }
        return base;
    }

    // Reads the file (falling back to the last good copy beside it when the file is bad and
    // this process has nothing better). Called with ioM held.
    std::optional<Dictionary> readFile(bool haveState) {
        Dictionary d;
        std::string why;
        ReadOutcome r = readDictionary(*path, d, why);
        if (r == ReadOutcome::Ok) {
            std::lock_guard lock(m);
            lastCorruptReason.clear();
            return d;
        }
        // A deleted file therefore empties the store at the next merge, except for pending
        // changes.
        if (r == ReadOutcome::Missing)
            return Dictionary{};
        {
            std::lock_guard lock(m);
            if (lastCorruptReason != why) {
                ADX_LOG("The cloud key-value store %s cannot be read (%s); its last good state is kept", path->c_str(),
                        why.c_str());
                lastCorruptReason = why;
            }
        }
        if (!haveState) {
            Dictionary backup;
            std::string bwhy;
            if (readDictionary(lastGoodPath, backup, bwhy) == ReadOutcome::Ok)
                return backup;
        }
        // No usable content: reload() then leaves memory as it is, and synchronize() writes its
        // own state over the bad file.
        return std::nullopt;
    }

    void notify(std::vector<std::string> keys) {
        if (keys.empty())
            return;
        std::map<std::string, std::any> info;
        info[std::string(kChangedKeysKey)] = std::move(keys);
        info[std::string(kChangeReasonKey)] = static_cast<int>(ServerChange);
        // Null once the store is being destroyed: a synchronisation that finishes later has no
        // object to post for.
        KeyValueStore* who = owner.load();
        if (!who)
            return;
        NotificationCenter::defaultCenter().postOnMainQueue(std::string(kDidChangeExternallyNotification), who,
                                                            std::move(info));
    }

    // `announce` is false only for the constructor's first load, when nobody can be observing this
    // store yet.
    void reload(bool announce) {
        if (!path || !folderOpen())
            return;
        std::lock_guard io(ioM);
        std::optional<Dictionary> file;
        {
            StoreLock lock(lockPath, false);
            bool haveState;
            {
                std::lock_guard l(m);
                haveState = !values.empty() || !pending.empty();
            }
            // Only a silent load into empty memory may use the last good copy. Later reloads keep
            // what memory holds, even if that is nothing.
            file = readFile(haveState || announce);
        }
        if (!file)
            return;
        std::vector<std::string> keys;
        {
            std::lock_guard l(m);
            // `pending` is read now, not before the file was, so a write made during the read is
            // kept.
            Dictionary merged = withPending(std::move(*file));
            keys = changedKeys(values, merged);
            values = std::move(merged);
        }
        if (announce)
            notify(std::move(keys));
    }

    bool synchronize() {
        // With no file, `values` already holds everything, and pending changes have nowhere to go.
        if (!path) {
            std::lock_guard l(m);
            pending.clear();
            return true;
        }
        if (!folderOpen())
            return false;
        std::lock_guard io(ioM);
        std::vector<std::string> external;
        bool ok = true;
        {
            StoreLock lock(lockPath, true);
            std::optional<Dictionary> file = readFile(true);
            std::map<std::string, std::optional<Value>> applied;
            Dictionary merged;
            {
                std::lock_guard l(m);
                // A bad file is replaced by the last good state this process knows.
                merged = withPending(file ? *file : values);
                // What this write carries. m is released while writing, so setters may add to
                // `pending` meanwhile.
                applied = pending;
                // Keys that others changed: those that differ from what this process showed,
                // apart from the ones it is writing itself.
                for (auto& k : changedKeys(values, merged))
                    if (!applied.count(k))
                        external.push_back(k);
            }
            // With a good file and nothing pending there is nothing to write, which also spares
            // other watchers a needless wake-up.
            if (!file || !applied.empty()) {
                std::string why;
                std::error_code de;
                if (!fs::is_directory(fs::path(*path).parent_path(), de)) {
                    // An unmounted share or a removed folder: never make it anew here, where
                    // the other machine would not see it.
                    why = "its folder is missing";
                    ok = false;
                } else if (!writeDictionary(*path, merged, why)) {
                    ok = false;
                } else {
                    std::string bwhy;
                    // Written only after the main file succeeded and under the same lock. Its own
                    // failure does not change the result, as the changes are already in the main
                    // file.
                    writeDictionary(lastGoodPath, merged, bwhy); // for a start on a bad file
                }
                if (!ok)
                    ADX_LOG("The cloud key-value store %s could not be written (%s); changes kept for later",
                            path->c_str(), why.c_str());
            }
            std::lock_guard l(m);
            if (ok) {
                // Changes made while we wrote stay pending.
                for (const auto& [k, v] : applied) {
                    auto it = pending.find(k);
                    // Compared by value: if x=1 was written while a setter made it x=2, the
                    // pending 2 differs and stays for the next synchronisation.
                    if (it != pending.end() && it->second == v)
                        pending.erase(it);
                }
            }
            // Pending is laid over once more, so a change made during the write stays visible.
            // After a failed write, others' changes are still taken in.
            values = withPending(merged);
        }
        notify(std::move(external));
        return ok;
    }

    // Gathers writes: the first one queues a synchronisation `delay` seconds ahead, and later ones
    // join it without pushing it back.
    void scheduleAutoSync() {
        double delay = autoDelay.load();
        // autoQueued is tested last, so it is set only when a block really gets queued.
        if (delay <= 0 || !path || autoQueued.exchange(true))
            return;
        std::weak_ptr<Impl> weak = shared_from_this();
        queue->after(delay, [weak] {
            if (auto self = weak.lock()) {
                // Cleared before synchronising, so a write arriving meanwhile queues another run
                // instead of relying on this one, which may already have taken its snapshot.
                self->autoQueued = false;
                self->synchronize();
            }
        });
    }
};

KeyValueStore::KeyValueStore(std::optional<std::string> filePath, std::function<bool()> folderIsShared)
    : impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    impl_->path = std::move(filePath);
    impl_->folderIsShared = std::move(folderIsShared);
    if (impl_->path) {
        fs::path p(*impl_->path);
        // For "store.plist" these are "store.plist.lock" and "store.plist.lastgood", in the same
        // folder.
        impl_->lockPath = (p.parent_path() / (p.filename().string() + ".lock")).string();
        impl_->lastGoodPath = (p.parent_path() / (p.filename().string() + ".lastgood")).string();
        // Comes last, because it needs the gate and both paths.
        impl_->reload(false);
    }
}

KeyValueStore::~KeyValueStore() {
    // Joins the watcher's thread first, so no reload from it is running when the owner is cleared.
    // Pending changes are not written here; callers that need them in the file synchronise first.
    stopWatching();
    impl_->owner = nullptr;
}

const std::optional<std::string>& KeyValueStore::filePath() const {
    return impl_->path;
}

std::optional<Value> KeyValueStore::objectForKey(const std::string& key) const {
    std::lock_guard l(impl_->m);
    auto it = impl_->values.find(key);
    if (it == impl_->values.end())
        return std::nullopt;
    // A copy, so the caller can use it after the lock is gone.
    return it->second;
}

Array KeyValueStore::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asArray())
        return *v->asArray();
    return {};
}

std::optional<Date> KeyValueStore::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asDate())
        return *v->asDate();
    return std::nullopt;
}

std::string KeyValueStore::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->asString())
        return *v->asString();
    return {};
}

Dictionary KeyValueStore::dictionaryRepresentation() const {
    std::lock_guard l(impl_->m);
    return impl_->values;
}

void KeyValueStore::setObject(const std::string& key, const Value& value) {
    // Storing none means removing the key.
    if (value.isNone()) {
        removeObject(key);
        return;
    }
    // A value the file cannot carry would stay pending and fail every synchronisation.
    if (auto refusal = propertyListRefusal(Value(Dictionary{{key, value}}))) {
        ADX_LOG("The cloud key-value store refuses a value (%s)", refusal->c_str());
        return;
    }
    {
        // Both maps change under one lock. A reload between the two steps would merge without the
        // new value and show the old one again.
        std::lock_guard l(impl_->m);
        impl_->values[key] = value;
        impl_->pending[key] = value;
    }
    impl_->scheduleAutoSync();
}

void KeyValueStore::removeObject(const std::string& key) {
    {
        std::lock_guard l(impl_->m);
        impl_->values.erase(key);
        // Recorded even when the key is not in `values`: another process may have put it in the
        // file since the last read.
        impl_->pending[key] = std::nullopt;
    }
    impl_->scheduleAutoSync();
}

bool KeyValueStore::synchronize() {
    return impl_->synchronize();
}

void KeyValueStore::reload() {
    impl_->reload(true);
}

void KeyValueStore::startWatching(double pollInterval) {
    // While a watch runs, a second call does nothing and the first interval stays.
    if (!impl_->path || impl_->watcher)
        return;
    fs::path p(*impl_->path);
    std::string fileName = p.filename().string();
    FolderWatcher::Options options;
    options.recursive = false;
    options.pollInterval = pollInterval;
    // The constructor has already read the file.
    options.callAtStart = false;
    // The store's own lock and temporary files change in the same folder and must not cause
    // reloads. A finished write still passes, since the rename arrives under the final name.
    options.nameFilter = [fileName](const std::string& name) { return name == fileName; };
    options.threadName = "tessivon.kvwatch";
    // Impl owns the watcher, so a shared pointer in its callback would be a cycle that keeps both
    // alive.
    std::weak_ptr<Impl> weak = impl_;
    impl_->watcher = std::make_unique<FolderWatcher>(p.parent_path().string(), options, [weak] {
        if (auto self = weak.lock())
            self->reload(true);
    });
}

void KeyValueStore::stopWatching() {
    if (impl_->watcher) {
        // Joins the thread, so it must not be called with ioM or m held: a reload under way needs
        // both.
        impl_->watcher->stop();
        impl_->watcher.reset();
    }
}

void KeyValueStore::setAutoSynchronizeDelay(double seconds) {
    // Applies from the next write that queues a synchronisation; one already queued keeps its
    // time.
    impl_->autoDelay = seconds;
}

} // namespace platform::cloud
