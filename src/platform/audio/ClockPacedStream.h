#pragma once
// A thread that stands in for a sound card's clock: it runs a cycle once per period on the
// platform clock, so a recording played as the microphone, or playback sent nowhere, runs in
// real time, or faster when the clock is sped up. A late thread catches up by running the
// missed cycles back to back: no period is ever skipped.
//
// Threads: start() and stop() from a control thread; the cycle runs on the stream's own
// thread. stop() from inside a cycle only asks the thread to end.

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
    bool start(double periodSeconds, Cycle cycle);
    void stop();
    bool isRunning() const;

private:
    void run(double period);

    std::string name_;
    Cycle cycle_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
    bool running_ = false;
    std::thread thread_;
};

} // namespace platform::audio
