#pragma once
// Playback through the sound server that exists only while there is something to hear.
//
// A monitor plays silence nearly all the time, and an open playback stream costs the same
// whether it carries a correction or nothing: the server asks for data every host period and
// the client library's thread and the I/O thread wake for each request. So while capture and
// playback run together, the capture stream alone is opened, the periods rendered for the
// playback are handed over here, and a playback stream of its own is opened when the first
// sound comes and closed again once only silence has come for a while.
//
// Threads: offer() runs on the capture's I/O thread and neither allocates, locks nor waits;
// the playback stream's callback reads what it handed over; a thread of this object's own
// opens and closes the stream; start() and stop() come from the unit's control thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <portaudio.h>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

class OnDemandPlayback {
public:
    // Seconds of silence after the last sound before the playback stream is closed.
    static constexpr double kIdleSeconds = 3.0;
    // Seconds of audio the hand-over holds: ample for the capture's longest host period and
    // the time a stream takes to open.
    static constexpr double kQueueSeconds = 2.0;
    // Blocks the playback keeps in reserve beyond the capture's host period and its own buffer:
    // the capture hands its periods over several at a time, the stream takes its buffer's worth
    // at once, and the playback must not run dry between two of the capture's wake-ups. A sound
    // is heard about as soon as through a stream that captures and plays at once (0.39 s against
    // 0.45 s from its rendering to a capture of the sink's monitor).
    static constexpr std::uint32_t kReserveBlocks = 4;

    // `paMutex` guards every PortAudio call (the device's lock).
    explicit OnDemandPlayback(std::mutex& paMutex) : paMutex_(paMutex) {}
    ~OnDemandPlayback() { stop(); }
    OnDemandPlayback(const OnDemandPlayback&) = delete;
    OnDemandPlayback& operator=(const OnDemandPlayback&) = delete;

    // Allocates the hand-over for `params` (interleaved float) and starts the thread that opens
    // the stream; nothing is opened yet. Control thread.
    void start(const PaStreamParameters& params, double sampleRate, std::uint32_t framesPerBuffer);
    // Closes the stream if it is open and ends the thread. Control thread; the I/O thread must
    // have stopped calling offer().
    void stop();

    // One rendered period (frames × channels floats) at `nowNs` on a steady clock. I/O thread.
    void offer(const float* samples, std::uint32_t frames, std::uint64_t nowNs) noexcept;

    // The open playback stream's latency in seconds, 0 while none is open.
    double openLatency() const { return openLatency_.load(std::memory_order_relaxed); }
    // Playback streams opened so far (for tests and logs).
    int streamsOpened() const { return opened_.load(std::memory_order_relaxed); }

private:
    enum State : int {
        Closed,  // nothing open; silence is dropped, a sound asks for a stream
        Opening, // a stream is asked for; everything is queued from the first sound on
        Reopening, // as Opening, for a sound that came while the stream was being closed
        Open,    // the stream runs; everything is queued
    };

    static int paCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* userData);
    void consume(float* out, std::size_t samples) noexcept;
    void run();
    bool openStream(); // the helper thread, no lock held
    void closeStream();

    std::mutex& paMutex_;
    PaStreamParameters params_{};
    double sampleRate_ = 0;
    std::uint32_t framesPerBuffer_ = 0;
    int channels_ = 1;
    PaStream* stream_ = nullptr; // helper thread only (and stop() once it has ended)

    // The hand-over: one producer (offer), one consumer (the stream's callback). Indices count
    // samples and only grow.
    std::vector<float> queue_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    // Where the queued sound of the current opening starts: the consumer skips what is older.
    // The producer proposes pendingStart_ as it leaves Closed, the helper reopenAt_; whichever
    // moved the state on is the one taken.
    std::atomic<std::uint64_t> startAt_{0};
    std::atomic<std::uint64_t> pendingStart_{0};
    std::atomic<std::uint64_t> reopenAt_{0};
    // Set by the helper before a stream starts: the consumer's first call moves to startAt_ and
    // plays silence until the sound is a reserve behind the newest period handed over.
    std::atomic<bool> fresh_{false};
    // The consumer reads the queue only while this is set (cleared before a stream is closed).
    std::atomic<bool> consuming_{false};
    std::uint64_t leadIn_ = 0; // consumer only: samples of silence still to play first
    std::atomic<std::uint64_t> reserveSamples_{0};

    std::atomic<int> state_{Closed};
    std::atomic<std::uint64_t> lastSoundNs_{0};
    std::atomic<std::uint64_t> lastSoundAt_{0}; // where the last sound was queued
    // The capture's host period as the producer sees it: periods that come back to back.
    std::uint64_t lastOfferNs_ = 0; // producer only
    std::uint32_t burstFrames_ = 0; // producer only
    std::atomic<std::uint32_t> lastBurst_{0};

    std::counting_semaphore<> wake_{0};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> stopping_{false};
    std::thread helper_;
    std::atomic<double> openLatency_{0};
    std::atomic<int> opened_{0};
};

} // namespace platform::audio
