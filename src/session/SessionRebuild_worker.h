#pragma once
// The rebuild's worker as its two files share it: whether it was asked to stop, the child
// analysis it runs (so that a stop ends it at once), and whether it has ended. Internal to
// SessionRebuild.

#include "session/SessionRebuild.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace session {

struct SessionRebuild::Worker {
    bool cancelled() const { return cancelled_.load(); }
    bool done() const { return done_.load(); }
    void finish() { done_.store(true); }
    // Asked to stop: the child under way is ended now, a child not yet started never starts.
    void cancel();
    // The child under way (0: none). False when the worker was asked to stop already: the child
    // just started is to be ended.
    bool setChild(pid_t child);

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    std::mutex m_;
    pid_t child_ = 0;
};

namespace rebuild_detail {
// The program that analyses a recording given as its input ("" when none was set).
std::string program();
} // namespace rebuild_detail

} // namespace session
