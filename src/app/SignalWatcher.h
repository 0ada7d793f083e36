#pragma once
// SIGINT, SIGTERM and SIGHUP as events of the main queue. The signals are blocked in every thread
// (blockTerminationSignals must run first in main, before any thread exists, so that the
// threads made later inherit the mask) and read from a signalfd by a small thread of the
// watcher's own, so no code runs in a signal handler.
//
// Threads: made and destroyed on the main thread; the handler runs on the main queue.

#include <atomic>
#include <functional>
#include <thread>

namespace app {

class SignalWatcher {
public:
    // Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and the threads it makes from now on.
    static bool blockTerminationSignals();

    // Starts watching; `handler` gets the signal number on the main queue for each signal.
    explicit SignalWatcher(std::function<void(int signal)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    bool isWatching() const { return signalFd_ >= 0; }

private:
    void watch();

    std::function<void(int)> handler_;
    int signalFd_ = -1;
    int stopFd_ = -1; // an eventfd that ends the watching thread
    std::thread thread_;
};

} // namespace app
