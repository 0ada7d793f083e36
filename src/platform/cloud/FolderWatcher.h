#pragma once
// Tells its owner that something may have changed in a folder: inotify for changes made on
// this machine, plus a rescan every `pollInterval` seconds of the platform clock for changes
// that reach a shared folder without inotify events (network file systems, some sync tools).
// The owner rescans and compares; the watcher only says when.
//
// Thread: the callback runs on the watcher's own thread, never two at a time. A missing
// folder is watched for its return. No exception leaves the thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::cloud {

class FolderWatcher {
public:
    using Callback = std::function<void()>;
    // Names (not paths) of entries whose changes matter; empty: all of them.
    using NameFilter = std::function<bool(const std::string& name)>;

    struct Options {
        bool recursive = true;     // sub-folders too (hidden ones are skipped)
        double pollInterval = 2.0; // platform-clock seconds between rescans; 0: never
        bool callAtStart = true;   // one callback as soon as the thread runs
        NameFilter nameFilter;
        std::string threadName = "tessivon.watch";
    };

    FolderWatcher(std::string root, Options options, Callback callback);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Asks for a callback soon, as if something had changed.
    void poke();
    // Stops and joins the thread (not from the callback). Idempotent.
    void stop();

private:
    struct Watches;
    void run();

    std::string root_;
    Options options_;
    Callback callback_;
    int wakeFd_ = -1;
    int inotifyFd_ = -1;
    bool rootWatched_ = false;
    std::unique_ptr<Watches> watches_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> poked_{false};
    std::thread thread_;
};

} // namespace platform::cloud
