#pragma once
// The one clock of the program. Every read of the time (now, media time, timers, after-delay,
// run-loop waits) goes through it, so tests and the file-driven audio input can run time
// faster than real time, or hold it still and step it, with the same code paths.

#include <chrono>
#include <condition_variable>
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
    // Manual: time stands still until advance() moves it (tests).
    static void setManual(bool manual);
    static bool isManual();
    static void advance(double seconds);
    // Back to real time at speed 1 (tests).
    static void reset();

    static void sleepFor(double seconds);

    // Waits on `cv` until `pred` holds or the media clock reaches `mediaDeadline`.
    // Returns pred(). The lock is held on return, as with condition_variable::wait_until.
    template <class Pred>
    static bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          double mediaDeadline, Pred pred) {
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
};

} // namespace platform
