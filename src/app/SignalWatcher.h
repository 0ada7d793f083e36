#pragma once
// The signals that would end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2) as
// events of the main queue, so that a running session is finalised whichever of them comes; a
// closed output (SIGPIPE) ends nothing. The signals are blocked in every thread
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
    // Blocks those signals for the calling thread and the threads it makes from now on, and
    // makes a write to a closed pipe fail instead of ending the program.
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
