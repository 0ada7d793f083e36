#include "platform/Clock.h"

#include <algorithm>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

double realMonotonic() {
    static const Steady::time_point start = Steady::now();
    return std::chrono::duration<double>(Steady::now() - start).count();
}

double realWall() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// virtual = base + (real - realBase) * speed, or base when manual. Rebased at every change so
// that the time line stays continuous.
struct TimeLine {
    std::mutex m;
    double realBase = 0;
    double monoBase = 0;
    double wallOffset = 0;  // wall = mono + wallOffset
    double speed = 1.0;
    bool manual = false;
    bool initialised = false;

    void init() {
        if (initialised) return;
        realBase = realMonotonic();
        monoBase = realBase;
        wallOffset = realWall() - realBase;
        initialised = true;
    }
    double monoLocked() {
        init();
        if (manual) return monoBase;
        return monoBase + (realMonotonic() - realBase) * speed;
    }
    void rebase() {
        double v = monoLocked();
        monoBase = v;
        realBase = realMonotonic();
    }
};

TimeLine& line() {
    static TimeLine t;
    return t;
}

} // namespace

Date Date::now() { return Date{Clock::now()}; }
double Date::timeIntervalSinceNow() const { return secondsSince1970 - Clock::now(); }

double Clock::mediaTime() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.monoLocked();
}

double Clock::now() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.monoLocked() + t.wallOffset;
}

void Clock::setSpeed(double factor) {
    if (!(factor > 0)) return;
    auto& t = line();
    std::lock_guard lock(t.m);
    t.rebase();
    t.speed = factor;
}

double Clock::speed() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.speed;
}

void Clock::setManual(bool manual) {
    auto& t = line();
    std::lock_guard lock(t.m);
    t.rebase();
    t.manual = manual;
}

bool Clock::isManual() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.manual;
}

void Clock::advance(double seconds) {
    if (!(seconds > 0)) return;
    auto& t = line();
    std::lock_guard lock(t.m);
    t.rebase();
    t.monoBase += seconds;
}

void Clock::reset() {
    auto& t = line();
    std::lock_guard lock(t.m);
    t.rebase();
    t.speed = 1.0;
    t.manual = false;
}

std::chrono::microseconds Clock::realWaitFor(double virtualSeconds) {
    double sp;
    bool manual;
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        sp = t.speed;
        manual = t.manual;
    }
    double real = manual ? 0.002 : std::min(virtualSeconds / sp, 0.25);
    real = std::max(real, 0.0);
    return std::chrono::microseconds(static_cast<long long>(real * 1e6) + 1);
}

void Clock::sleepFor(double seconds) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    waitUntil(cv, lock, mediaTime() + seconds, [] { return false; });
}

} // namespace platform
