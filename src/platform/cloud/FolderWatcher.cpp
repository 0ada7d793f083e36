/*
 * Merges inotify events, pokes and timed rescans into calls of one callback on the watcher's own
 * thread. The constructor sets the watches before it starts the thread; run() then waits in poll,
 * collects what arrived into one flag, and calls back at most once per turn of its loop. Once the
 * thread runs, the watches and rootWatched_ belong to it, while stopping_ and poked_ are atomics
 * that other threads set. The thread must have ended before the descriptors are closed.
 */
#include "platform/cloud/FolderWatcher.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::cloud {
namespace {

// IN_MOVED_TO catches a rename over a file, IN_CLOSE_WRITE a file written in place, once its
// writer closes it. IN_ONLYDIR makes the watch fail when the path is not a folder.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A missing folder or an exhausted watch budget falls back to rescans this often.
constexpr double kFallbackPoll = 2.0;
// Events closer together than this are one change: a write-then-rename is several events.
constexpr int kSettleMillis = 20;

} // namespace

// The inotify side of the watcher: one watch per folder.
struct FolderWatcher::Watches {
    explicit Watches(int fd) : fd_(fd) {}

    // Watches `root` and, when recursive, every non-hidden folder below it. Returns whether
    // the root itself is watched.
    bool addTree(const std::string& root, bool recursive) {
        bool rootOk = add(root);
        if (!rootOk || !recursive)
            return rootOk;
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        while (!ec && it != end) {
            const auto& entry = *it;
            // Separate from `ec`, so an entry that vanishes during the walk does not end the loop.
            std::error_code se;
            bool hidden = entry.path().filename().string().rfind('.', 0) == 0;
            // is_directory follows links, so the second test is what keeps linked folders out.
            if (entry.is_directory(se) && !entry.is_symlink(se)) {
                if (hidden)
                    it.disable_recursion_pending();
                else
                    add(entry.path().string());
            }
            it.increment(ec);
        }
        return true;
    }

    void forget(int wd) { byWd_.erase(wd); }
    bool exhausted() const { return exhausted_; }

    bool add(const std::string& path) {
        // Adding a folder that is already watched gives back the same descriptor, so walking the
        // tree again makes no duplicates.
        int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
        if (wd < 0) {
            if (errno == ENOSPC && !exhausted_) {
                // Stays set for the watcher's life: some folder may be unwatched, so pollEvery()
                // keeps the fallback interval from now on.
                exhausted_ = true;
                ADX_LOG("No more inotify watches for %s; changes there are found by rescans", path.c_str());
            }
            return false;
        }
        byWd_[wd] = path;
        return true;
    }

    int fd_;
    std::map<int, std::string> byWd_;
    bool exhausted_ = false;
};

FolderWatcher::FolderWatcher(std::string root, Options options, Callback callback)
    : root_(std::move(root)), options_(std::move(options)), callback_(std::move(callback)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The watches are in place before the constructor returns: no change made after it is missed.
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0)
        ADX_LOG("inotify is not available (%s); %s is rescanned instead", std::strerror(errno), root_.c_str());
    watches_ = std::make_unique<Watches>(inotifyFd_);
    rootWatched_ = inotifyFd_ >= 0 && watches_->addTree(root_, options_.recursive);
    // Started last, because run() uses the descriptors and watches set above.
    thread_ = std::thread([this] { run(); });
}

FolderWatcher::~FolderWatcher() {
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
}

