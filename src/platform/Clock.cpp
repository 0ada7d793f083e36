#include "platform/Clock.h"
#include "platform/ClockWall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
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
    double readingSpeed = 0.0; // 0: the time line's speed
    bool manual = false;
    bool driven = false; // a recording moves the time line (driveTo)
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
        if (manual || driven) return monoBase;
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

// ---- Work that a driven clock waits for ----
std::atomic<long> gWork{0};
thread_local int tHeldWork = 0;      // counted work units this thread is running
thread_local bool tWorkReleased = false; // a WaitingScope released them
std::atomic<void (*)()> gAdvanceListener{nullptr};
thread_local bool tDrives = false; // this thread took the clock with beginDriving()

struct Quiet {
    std::mutex m;
    std::condition_variable cv;
    // Bumped (under `m`) each time the counted work falls to none: a waiter that read it
    // before it looked misses no such moment, however late it goes to sleep.
    std::uint64_t settled = 0;
    std::mutex checksM;
    std::map<int, std::function<bool()>> checks;
    int nextId = 1;
};
Quiet& quiet() {
    static auto* q = new Quiet; // leaked: workers may end work while the process exits
    return *q;
}

bool quietNow() {
    if (gWork.load(std::memory_order_acquire) != 0) return false;
    auto& q = quiet();
    std::lock_guard lock(q.checksM);
    for (auto& [id, busy] : q.checks)
        if (busy()) return false;
    return gWork.load(std::memory_order_acquire) == 0;
}

void tellAdvance() {
    if (auto* f = gAdvanceListener.load()) f();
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
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        t.rebase();
        t.speed = factor;
    }
    // A wait timed on the old speed looks again.
    tellAdvance();
}

double Clock::speed() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.speed;
}

void Clock::setReadingSpeed(double factor) {
    if (!(factor >= 0) || !std::isfinite(factor)) return;
    auto& t = line();
    std::lock_guard lock(t.m);
    t.readingSpeed = factor;
}

double Clock::readingSpeed() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.readingSpeed > 0 ? t.readingSpeed : t.speed;
}

void returnClockToWall() {
    auto& t = line();
    std::lock_guard lock(t.m);
    if (t.manual || t.driven || !(t.readingSpeed > 0))
        return;
    t.wallOffset = realWall() - t.monoLocked();
}

void Clock::setManual(bool manual) {
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        t.rebase();
        t.manual = manual;
    }
    tellAdvance();
}

bool Clock::isManual() {
    auto& t = line();
    std::lock_guard lock(t.m);
    return t.manual;
}

void Clock::advance(double seconds) {
    if (!(seconds > 0)) return;
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        t.rebase();
        t.monoBase += seconds;
    }
    tellAdvance();
}

void Clock::reset() {
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        t.rebase();
        t.speed = 1.0;
        t.readingSpeed = 0.0;
        t.manual = false;
    }
    tellAdvance();
}

std::chrono::microseconds Clock::realWaitFor(double virtualSeconds) {
    double sp;
    bool manual;
    bool driven;
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        sp = t.speed;
        manual = t.manual;
        driven = t.driven;
    }
    // A driven clock moves in steps of one audio block: a wait looks again soon.
    double real = manual ? 0.002 : driven ? std::min(virtualSeconds / sp, 0.001) : std::min(virtualSeconds / sp, 0.25);
    real = std::max(real, 0.0);
    return std::chrono::microseconds(static_cast<long long>(real * 1e6) + 1);
}

std::atomic<bool>& Clock::drivenFlag() noexcept {
    static std::atomic<bool> flag{false};
    return flag;
}

bool Clock::drivesOnThisThread() noexcept { return tDrives && isDriven(); }

bool Clock::beginDriving() {
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        if (t.manual || t.driven) return false;
        t.rebase();
        t.driven = true;
        drivenFlag().store(true);
    }
    tDrives = true;
    // A wait timed on the running clock looks again: time now moves only as it is driven.
    tellAdvance();
    return true;
}

void Clock::driveTo(double mediaTime) {
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        if (!t.driven || !(mediaTime > t.monoBase)) return;
        t.monoBase = mediaTime;
    }
    tellAdvance();
}

void Clock::endDriving() {
    {
        auto& t = line();
        std::lock_guard lock(t.m);
        if (!t.driven) return;
        // Time runs on from where the recording left it.
        t.realBase = realMonotonic();
        t.driven = false;
        drivenFlag().store(false);
    }
    tDrives = false;
    tellAdvance();
}

void Clock::beginWork() noexcept { gWork.fetch_add(1, std::memory_order_acq_rel); }

void Clock::endWork() noexcept {
    if (gWork.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto& q = quiet();
    {
        std::lock_guard lock(q.m);
        ++q.settled;
    }
    q.cv.notify_all();
}

void Clock::enterCountedWork() noexcept { ++tHeldWork; }

void Clock::leaveCountedWork() noexcept {
    --tHeldWork;
    endWork();
}

int Clock::addBusyCheck(std::function<bool()> busy) {
    auto& q = quiet();
    std::lock_guard lock(q.checksM);
    int id = q.nextId++;
    q.checks.emplace(id, std::move(busy));
    return id;
}

void Clock::removeBusyCheck(int id) {
    auto& q = quiet();
    std::lock_guard lock(q.checksM);
    q.checks.erase(id);
}

bool Clock::waitForQuiet(double realCapSeconds, const std::function<bool()>& stop) {
    auto& q = quiet();
    const auto start = Steady::now();
    // The end of the last counted work wakes this wait. A busy check that clears without it
    // (work handed between threads outside the queues) is seen at the next look, which comes
    // soon at first and then less often: a hand-over that takes long is not polled for.
    constexpr auto kFirstLook = std::chrono::microseconds(1000);
    constexpr auto kLongestLook = std::chrono::microseconds(16000);
    auto look = kFirstLook;
    for (;;) {
        std::uint64_t settled;
        {
            std::lock_guard lock(q.m);
            settled = q.settled;
        }
        if (stop && stop()) return false;
        if (quietNow()) return true;
        if (std::chrono::duration<double>(Steady::now() - start).count() >= realCapSeconds) return false;
        std::unique_lock lock(q.m);
        if (!q.cv.wait_for(lock, look, [&] { return q.settled != settled; })) look = std::min(look * 2, kLongestLook);
    }
}

bool Clock::isQuiet() { return quietNow(); }

void Clock::setAdvanceListener(void (*listener)()) { gAdvanceListener.store(listener); }

Clock::WaitingScope::WaitingScope() noexcept : released_(tHeldWork > 0 && !tWorkReleased) {
    if (!released_) return;
    tWorkReleased = true;
    for (int i = 0; i < tHeldWork; ++i) endWork();
}

Clock::WaitingScope::~WaitingScope() {
    if (!released_) return;
    for (int i = 0; i < tHeldWork; ++i) beginWork();
    tWorkReleased = false;
}

void Clock::sleepFor(double seconds) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    waitUntil(cv, lock, mediaTime() + seconds, [] { return false; });
}

} // namespace platform
