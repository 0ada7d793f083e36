#include "platform/audio/ClockPacedStream.h"

#include "platform/Clock.h"

#include <pthread.h>

namespace platform::audio {

ClockPacedStream::ClockPacedStream(std::string threadName) : name_(std::move(threadName)) {}

ClockPacedStream::~ClockPacedStream() {
    stop();
}

bool ClockPacedStream::start(double periodSeconds, Cycle cycle) {
    if (!(periodSeconds > 0))
        return false;
    std::unique_lock lock(m_);
    if (running_)
        return false;
    if (thread_.joinable()) {
        // A previous run that ended itself from inside its cycle.
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    cycle_ = std::move(cycle);
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread([this, periodSeconds] { run(periodSeconds); });
    return true;
}

void ClockPacedStream::stop() {
    std::unique_lock lock(m_);
    stopRequested_ = true;
    cv_.notify_all();
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        return; // asked from inside a cycle
    lock.unlock();
    thread_.join();
}

bool ClockPacedStream::isRunning() const {
    std::lock_guard lock(m_);
    return running_ && !stopRequested_;
}

void ClockPacedStream::run(double period) {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    double start = Clock::mediaTime();
    for (std::uint64_t index = 0;; ++index) {
        double due = start + static_cast<double>(index + 1) * period;
        {
            std::unique_lock lock(m_);
            Clock::waitUntil(cv_, lock, due, [this] { return stopRequested_; });
            if (stopRequested_)
                break;
        }
        cycle_(index, due);
    }
    std::lock_guard lock(m_);
    running_ = false;
}

} // namespace platform::audio
