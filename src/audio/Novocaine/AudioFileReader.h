#pragma once
// Plays a recorded audio file (a session recording, a voice command, a sample) as interleaved
// float at the file's own rate. Decoding runs ahead of playback by about 65,536 frames in a
// RingBuffer, refilled on the concurrent queue "orlwick.tessivon.callbackqueue" by a timer
// whose period follows the playback speed, so the output callback only copies from memory.
//
// Threads:
// - retrieveFreshAudio: the playback side (the audio output callback); lock-free, no
//   allocation; it never waits for decoding. What it has to log it defers (below).
// - deferReport: the playback side only (one thread at a time, as the ring buffer's reading
//   side already is): a fixed ring, no allocation, lock or wait. The reports are said, in
//   the order they were made, by the callback queue (each tick and refill), by stop and by
//   the destructor; never on the audio I/O thread.
// - bufferNewAudio and the seek hold the reader's lock, so a refill and a seek never
//   interleave; the timer and the refills run on the callback queue.
// - setCurrentTime runs on the main thread (it moves itself there).
// - The reader must not be destroyed from its own reader block.

#include "frame/AdxCallOutcome.h"
#include "platform/audio/SpscRing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::media {
class MediaReader;
}
namespace platform::dispatch {
class Queue;
class Timer;
} // namespace platform::dispatch

namespace audio {

class RingBuffer;

class AudioFileReader {
public:
    // Receives the blocks the timer pushes: interleaved floats, frames, channels.
    using ReaderBlock = std::function<void(float* data, std::uint32_t numFrames, std::uint32_t numChannels)>;

    static constexpr const char* kCallbackQueueLabel = "orlwick.tessivon.callbackqueue";

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // Opens the file and fills the lead. code 0 and isOK on success; code -1 with a message
    // naming the file otherwise (nothing is then playable).
    frame::AdxCallOutcome openAudioFileURL(const std::string& path);

    // Fills `numFrames` interleaved frames of `numChannels` channels from the lead. With fewer
    // frames buffered the tail is silence; with none the buffer is cleared and the answer is
    // NO. At the end of the input with nothing left the reader stops itself.
    bool retrieveFreshAudio(float* buffer, std::uint32_t numFrames, std::uint32_t numChannels);

    void play();
    void pause();
    void stop();
    void setPlaybackSpeed(std::int64_t speed);
    // Seconds of the next frame to be played.
    double getCurrentTime() const;
    // Seeks to `seconds` (on the main thread; the play state is kept).
    void setCurrentTime(double seconds);
    // Decodes until the lead is full or the input is exhausted (under the reader's lock).
    void bufferNewAudio();
    void configureReaderCallback();
    void discardCallbackTimer();
    // "Error: ('code') (status)\n", the code as four characters when they are printable.
    static std::string getErrorText(std::int32_t status);

    void setReaderBlock(ReaderBlock block);

    // A log line (or an assertion report) made on the audio I/O thread, to be said elsewhere.
    // `say` writes it from the fields; it runs on the thread that drains, never on the
    // playback side. `function` and `text` point at static strings (__func__, literals).
    struct DeferredReport {
        void (*say)(const DeferredReport& report) = nullptr;
        const char* function = nullptr;
        int line = 0;
        const char* text = nullptr;
        std::int64_t values[3] = {};
    };
    static constexpr std::size_t kDeferredReportSlots = 256;
    // Playback side: queues a report. A full ring drops it; the drop is counted and said.
    void deferReport(const DeferredReport& report) noexcept;
    // Says every queued report, in order. Any thread but the audio I/O thread; a call made
    // while another thread is saying them leaves them to that thread.
    void sayDeferredReports();

    const std::string& audioFileURL() const { return audioFileURL_; }
    float currentFileSampleRate() const { return currentFileSampleRate_; }
    float playbackSamplingRate() const { return playbackSamplingRate_; }
    std::uint32_t numChannels() const { return numChannels_; }
    std::int64_t currentFileFrameLength() const { return currentFileFrameLength_; }
    double currentFileDuration() const { return currentFileDuration_; }
    double currentFileTime() const { return currentFileTime_.load(); }
    float latency() const { return latency_; }
    std::int64_t playbackSpeed() const { return playbackSpeed_.load(); }
    std::uint32_t numSamplesReadPerPacket() const { return numSamplesReadPerPacket_; }
    std::uint32_t desiredPrebufferedSamples() const { return desiredPrebufferedSamples_; }
    std::uint32_t inputBufferSize() const { return inputBufferSize_; }
    std::uint32_t ringBufferSize() const { return ringBufferSize_; }
    bool playing() const { return playing_.load(); }
    bool paused() const { return paused_.load(); }
    bool inputExhausted() const { return inputExhausted_.load(); }
    std::int64_t numberOfFreshAudioFramesRetrieved() const { return numberOfFreshAudioFramesRetrieved_.load(); }
    RingBuffer* ringBuffer() const { return ringBuffer_.get(); }

private:
    // Lets queued blocks and timer ticks find out, safely, that the reader has gone, and lets
    // the destructor wait for the ones already running.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int inFlight = 0;
        bool closed = false;
        bool enter();
        void leave();
        void closeAndWait();
    };

    void bufferNewAudioLocked();
    void seekLocked(double seconds);
    void tick(std::uint32_t frames);

    std::string audioFileURL_;
    std::unique_ptr<platform::media::MediaReader> inputFile_;
    float currentFileSampleRate_ = 0;
    float playbackSamplingRate_ = 0;
    std::uint32_t numChannels_ = 0;
    std::int64_t currentFileFrameLength_ = 0;
    double currentFileDuration_ = 0;
    std::atomic<double> currentFileTime_{0};
    float latency_ = 0;
    std::atomic<std::int64_t> playbackSpeed_{1};
    std::uint32_t numSamplesReadPerPacket_ = 0;
    std::uint32_t desiredPrebufferedSamples_ = 0;
    std::uint32_t inputBufferSize_ = 0;
    std::uint32_t ringBufferSize_ = 0;
    std::vector<float> inputBuffer_;
    std::vector<float> holdingBuffer_;
    std::unique_ptr<RingBuffer> ringBuffer_;

    std::shared_ptr<platform::dispatch::Queue> callbackQueue_;
    std::shared_ptr<platform::dispatch::Timer> callbackTimer_;
    std::mutex timerM_; // guards callbackTimer_
    ReaderBlock readerBlock_;
    std::mutex blockM_; // guards readerBlock_ against the timer's use

    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> inputExhausted_{false};
    std::atomic<std::int64_t> numberOfFreshAudioFramesRetrieved_{0};
    // The playback side asks for the stop at the end of input; the timer's queue carries it
    // out (the audio thread takes no lock).
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ticking_{false};

    std::mutex lock_; // the reader's lock: refills against seeks

    platform::audio::SpscRing<DeferredReport, kDeferredReportSlots> deferred_;
    std::atomic<std::uint64_t> droppedReports_{0};
    // Held by the one thread saying the reports (the ring has a single consumer).
    std::atomic<bool> saying_{false};
    std::shared_ptr<Gate> gate_;
};

} // namespace audio
