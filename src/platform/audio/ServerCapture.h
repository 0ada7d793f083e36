#pragma once
// A capture stream of the sound server's own (libpulse), for a capture that reads from the
// server. Through the server's ALSA face a stream keeps a buffer of a fraction of a second and
// is never told what the server dropped: a program held up for a few seconds loses them without
// a word. This stream asks the server to hold up to kHeldSeconds of sound for it, so a program
// held up (stopped, swapping, starved of a core) reads all of it late instead of losing it, and
// what the server cannot give (its source suspended, a hole in the stream) is known from the
// server itself and handed on as silence at its place, counted in frames.
//
// - Periods of exactly `framesPerBuffer` frames are handed to `deliver`, interleaved float.
// - A stream opened on a named source with `keepOnSource` stays there when the server's default
//   source changes; one that follows the default is moved by the server with it.
// - With `holdTo` named, the stream gives sound only while the server says it reads from that
//   source: opened elsewhere, or moved away, it gives silence until the server's notice that it
//   is back, so nothing of another microphone reaches the session.
// - A suspension of the source is bracketed by the server's own notices: on the one that ends
//   it, the stretch between them is delivered as silence before the sound that follows.
//
// Threads: open(), start(), stop() and the destructor from one control thread. `deliver` and
// `wake` run on the stream's own thread ("tessivon.io"), which only copies into buffers made at
// open(): no allocation, no lock of ours, no log. The counters are atomics any thread reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace platform::audio {

class ServerCapture {
public:
    // Seconds of sound the server is asked to hold for a reader that is late (it may hold less:
    // it caps a stream's buffer at a few megabytes).
    static constexpr double kHeldSeconds = 20.0;
    // Periods the server gathers before it sends them: a few wake-ups a second, not one a period.
    static constexpr int kFragmentPeriods = 4;

    // Seconds of a suspension's silence handed on per wake-up: a long one is spread over a few
    // wake-ups, so the session's hand-over ring, about twenty seconds deep, is never flooded.
    static constexpr double kSilenceBurstSeconds = 2.0;

    using Deliver = void (*)(void* user, const float* in, std::uint32_t frames) noexcept;
    using Wake = void (*)(void* user) noexcept;

    struct Config {
        std::string source; // the server's name; empty: its default source, followed
        bool keepOnSource = false;
        std::string holdTo; // the only source whose sound is given; empty: any
        double rate = 48000;
        int channels = 1;
        std::uint32_t framesPerBuffer = 1024;
    };

    // A stream ready to start, or nullptr with the reason in `error`.
    static std::unique_ptr<ServerCapture> open(const Config& config, Deliver deliver, Wake wake, void* user,
                                               std::string* error);
    ~ServerCapture();
    ServerCapture(const ServerCapture&) = delete;
    ServerCapture& operator=(const ServerCapture&) = delete;

    bool start();
    // Returns once `deliver` will not be called again.
    void stop();

    // The server ended the stream (its source gone, the server lost).
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The server says the source is suspended: no sound comes, and none is due.
    bool suspended() const { return suspended_.load(std::memory_order_acquire); }
    // Seconds the server gathers before it sends (its fragment).
    double latency() const { return latency_; }
    // Seconds of sound the server holds for a late reader (what it granted of kHeldSeconds).
    double depth() const { return depth_; }
    // Frames delivered as silence since the last call, because the source was suspended or the
    // server left a hole in the stream.
    std::int64_t takeSuspendedFrames() { return suspendedFrames_.exchange(0, std::memory_order_acq_rel); }
    std::int64_t takeHoleFrames() { return holeFrames_.exchange(0, std::memory_order_acq_rel); }
    // Frames given as silence since the last call because the stream read another source than
    // `holdTo`; and whether it does now.
    std::int64_t takeForeignFrames() { return foreignFrames_.exchange(0, std::memory_order_acq_rel); }
    bool readsElsewhere() const { return elsewhere_.load(std::memory_order_acquire); }
    // Bytes the server held for this reader when it last read: how late the reader was.
    std::int64_t backlogFrames() const { return backlogFrames_.load(std::memory_order_relaxed); }

private:
    ServerCapture() = default;
    bool waitForReady(std::string* error);
    void onReadable() noexcept;
    void onSuspended() noexcept;
    void onState() noexcept;
    void onMoved() noexcept;
    // Appends `frames` frames (silence when `in` is null), delivering each full period.
    void append(const float* in, std::size_t frames) noexcept;
    bool cork(bool corked);

    static void readCallback(pa_stream* s, std::size_t bytes, void* self);
    static void suspendedCallback(pa_stream* s, void* self);
    static void stateCallback(pa_stream* s, void* self);
    static void movedCallback(pa_stream* s, void* self);
    static void contextCallback(pa_context* c, void* self);

    Config config_;
    Deliver deliver_ = nullptr;
    Wake wake_ = nullptr;
    void* user_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    double latency_ = 0;
    double depth_ = 0;
    std::size_t frameBytes_ = 0;

    // The stream's thread only (and the control thread while it does not deliver).
    std::vector<float> period_;
    std::size_t filled_ = 0; // frames in period_
    std::uint64_t suspendedAtNs_ = 0;
    std::int64_t pendingSilence_ = 0; // frames of a suspension not handed on yet
    bool delivering_ = false; // read under the loop's lock

    std::atomic<bool> failed_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<std::int64_t> suspendedFrames_{0};
    std::atomic<std::int64_t> holeFrames_{0};
    std::atomic<std::int64_t> foreignFrames_{0};
    std::atomic<bool> elsewhere_{false};
    std::atomic<std::int64_t> backlogFrames_{0};
};

} // namespace platform::audio
