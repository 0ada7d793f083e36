#pragma once
// The cloud's key-value store: a dictionary of property-list values kept as one file in the
// cloud folder, shared by every process and machine that uses the folder.
//
// - Reads and writes work on this process's copy. Writes are pending until synchronize()
//   (or the automatic synchronisation a moment after a write) merges them into the file:
//   under an exclusive lock, the file is read, this process's pending changes are laid over
//   it key by key (the last writer of a key wins), and the result is written back by
//   write-then-rename.
// - Changes made by others are merged on read: when the file changes (inotify, or a rescan
//   for shared folders), it is read again, this process's pending changes are laid over it,
//   and the keys whose values changed are posted on the main queue as
//   kDidChangeExternallyNotification (object: this store as KeyValueStore*; userInfo
//   kChangedKeysKey: std::vector<std::string>, kChangeReasonKey: int).
// - A corrupt or half-written file (a crashed peer, a sync tool caught mid-copy) is logged and
//   ignored: the store keeps its last good state (also kept beside the file for a process
//   that starts while the file is bad) and the next synchronisation writes a good file again.
// - Without a file (no cloud folder) the store lives in memory only.
// - A gate (when given) says whether the file's folder is the shared folder now: while it says
//   no (an unmounted share's mount point), nothing is read or written there, not even the lock
//   file, and changes stay pending.
//
// Thread: any. Notifications are posted on the main queue.

#include "platform/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cloud {

class KeyValueStore {
public:
    static constexpr std::string_view kDidChangeExternallyNotification = "KeyValueStoreDidChangeExternally";
    static constexpr std::string_view kChangedKeysKey = "changedKeys";
    static constexpr std::string_view kChangeReasonKey = "reason";
    enum ChangeReason { ServerChange = 0, InitialSyncChange = 1 };

    explicit KeyValueStore(std::optional<std::string> filePath, std::function<bool()> folderIsShared = {});
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    const std::optional<std::string>& filePath() const;

    std::optional<Value> objectForKey(const std::string& key) const;
    Array arrayForKey(const std::string& key) const; // empty when absent or not an array
    std::optional<Date> dateForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const; // empty when absent or not a string
    Dictionary dictionaryRepresentation() const;

    void setObject(const std::string& key, const Value& value);
    void removeObject(const std::string& key);

    // Merges the pending changes into the file now. False when the file could not be written
    // (read-only or full folder, logged): the changes stay pending for the next attempt.
    bool synchronize();
    // Reads the file again and merges (what the watch does when the file changes).
    void reload();

    // Follows the file's changes; `pollInterval`: platform-clock seconds between rescans for
    // folders whose changes come without inotify events (0: inotify only).
    void startWatching(double pollInterval = 1.0);
    void stopWatching();
    // Seconds after a write before the automatic synchronisation (default 1.0; 0: none).
    void setAutoSynchronizeDelay(double seconds);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform::cloud
