#pragma once
// A thread that stands in for a sound card's clock: it runs a cycle once per period on the
// platform clock, so a recording played as the microphone, or playback sent nowhere, runs in
// real time, or faster when the clock is sped up. A late thread catches up by running the
// missed cycles back to back: no period is ever skipped.
//
// A stream that reads a recording as the input drives the clock instead (see Clock): it reads
// the recording no faster than the clock's reading speed allows in real time, and after each
// period waits until the work the period caused has run, then moves the clock to the period's
// end and waits for what fell due on the way. A machine that falls behind reads more slowly;
// nothing is skipped and the analysis sees the same time line at any load. While the work of
// its periods runs on its own thread, it reads a few periods per wake-up (periodsPerCaptureWake()), as
// a sound server hands a capture a few periods at a time. When the clock is held still (tests)
// or already driven, the stream paces itself on the clock as above.
//
// Threads: start() and stop() from a control thread; the cycle runs on the stream's own
// thread. stop() from inside a cycle only asks the thread to end.

#include "platform/audio/IOUnit.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::audio {

class ClockPacedStream {
public:
    // `index` counts cycles from 0; `mediaTime` is the platform clock's time of the period's end.
    using Cycle = std::function<void(std::uint64_t index, double mediaTime)>;

    explicit ClockPacedStream(std::string threadName);
    ~ClockPacedStream();
    ClockPacedStream(const ClockPacedStream&) = delete;
    ClockPacedStream& operator=(const ClockPacedStream&) = delete;

    // The first cycle runs one period after start. False when already running.
    // `drivesClock`: the stream reads a recording as the input (above).
    bool start(double periodSeconds, Cycle cycle, bool drivesClock = false);
    // Real seconds that a driven period waits at most for its work to settle before the clock
    // moves on regardless (work that never settles must not stop the run).
    static constexpr double kQuietCapSeconds = 5.0;
    void stop();
    bool isRunning() const;

private:
    void run(double period, double start);
    void runDriven(double period);

    std::string name_;
    Cycle cycle_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
    bool running_ = false;
    bool drivesClock_ = false;
    std::thread thread_;
};

} // namespace platform::audio
