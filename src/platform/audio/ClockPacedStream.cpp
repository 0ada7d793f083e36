#include "platform/audio/ClockPacedStream.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <chrono>

#include <pthread.h>

namespace platform::audio {

ClockPacedStream::ClockPacedStream(std::string threadName) : name_(std::move(threadName)) {}

ClockPacedStream::~ClockPacedStream() {
    stop();
}

bool ClockPacedStream::start(double periodSeconds, Cycle cycle, bool drivesClock) {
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
    drivesClock_ = drivesClock;
    // The periods count from now, not from whenever a busy machine lets the thread run: time
    // that passes meanwhile is owed, and the late stream catches up.
    const double start = Clock::mediaTime();
    thread_ = std::thread([this, periodSeconds, start] {
        if (drivesClock_ && Clock::beginDriving()) {
            runDriven(periodSeconds);
            Clock::endDriving();
            std::lock_guard lock(m_);
            running_ = false;
        } else {
            run(periodSeconds, start);
        }
    });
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

void ClockPacedStream::run(double period, double start) {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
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

namespace platform::audio {

void ClockPacedStream::runDriven(double period) {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    using Steady = std::chrono::steady_clock;
    const double start = Clock::mediaTime();
    auto realDue = Steady::now();
    auto stopped = [this] {
        std::lock_guard lock(m_);
        return stopRequested_;
    };
    bool capReported = false;
    auto settle = [&] {
        // Most periods find their work done: the look costs no sleep.
        if (Clock::isQuiet() || Clock::waitForQuiet(kQuietCapSeconds, stopped) || stopped() || capReported)
            return;
        capReported = true;
        ADX_LOG("The work of an audio period did not settle within %.0f s: the clock moves on", kQuietCapSeconds);
    };
    // The period whose end the clock has yet to reach (none before the first cycle).
    bool owed = false;
    double owedDue = start;
    // Periods read per wake-up (the first of them due when it wakes), while their work has all
    // run by the time the next is read.
    const std::uint64_t periodsPerWake = std::max<std::uint64_t>(1, periodsPerCaptureWake());
    for (std::uint64_t index = 0;; ++index) {
        // The speed caps how fast the recording is read; a late stream runs the periods it
        // owes back to back. The thread sleeps once a group of periods, or once a period
        // while their work runs elsewhere: that work runs meanwhile, so the look for quiet
        // below usually finds it done and need not wait for its end.
        const double speed = std::max(Clock::readingSpeed(), 1e-6);
        const auto step = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(period / speed));
        realDue += step;
        {
            // The periods are read a few at a time: the first of a group waits until it is due,
            // and the others follow it at once while the work of the one before has all run
            // (it ran on this thread), a few periods ahead at most. Work still under way elsewhere
            // is given the period's time to end, as it would be one period at a time. The time
            // line and the work of each period are the same either way.
            const bool readAhead = index % periodsPerWake != 0 && Clock::isQuiet();
            std::unique_lock lock(m_);
            if (!readAhead && Steady::now() < realDue)
                cv_.wait_until(lock, realDue, [this] { return stopRequested_; });
            if (stopRequested_)
                break;
        }
        if (owed) {
            // The period is analysed (and what it caused has run) before time passes over it;
            // then what falls due by its end runs before the next period.
            settle();
            Clock::driveTo(owedDue);
            owed = false;
            settle();
            if (stopped())
                break;
        }
        const double due = start + static_cast<double>(index + 1) * period;
        cycle_(index, due);
        owed = true;
        owedDue = due;
    }
    // A period read before the stop still takes time to its end, as a period always does.
    if (owed)
        Clock::driveTo(owedDue);
}

} // namespace platform::audio
