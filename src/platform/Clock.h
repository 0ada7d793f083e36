#pragma once
// The one clock of the program. Every read of the time (now, media time, timers, after-delay,
// run-loop waits) goes through it, so tests and the file-driven audio input can run time
// faster than real time, or hold it still and step it, with the same code paths.
//
// While a recording plays as the input, the recording drives the clock: time stands still
// between its blocks and moves on by one block once that block has been analysed and the work
// it caused has run (see beginDriving). The speed then only caps how fast the recording is
// read, so the same recording gives the same result at any load.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// A moment, as seconds since 1970-01-01 UTC (the phone's reference dates are converted at
// the edges; nothing stores them).
struct Date {
    double secondsSince1970 = 0.0;

    static Date now();
    static Date fromSecondsSince1970(double s) { return Date{s}; }
    double timeIntervalSince1970() const { return secondsSince1970; }
    double timeIntervalSince(const Date& other) const { return secondsSince1970 - other.secondsSince1970; }
    double timeIntervalSinceNow() const;
    Date addingTimeInterval(double s) const { return Date{secondsSince1970 + s}; }
    auto operator<=>(const Date&) const = default;
};

class Clock {
public:
    // Wall-clock seconds since 1970, on the virtual time line.
    static double now();
    // Monotonic seconds since the process started, on the virtual time line.
    static double mediaTime();

    // Time runs `factor` times faster than real time from this moment on (factor > 0).
    static void setSpeed(double factor);
    static double speed();
    // How many times faster than real time a recording that drives the clock may be read (the
    // launcher's --speed). It leaves the time line alone while nothing drives it: the owner's
    // moments before a session starts, and the session's start date, stay on the wall's time.
    // 0 (the default) reads at speed().
    static void setReadingSpeed(double factor);
    static double readingSpeed();
    // Manual: time stands still until advance() moves it (tests).
    static void setManual(bool manual);
    static bool isManual();
    static void advance(double seconds);
    // Back to real time at speed 1, reading at that speed (tests).
    static void reset();

    static void sleepFor(double seconds);

    // ---- A recording drives the time line --------------------------------------------------
    // The caller (the thread that reads a recording as the input) takes the clock: from now on
    // time stands still but for driveTo(). False when the clock is manual or already driven.
    static bool beginDriving();
    // Moves the driven clock to `mediaTime` (never back), firing what falls due on the way.
    static void driveTo(double mediaTime);
    // The recording stops driving: time runs on from where it stood, at the set speed.
    static void endDriving();
    // Lock-free: whether a recording drives the clock now (the audio I/O thread may ask).
    static bool isDriven() noexcept { return drivenFlag().load(std::memory_order_relaxed); }
    // Whether the calling thread is the one that drives the clock. That thread waits for the
    // work of each block by design: what it calls is bound by no real-time rule.
    static bool drivesOnThisThread() noexcept;

    // Work that a driven clock waits for before it moves on: blocks queued or running on the
    // dispatch queues, and whatever the registered checks report as busy (work handed between
    // threads outside the queues). A piece of work that waits on the clock, or on another
    // party, does not hold time back while it waits.
    static void beginWork() noexcept;
    static void endWork() noexcept;
    // The thread runs (or stops running) a piece of work counted by beginWork().
    static void enterCountedWork() noexcept;
    static void leaveCountedWork() noexcept;
    // A check returns true while work it knows of is pending. Returns an id for removeBusyCheck.
    static int addBusyCheck(std::function<bool()> busy);
    static void removeBusyCheck(int id);
    // Waits (in real time) until no work is pending, `stop` holds, or `realCapSeconds` pass;
    // true when quiet. The cap keeps a run moving if some work never settles.
    static bool waitForQuiet(double realCapSeconds, const std::function<bool()>& stop);
    // Whether no counted work is pending now (nothing queued or running, nothing due).
    static bool isQuiet();
    // Called with no lock held whenever the clock is stepped or moved, or changes its way of
    // moving (speed, manual, driven): the timer service listens.
    static void setAdvanceListener(void (*listener)());

    // While alive, the work this thread runs does not hold a driven clock back (a wait).
    class WaitingScope {
    public:
        WaitingScope() noexcept;
        ~WaitingScope();
        WaitingScope(const WaitingScope&) = delete;
        WaitingScope& operator=(const WaitingScope&) = delete;

    private:
        bool released_;
    };

    // Waits on `cv` until `pred` holds or the media clock reaches `mediaDeadline`.
    // Returns pred(). The lock is held on return, as with condition_variable::wait_until.
    template <class Pred>
    static bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          double mediaDeadline, Pred pred) {
        if (pred()) return true;
        WaitingScope waiting;
        while (!pred()) {
            double left = mediaDeadline - mediaTime();
            if (left <= 0) return pred();
            cv.wait_for(lock, realWaitFor(left));
        }
        return true;
    }
    // The real time to sleep before a virtual interval may have passed. It is capped so that
    // a wait notices a change of speed or a manual step soon.
    static std::chrono::microseconds realWaitFor(double virtualSeconds);

private:
    static std::atomic<bool>& drivenFlag() noexcept;
};

} // namespace platform
