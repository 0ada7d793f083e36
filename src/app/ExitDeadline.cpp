/*
 * One absolute time point, set by the first begin(), is what secondsLeft() and passed() measure
 * against, so waits that follow one another share one budget instead of each starting a new one.
 * The same call arms a sleeping thread slightly later, which writes a last line and ends the
 * process if nobody calls it off. endOfRun() must come before guardTheProcessEnd(): it saves the
 * deadline that calling off the guard erases, and the latter arms the thread again from that saved
 * value. The guard's fields are shared under its one mutex, while the test setting and the
 * said-once flag are atomics.
 */
#include "app/ExitDeadline.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Past the deadline, the guard gives the program's own words this long to come out before it
// ends the process itself.
constexpr double kGuardGrace = 2.0;
// The process's teardown after the run gets at least this long.
constexpr double kLeastForTheProcessEnd = 5.0;

// Zero stands for kBeyondTheDisk. Atomic because the guard thread reads it too, through
// boundWords().
std::atomic<double> gBeyondForTesting{0.0};
std::atomic<bool> gBoundSaid{false}; // this run has said its bound

// The guard: a thread that sleeps until its time, or until it is called off. Never destroyed (it
// may still be asleep while the process ends).
struct Guard {
    std::mutex m;
    std::condition_variable calledOff;
    std::optional<Clock::time_point> deadline; // of the stop under way
    std::optional<Clock::time_point> fireAt;   // the guard's own time; none: not armed
    int status = 1;
    std::thread thread;
};
Guard& guard() {
    static auto* g = new Guard;
    return *g;
}

// Only async-signal-safe calls: the main thread may hold the streams' locks, stuck as it is.
void sayAndEnd(const char* words, int status) {
    std::size_t at = 0, size = 0;
    while (words[size])
        ++size;
    // A write may take just part of the text, so the rest is sent again from where it stopped. An
    // error or a zero return gives up on the words, since ending the process matters more.
    while (at < size) {
        const ssize_t n = ::write(STDERR_FILENO, words + at, size - at);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    // Runs no destructors or exit handlers and flushes no streams, any of which could block on
    // what is already stuck.
    std::_Exit(status);
}

void arm(Clock::time_point fireAt, int status, bool wholeProcess) {
    Guard& g = guard();
    std::unique_lock lock(g.m);
    g.fireAt = fireAt;
    g.status = status;
    // A guard already running is given the new time and status and woken; a second thread is never
    // started beside it.
    if (g.thread.joinable()) {
        g.calledOff.notify_all();
        return;
    }
    g.thread = std::thread([wholeProcess] {
        pthread_setname_np(pthread_self(), "tessivon.exit");
        Guard& g = guard();
        std::unique_lock lock(g.m);
        for (;;) {
            if (!g.fireAt)
                return;
            const Clock::time_point at = *g.fireAt;
            // True means the time was changed or cleared during the sleep, so the loop reads it
            // again; this also covers a wake-up without cause. False means the time came with
            // nothing changed, and the process ends.
            if (g.calledOff.wait_until(lock, at, [&] { return !g.fireAt || *g.fireAt != at; }))
                continue;
            static char words[400];
            std::snprintf(words, sizeof words,
                          "tessivon: the program did not end within %s of the stop; it ends now. %s\n",
                          ExitDeadline::boundWords().c_str(),
                          wholeProcess ? "A write to a disk that does not answer may keep its process until that "
                                         "disk answers."
                                       : "What was still being written may be lost; a write to a disk that does not "
                                         "answer may keep its process until that disk answers.");
            // The mutex is still held here, so nothing on this path may lock it again.
            sayAndEnd(words, g.status);
        }
    });
}

void callOff() {
    Guard& g = guard();
    std::thread thread;
    {
        std::lock_guard lock(g.m);
        g.fireAt.reset();
        g.deadline.reset();
        g.calledOff.notify_all();
        // The thread is taken out under the lock but joined after it is released: the guard needs
        // the mutex to wake and return, so joining inside would deadlock. It also leaves the slot
        // empty, so the next arm() starts a new thread.
        thread.swap(g.thread);
    }
    // The guard only sleeps: it ends at once when called off.
    if (thread.joinable())
        thread.join();
}

// "10 minutes", "1 minute", "15 s", "2 minutes 30 s".
std::string durationWords(double seconds) {
    char text[64];
    // Rounded before the unit is chosen: 59.6 becomes 60 and reads "1 minute", not "60 s".
    const long whole = std::lround(seconds);
    if (whole < 60)
        std::snprintf(text, sizeof text, "%ld s", whole);
    else if (whole % 60 == 0)
        std::snprintf(text, sizeof text, "%ld minute%s", whole / 60, whole / 60 == 1 ? "" : "s");
    else
        std::snprintf(text, sizeof text, "%ld minute%s %ld s", whole / 60, whole / 60 == 1 ? "" : "s", whole % 60);
    return text;
}

} // namespace

double ExitDeadline::boundSeconds() {
    const double beyond = gBeyondForTesting.load();
    return audio::AudioFileWriter::mostSecondsAStopWaitsForTheDisk() + (beyond > 0 ? beyond : kBeyondTheDisk);
}

std::string ExitDeadline::boundWords() {
    return durationWords(boundSeconds());
}

std::string ExitDeadline::boundLineOnce() {
    // The exchange lets one caller alone see false, even when several threads ask at once.
    if (gBoundSaid.exchange(true))
        return {};
    return "the program ends within " + boundWords() + " of the stop";
}

void ExitDeadline::setBeyondTheDiskForTesting(double seconds) {
    gBeyondForTesting.store(seconds > 0 ? seconds : 0.0);
}

bool ExitDeadline::begin() {
    Guard& g = guard();
    Clock::time_point fireAt;
    {
        std::lock_guard lock(g.m);
        // A repeated stop keeps the first deadline and cannot push the end further away.
        if (g.deadline)
            return false;
        g.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(boundSeconds()));
        fireAt = *g.deadline + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kGuardGrace));
    }
    ADX_LOG("The stop begins: the program ends within %s", boundWords().c_str());
    // Called after the block above has released the mutex, which arm() locks itself.
    arm(fireAt, 1, false);
    return true;
}

bool ExitDeadline::begun() {
    std::lock_guard lock(guard().m);
    return guard().deadline.has_value();
}

double ExitDeadline::secondsLeft(double own, double reserve) {
    std::lock_guard lock(guard().m);
    if (!guard().deadline)
        return own;
    const double left = std::chrono::duration<double>(*guard().deadline - Clock::now()).count() - reserve;
    // With own 5 and reserve 0.5, 3 s before the deadline gives 2.5, 100 s gives 5, and 0.2 s
    // gives 0. `own` must not be negative, as clamp needs its bounds in order.
    return std::clamp(left, 0.0, own);
}

bool ExitDeadline::passed() {
    std::lock_guard lock(guard().m);
    return guard().deadline && Clock::now() >= *guard().deadline;
}

namespace {
std::optional<Clock::time_point> gLastDeadline;
} // namespace

void ExitDeadline::endOfRun() {
    {
        std::lock_guard lock(guard().m);
        if (guard().deadline)
            gLastDeadline = guard().deadline;
    }
    gBoundSaid.store(false);
    callOff();
}

void ExitDeadline::guardTheProcessEnd(int status) {
    if (!gLastDeadline)
        return;
    const auto least = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kLeastForTheProcessEnd));
    // With 60 s left the guard fires at the old deadline, without the extra grace; with 2 s left,
    // or none, it fires 5 s from now.
    arm(std::max(*gLastDeadline, least), status, true);
}

} // namespace app