void FolderWatcher::poke() {
    // Set before the wake-up, so the woken thread finds it. Without an eventfd, the poll timeout
    // in run() still picks it up.
    poked_ = true;
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void FolderWatcher::stop() {
    stopping_ = true;
    poke();
    // A thread cannot join itself: called from the callback, this only sets the flag and run()
    // ends afterwards.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void FolderWatcher::run() {
    // Linux refuses thread names over 15 characters: "tessivon.kvwatch" has 16 and becomes
    // "tessivon.kvwatc".
    std::string name = options_.threadName.size() > 15 ? options_.threadName.substr(0, 15) : options_.threadName;
    pthread_setname_np(pthread_self(), name.c_str());

    // An exception leaving the thread function would end the process through std::terminate.
    auto callSafely = [this] {
        try {
            if (callback_)
                callback_();
        } catch (const std::exception& e) {
            ADX_LOG("Folder watch callback for %s threw: %s", root_.c_str(), e.what());
        } catch (...) {
            ADX_LOG("Folder watch callback for %s threw", root_.c_str());
        }
    };

    const int fd = inotifyFd_;
    Watches& watches = *watches_;
    bool& rootWatched = rootWatched_;

    if (options_.callAtStart && !stopping_)
        callSafely();

    // Worked out anew each turn, since the root can vanish or the watches run out. With the root
    // unwatched, intervals of 0 and 10 both become 2 seconds, while 1 stays 1.
    auto pollEvery = [&] {
        double p = options_.pollInterval;
        if (fd < 0 || !rootWatched || watches.exhausted())
            p = p > 0 ? std::min(p, kFallbackPoll) : kFallbackPoll;
        return p;
    };
    double nextPoll = Clock::mediaTime() + pollEvery();
    alignas(inotify_event) char buf[16 * 1024];

    while (!stopping_) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        // The 250 ms limit bounds how late a due rescan or a returning root is noticed when no
        // event arrives.
        int n = ::poll(fds, fd >= 0 ? 2 : 1, 250);
        if (stopping_)
            break;
        bool changed = false;
        bool rewalk = false;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
        // Cleared before the callback, so a poke made while it runs causes another one.
        if (poked_.exchange(false))
            changed = true;

        // Reads until the non-blocking descriptor is empty. Returns whether an event counts as a
        // change, and sets `rewalk` when the watches may no longer match the tree.
        auto drain = [&] {
            bool any = false;
            for (;;) {
                ssize_t len = ::read(fd, buf, sizeof buf);
                if (len <= 0)
                    break;
                for (char* p = buf; p < buf + len;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    // Moved on before the tests below, so each `continue` lands on the next event.
                    p += sizeof(inotify_event) + ev->len;
                    // The kernel dropped events here, perhaps the creation of a folder, so the
                    // tree is walked again.
                    if (ev->mask & IN_Q_OVERFLOW) {
                        any = rewalk = true;
                        continue;
                    }
                    if (ev->mask & IN_IGNORED) {
                        watches.forget(ev->wd);
                        continue;
                    }
                    if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                        any = rewalk = true;
                        continue;
                    }
                    std::string entry = ev->len ? std::string(ev->name) : std::string();
                    // Decided before the name filter: a new folder needs its watch even if its
                    // name is filtered out.
                    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
                        rewalk = true;
                    // Also ahead of the filter, as entries that matter may have gone with the
                    // folder.
                    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_DELETE | IN_MOVED_FROM)))
                        any = true;
                    if (options_.nameFilter && !entry.empty() && !options_.nameFilter(entry))
                        continue;
                    any = true;
                }
            }
            return any;
        };

        if (fd >= 0 && n > 0 && (fds[1].revents & POLLIN)) {
            if (drain())
                changed = true;
            // Let a burst (a write-then-rename, a sync tool's batch) settle into one callback.
            for (int i = 0; i < 10 && !stopping_; ++i) {
                pollfd more{fd, POLLIN, 0};
                if (::poll(&more, 1, kSettleMillis) <= 0)
                    break;
                if (drain())
                    changed = true;
            }
        }
        // While the root is missing this is tried every turn. Both its loss and its return count
        // as a change.
        if (fd >= 0 && (!rootWatched || rewalk)) {
            bool was = rootWatched;
            rootWatched = watches.addTree(root_, options_.recursive);
            if (rootWatched != was)
                changed = true;
        }
        double now = Clock::mediaTime();
        double every = pollEvery();
        if (every > 0 && now >= nextPoll) {
            changed = true;
            // Counted from now, so late turns do not pile up: due at 10.0 but seen at 10.2, a
            // 2-second rescan is next due at 12.2.
            nextPoll = now + every;
        }
        if (changed && !stopping_)
            callSafely();
    }
}

} // namespace platform::cloud
