#pragma once
// A recording that stands in for the microphone. The file (any format the media layer reads) is
// decoded, converted to the session's rate and delivered in 1,024-frame periods. While it
// plays, the recording drives the platform clock (ClockPacedStream): the clock's reading speed caps
// how fast it is read (real time at speed 1; a night's recording in minutes when sped up) and
// time moves on only as its periods have been analysed, so a loaded machine reads it more
// slowly and gets the same result. Only periods the engine reads take frames from the recording, so nothing
// is lost while it does not listen. After its last frame the input delivers silence. Playback
// is discarded, or written to a WAV file at the session's rate and output channel count; the
// file ends with the last sound played (silence after it is never written).
//
// The position in the recording belongs to the device, not to a stream: audio units made
// again (after a restart) go on where the previous ones stopped.
//
// The input port is a "MicrophoneBuiltIn" named after the file; the output port a "Speaker"
// named "none" or after the WAV file.

#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SwrContext;

namespace platform::media {
class MediaReader;
}

namespace platform::audio {

class WavFileWriter;

class FileAudioDevice : public AudioDevice, public std::enable_shared_from_this<FileAudioDevice> {
public:
    static constexpr double kDefaultSampleRate = 48000.0;
    static constexpr std::uint32_t kFramesPerBuffer = 1024;

    // nullptr, with the reason in `error`, when the recording cannot be read. An empty
    // `outputWavPath` discards playback.
    static std::shared_ptr<FileAudioDevice> make(const std::string& inputPath, const std::string& outputWavPath,
                                                 std::string* error = nullptr);
    ~FileAudioDevice() override;

    // Whether the last frame of the recording has been delivered.
    bool inputFinished() const { return finished_.load(); }
    // Called on the device's thread right after the period that held the last frame, and at
    // the first period of an audio unit that listens after that (once per unit).
    void setFinishedHandler(std::function<void()> handler);
    // Frames of the recording delivered so far (at the session's rate).
    std::int64_t framesDelivered() const { return delivered_.load(); }
    const std::string& inputPath() const { return inputPath_; }
    // Why the playback could not be written to the output file, from the first frame lost on
    // ("" while everything played was written, or when playback is discarded by choice). Any
    // thread.
    std::string playbackWriteFailure() const;

    std::string description() const override;
    std::vector<AudioPortDescription> inputPorts() override;
    std::vector<AudioPortDescription> outputPorts() override;
    std::error_code setActive(bool active) override;
    double sampleRate() const override;
    std::error_code setPreferredSampleRate(double rate) override;
    std::uint32_t bufferFrames() const override { return kFramesPerBuffer; }
    std::error_code setPreferredBufferFrames(double frames) override;
    std::unique_ptr<IOUnit> makeIOUnit(AudioSessionPlatform& session) override;

    FileAudioDevice(std::string inputPath, std::string outputWavPath, std::unique_ptr<media::MediaReader> reader);

private:
    class Unit;
    friend class Unit;

    // On the device's thread, before a period: the next `frames` frames of the recording at
    // `rate` with `channels` channels (silence after the end), without taking them.
    void peek(float* dst, std::uint32_t frames, int channels, double rate);
    // Inside the period, when the engine reads it: takes what peek() showed. Never allocates.
    void commit(std::uint32_t frames) noexcept;
    std::size_t available() const;
    bool exhausted() const;
    bool refill(double rate);
    void writePlayback(const float* out, std::uint32_t frames, int channels, double rate);
    void closeResampler();

    const std::string inputPath_;
    const std::string outputPath_;
    std::unique_ptr<media::MediaReader> reader_;
    int fileRate_ = 0;
    int fileChannels_ = 0;

    mutable std::mutex m_;
    double rate_ = kDefaultSampleRate;
    std::function<void()> finishedHandler_;

    // The source, touched only by the unit that runs (one at a time).
    ::SwrContext* swr_ = nullptr;
    double swrRate_ = 0;
    std::vector<float> decoded_; // one read of the file
    std::vector<float> fifo_;    // converted frames waiting, file channels interleaved
    std::size_t fifoStart_ = 0;
    std::size_t peeked_ = 0;
    bool readerDone_ = false;
    bool swrFlushed_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<std::int64_t> delivered_{0};
    std::unique_ptr<WavFileWriter> wav_;
    bool wavRefused_ = false;
    std::string playbackFailure_; // under m_
    std::uint64_t heldSilentFrames_ = 0; // playback silence not yet written (see writePlayback)
    std::vector<float> silence_;
    bool wavMismatchLogged_ = false;
};

} // namespace platform::audio
