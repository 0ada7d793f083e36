// The settings store's writer: the thread that takes the values to the file, and how long a
// caller waits for it. Whether the disk answers is told by progress (the writes SQLite makes,
// the writer's steps), never by a time the writing should fit in: a busy machine slows the
// writer down without stopping it, and only a disk that takes nothing is given up on.

#include "platform/UserDefaults.h"
#include "platform/UserDefaults_impl.h"

#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/LogRedaction.h"

#include <sqlite3.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string UserDefaults::Impl::boundWords(std::chrono::nanoseconds bound) {
    const double seconds = std::chrono::duration<double>(bound).count();
    char text[32];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.1f" : "%.0f", seconds);
    std::string words = text;
    if (words.size() > 2 && words.compare(words.size() - 2, 2, ".0") == 0)
        words.resize(words.size() - 2);
    return words + " s";
}

void UserDefaults::Impl::store(std::unique_lock<std::mutex>& lock, const std::string& key, const Value& v) {
    if (!db) {
        pending[key] = v;
        lastWriteFailed = true;
        return;
    }
    waitForWriter(lock, handToWriter(lock, &key, &v, false), bounds().setWaits, std::chrono::nanoseconds::zero(),
                  std::nullopt, nullptr);
}

std::uint64_t UserDefaults::Impl::handToWriter(std::unique_lock<std::mutex>&, const std::string* key, const Value* v,
                                               bool checkpoint) {
    if (key)
        queued[*key] = *v;
    if (checkpoint)
        checkpointAsked = true;
    const std::uint64_t mine = ++asked;
    if (!writer.joinable())
        writer = std::thread([this] { writerLoop(); });
    work.notify_one();
    return mine;
}

std::chrono::steady_clock::time_point UserDefaults::Impl::lastProgress() const {
    const std::chrono::steady_clock::time_point step{std::chrono::nanoseconds(lastStepAt.load())};
    return std::max(step, held_folder::lastAnswer());
}

