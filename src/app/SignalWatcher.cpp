#include "app/SignalWatcher.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace app {
namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The terminal closed or the connection to it lost: a headless run on a small board ends so
    // by accident, and its session must be finalised as a stop would finalise it.
    sigaddset(&set, SIGHUP);
    // Signals whose default action would end the program (or dump it) with the session
    // unfinalised: an owner or a script sending them means "stop", and gets a stop.
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

// Does nothing: with it in place a write to a closed pipe fails with EPIPE instead of ending the
// program. A handler rather than SIG_IGN, because an ignored signal stays ignored in the programs
// this one starts (the mail and desktop helpers), and a handler does not survive their exec.
void ignoreClosedOutput(int) {}

} // namespace

bool SignalWatcher::blockTerminationSignals() {
    // A headless run whose output is piped (into a pager, a dropped ssh session) must go on
    // monitoring when that output goes away: the log's copy on the terminal and the summary are
    // lost, the session and its files are not.
    struct sigaction pipe {};
    pipe.sa_handler = ignoreClosedOutput;
    sigemptyset(&pipe.sa_mask);
    pipe.sa_flags = SA_RESTART;
    const bool pipeKept = sigaction(SIGPIPE, &pipe, nullptr) == 0;
    const sigset_t set = terminationSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 && pipeKept;
}

SignalWatcher::SignalWatcher(std::function<void(int)> handler) : handler_(std::move(handler)) {
    const sigset_t set = terminationSignals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || stopFd_ < 0) {
        ADX_LOG("The signals that stop the program cannot be watched: %s", std::strerror(errno));
        if (signalFd_ >= 0)
            close(signalFd_);
        if (stopFd_ >= 0)
            close(stopFd_);
        signalFd_ = stopFd_ = -1;
        return;
    }
    thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (signalFd_ >= 0)
        close(signalFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
}

void SignalWatcher::watch() {
    pthread_setname_np(pthread_self(), "signals");
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADX_LOG("Watching the signals failed: %s", std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return;
        signalfd_siginfo info{};
        while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int signal = static_cast<int>(info.ssi_signo);
            auto handler = handler_;
            platform::dispatch::asyncMain([handler, signal] {
                if (handler)
                    handler(signal);
            });
        }
    }
}

} // namespace app