bool UserDefaults::Impl::waitForWriter(std::unique_lock<std::mutex>& lock, std::uint64_t mine,
                                       std::chrono::nanoseconds quiet, std::chrono::nanoseconds grace,
                                       std::optional<std::chrono::nanoseconds> most, const char* waiter) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    const std::chrono::nanoseconds bound = most.value_or(quiet);
    // Words for a wait the owner may notice; not for one too short to be seen.
    const std::chrono::nanoseconds sayAfter = std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), bound / 2);
    // The quiet this caller saw itself, a look at a time: a process held up (stopped, or
    // starved of the processor) gave the writer no chance either, and its gap is no proof of a
    // disk that does not answer. Only a look's own short wait counts.
    constexpr std::chrono::milliseconds kLookAtMost{100};
    std::chrono::nanoseconds quietSeen{0};
    Clock::time_point lastLook = began;
    Clock::time_point seenSince{};
    while (done < mine) {
        const Clock::time_point now = Clock::now();
        // Quiet since the disk last answered, or since the writer took what it writes (or this
        // caller began to wait, while the writer has not taken it yet). A caller that comes
        // while the writer has long been stuck waits only its grace: the disk may just have
        // come back.
        const Clock::time_point since = std::max(lastProgress(), writing ? writingSince : began);
        const auto quietFor = now - since;
        if (since != seenSince) {
            seenSince = since; // the writer moved on: its quiet starts again
            quietSeen = std::chrono::nanoseconds(0);
        } else {
            quietSeen += std::min<std::chrono::nanoseconds>(now - lastLook, kLookAtMost);
        }
        lastLook = now;
        if (waiter && quietSeen >= sayAfter && (saidForStall != since || saidBy != waiter)) {
            saidForStall = since;
            saidBy = waiter;
            const std::string text = "Waiting for the settings disk, which has not answered for " +
                                     boundWords(quietSeen) + ": settings are still to be written to the settings store " +
                                     path + ". " + waiter + " waits up to " + boundWords(bound) + " for it.";
            ADX_LOG("%s", text.c_str());
            lock.unlock();
            sayWaiting(text);
            lock.lock();
            continue;
        }
        if (most ? now - began >= *most : quietFor >= quiet && now - began >= grace) {
            lastStall = since;
            return false;
        }
        written.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void UserDefaults::Impl::writerLoop() {
    pthread_setname_np(pthread_self(), "tessivon.store");
    auto stepped = [this] {
        steps.fetch_add(1);
        lastStepAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
    };
    std::unique_lock lock(m);
    for (;;) {
        work.wait(lock, [&] { return stopping || !queued.empty() || checkpointAsked; });
        if (queued.empty() && !checkpointAsked)
            return; // stopping, with nothing left
        std::map<std::string, Value> batch;
        batch.swap(queued);
        const bool checkpoint = checkpointAsked;
        checkpointAsked = false;
        std::map<std::string, Value> retry = checkpoint ? pending : std::map<std::string, Value>{};
        const std::uint64_t upTo = asked;
        writing = true;
        writingSince = std::chrono::steady_clock::now();
        writingKeys.clear();
        for (const auto& [k, value] : batch)
            writingKeys.push_back(k);
        lock.unlock();
        stepped();
        std::vector<std::pair<std::string, bool>> outcome;
        bool durable = true;
        {
            std::lock_guard connection(dbM);
            auto writeAll = [&] {
                outcome.clear();
                for (const auto& [k, value] : retry)
                    if (!batch.count(k)) {
                        outcome.emplace_back(k, writeKey(k, value));
                        stepped();
                    }
                for (const auto& [k, value] : batch) {
                    outcome.emplace_back(k, writeKey(k, value));
                    stepped();
                }
                return std::all_of(outcome.begin(), outcome.end(), [](const auto& o) { return o.second; });
            };
            // Keys set together are committed together: one commit to the journal, not one each.
            // Where any of them fails, the transaction is undone and each is written on its own,
            // so that what the disk takes is kept and only what it refuses waits in memory.
            const bool together = db && !readOnly && retry.size() + batch.size() > 1 && exec("BEGIN") == SQLITE_OK;
            if (together && !(writeAll() && exec("COMMIT") == SQLITE_OK)) {
                exec("ROLLBACK");
                writeAll();
            } else if (!together) {
                writeAll();
            }
            if (checkpoint && db && !readOnly)
                durable = keepThroughPowerLoss();
        }
        stepped();
        lock.lock();
        for (const auto& [k, ok] : outcome) {
            if (ok) {
                pending.erase(k);
            } else if (auto it = batch.find(k); it != batch.end()) {
                pending[k] = it->second;
            }
        }
        // A synchronize() whose values could not be made durable has not kept them.
        lastWriteFailed = !pending.empty() || !durable;
        writing = false;
        writingKeys.clear();
        done = upTo;
        // Woken with the lock let go: a waiter does not wake only to wait again for the lock.
        lock.unlock();
        written.notify_all();
        lock.lock();
    }
}

bool UserDefaults::Impl::keepThroughPowerLoss() {
    // A commit is in the log as soon as it returns, but the log is synced only when the log is
    // copied into the file: a power cut before that may take back what a kill would not. The
    // copy syncs the log, then the file. Another program reading the store (a backup, the owner
    // looking into it) holds the copy back for as long as it reads, without an error; the log
    // is then synced on its own, which keeps every commit in it.
    int inLog = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &inLog, &copied) == SQLITE_OK &&
        inLog == copied)
        return true;
    // The log reached through the store's held folder is synced by the one file sync.
    if (held) {
        const int fd = held_folder::openEntry(*held, name + "-wal", O_RDONLY);
        if (fd >= 0) {
            const bool synced = syncFile(fd);
            const int code = errno;
            ::close(fd);
            if (!synced)
                ADX_LOG("Settings store %s: its log cannot be made durable: %s", path.c_str(), std::strerror(code));
            return synced;
        }
    }
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods) {
        ADX_LOG("Settings store %s: its log cannot be reached to be made durable", path.c_str());
        return false;
    }
    const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) {
        ADX_LOG("Settings store %s: its log cannot be made durable: %s", path.c_str(), errorText(rc).c_str());
        return false;
    }
    return true;
}

void UserDefaults::Impl::stopWriter() {
    std::unique_lock lock(m);
    if (!writer.joinable())
        return;
    stopping = true;
    work.notify_all();
    lock.unlock();
    writer.join();
}

bool UserDefaults::synchronize() {
    return synchronize(Dictionary{});
}

bool UserDefaults::synchronize(const Dictionary& setFirst) {
    for (const auto& [key, value] : setFirst)
        if (value.asString() && log_redaction::isSecretKey(key))
            log_redaction::addSecret(*value.asString()); // kept out of every log line
    std::unique_lock lock(impl_->m);
    for (const auto& [key, value] : setFirst) {
        if (value.isNone())
            impl_->values.erase(key);
        else
            impl_->values[key] = value;
        if (impl_->db) {
            impl_->queued[key] = value;
        } else {
            impl_->pending[key] = value;
            impl_->lastWriteFailed = true;
        }
    }
    // Every write is committed as it is made; what is left is to try the ones that failed and
    // to fold the journal into the file, on the writer (which a stalled disk holds up alone).
    if (impl_->db) {
        const std::uint64_t mine = impl_->handToWriter(lock, nullptr, nullptr, true);
        const DiskBounds bounds = Impl::bounds();
        if (!impl_->waitForWriter(lock, mine, bounds.synchronizeWaits,
                                  std::min(bounds.setWaits, bounds.synchronizeWaits), std::nullopt, "The program")) {
            if (impl_->gaveUpForStall != impl_->lastStall) {
                impl_->gaveUpForStall = impl_->lastStall;
                const std::string text = "The settings disk does not answer: the settings are kept in memory and "
                                         "written to the settings store " +
                                         impl_->path + " once it answers.";
                ADX_LOG("%s", text.c_str());
                lock.unlock();
                Impl::sayWaiting(text);
            }
            return false;
        }
    }
    return !impl_->lastWriteFailed;
}

namespace {

struct DiskWaits {
    std::mutex m;
    UserDefaults::DiskBounds bounds;
    std::function<void(const std::string&)> reporter;
};
// Never destroyed: a writer's caller may still wait while the process ends.
DiskWaits& diskWaits() {
    static auto* w = new DiskWaits;
    return *w;
}

} // namespace

UserDefaults::DiskBounds UserDefaults::Impl::bounds() {
    std::lock_guard lock(diskWaits().m);
    return diskWaits().bounds;
}

void UserDefaults::Impl::sayWaiting(const std::string& text) {
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard lock(diskWaits().m);
        reporter = diskWaits().reporter;
    }
    if (reporter)
        reporter(text);
}

std::vector<std::string> UserDefaults::Impl::unwrittenKeys() const {
    std::vector<std::string> keys = writingKeys;
    for (const auto* each : {&queued, &pending})
        for (const auto& kv : *each)
            keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void UserDefaults::setDiskBounds(const DiskBounds& bounds) {
    std::lock_guard lock(diskWaits().m);
    diskWaits().bounds = bounds;
}

bool UserDefaults::hasWaitReporter() {
    std::lock_guard lock(diskWaits().m);
    return static_cast<bool>(diskWaits().reporter);
}

UserDefaults::DiskBounds UserDefaults::diskBounds() {
    return Impl::bounds();
}

void UserDefaults::setWaitReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard lock(diskWaits().m);
    diskWaits().reporter = std::move(reporter);
}

void UserDefaults::holdDiskForTesting(bool held) {
    held_folder::holdWrites(held);
}

void UserDefaults::slowDiskForTesting(std::chrono::milliseconds eachWrite) {
    held_folder::paceWrites(eachWrite);
}

} // namespace platform
