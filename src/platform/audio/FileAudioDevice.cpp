/*
 * Feeds a decoded recording to an audio unit as its microphone input and collects what the unit
 * plays in a WAV file. Each clock period runs onPeriod(): peek() decodes and converts frames into
 * a FIFO, cycle() hands them to the engine, whose render call comes back through fillInput() to
 * commit(), and writePlayback() takes the output. Decoding is thus finished before the engine's
 * callback begins, and commit() only moves indices. The reading state lives in the device without
 * a lock, so only one unit may run at a time; the mutex covers the rate, the end handler and the
 * failure text.
 */
#include "platform/audio/FileAudioDevice.h"

#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ClockPacedStream.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/media/MediaReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

constexpr std::int64_t kReadChunkFrames = 4096;

std::string fileName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- The unit ---------------------------------------------------------------------------------

class FileAudioDevice::Unit final : public IOUnit {
public:
    Unit(AudioSessionPlatform& session, std::shared_ptr<FileAudioDevice> device)
        : IOUnit(session), device_(std::move(device)), paced_("tessivon.audio") {}
    // Must run here and not in the base destructor: uninitialize() calls the virtual stopStream()
    // and closeStream(), which no longer reach this class once its own part is destroyed.
    ~Unit() override { uninitialize(); }

protected:
    OSStatus openStream(const StreamConfig& config) override {
        config_ = config;
        // Interleaved, one period long. The max() keeps the buffers non-empty when a direction has
        // no channels; 1024 frames of 2 channels take 2048 floats.
        in_.assign(static_cast<std::size_t>(config.framesPerBuffer) * std::max(config.inputChannels, 1), 0.0f);
        out_.assign(static_cast<std::size_t>(config.framesPerBuffer) * std::max(config.outputChannels, 1), 0.0f);
        return kNoErr;
    }

    OSStatus startStream() override {
        // Seconds per period: 1024 frames at 48000 Hz give about 0.0213 s.
        double period = config_.framesPerBuffer / config_.sampleRate;
        // A recording read as the input drives the clock: time follows what has been analysed.
        const bool drives = config_.inputChannels > 0;
        bool started = paced_.start(
            period, [this](std::uint64_t index, double mediaTime) { onPeriod(index, mediaTime); }, drives);
        if (!started) {
            setErrorDetail("the file input is already running");
            return kSessionErrorUnspecified;
        }
        return kNoErr;
    }

    OSStatus stopStream() override {
        paced_.stop();
        return kNoErr;
    }

    // Nothing to release: openStream() sizes the buffers anew, and the position in the recording
    // stays with the device.
    void closeStream() override {}

    // The recording is consumed only by periods the engine renders: one it skips (the first
    // after a start, or while it does not listen) does not lose the recording's frames. The
    // samples were decoded before the period began; taking them here only moves the position.
    void fillInput(float*, std::uint32_t frames) noexcept override { device_->commit(frames); }

private:
    void onPeriod(std::uint64_t index, double mediaTime) {
        const std::uint32_t frames = config_.framesPerBuffer;
        // A recording played to its end is no more input: no silence is made up after it (the
        // engine records silence that comes as input, like a muted microphone's).
        const bool capture = config_.inputChannels > 0 && !device_->finished_.load();
        const bool playback = config_.outputChannels > 0;
        if (capture) {
            // peek() grows vectors and so may throw. The period then goes on with silence, so that
            // the engine's cycle and the playback still take place.
            try {
                device_->peek(in_.data(), frames, config_.inputChannels, config_.sampleRate);
            } catch (const std::exception& e) {
                std::fill(in_.begin(), in_.end(), 0.0f);
                ADX_LOG("Reading the recording failed: %s", e.what());
            }
        }
        TimeStamp ts;
        ts.sampleTime = static_cast<double>(index) * frames;
        ts.mediaTime = mediaTime;
        // Nanoseconds. A negative media time is raised to 0 first, as it has no valid conversion
        // to an unsigned integer.
        ts.hostTime = static_cast<std::uint64_t>(std::max(mediaTime, 0.0) * 1e9);
        // A null input makes cycle() skip the input callback, while playback goes on after the
        // recording's end. The last argument asks for fillInput() at the first render of the
        // period, which is what takes the peeked frames.
        cycle(capture ? in_.data() : nullptr, playback ? out_.data() : nullptr, frames, ts, true);
        if (playback)
            device_->writePlayback(out_.data(), frames, config_.outputChannels, config_.sampleRate);
        // Each unit that listens tells of the end once: the one that delivered the last frame,
        // and one started after it (a later session on a recording that has played).
        if (config_.inputChannels > 0 && device_->finished_.load() && !toldTheEnd_) {
            toldTheEnd_ = true;
            std::function<void()> handler;
            {
                // The handler is copied under the lock and called after it is released, so it may
                // itself call setFinishedHandler() without blocking on m_.
                std::lock_guard lock(device_->m_);
                handler = device_->finishedHandler_;
            }
            ADX_LOG("The recording '%s' has been played to its end", device_->inputPath_.c_str());
            if (handler)
                handler();
        }
    }

    // Shared ownership keeps the device alive as long as a unit exists. Declared before paced_, it
    // is also destroyed after it.
    std::shared_ptr<FileAudioDevice> device_;
    ClockPacedStream paced_;
    StreamConfig config_{};
    std::vector<float> in_;
    std::vector<float> out_;
    bool toldTheEnd_ = false;
};

// ---- The device -------------------------------------------------------------------------------

std::shared_ptr<FileAudioDevice> FileAudioDevice::make(const std::string& inputPath, const std::string& outputWavPath,
                                                       std::string* error) {
    auto opened = media::MediaReader::open(inputPath);
    if (!opened) {
        std::string text = "The recording for the audio input cannot be read: " + opened.error;
        ADX_LOG("%s", text.c_str());
        if (error)
            *error = text;
        return nullptr;
    }
    // Both values must be positive from here on: available() divides by the channel count and
    // refill() compares and converts from the file's rate.
    if (opened.reader->sampleRate() <= 0 || opened.reader->channels() <= 0) {
        std::string text = "The recording for the audio input has no audio: " + inputPath;
        ADX_LOG("%s", text.c_str());
        if (error)
            *error = text;
        return nullptr;
    }
    if (error)
        error->clear();
    // The device must be owned by a shared_ptr, since makeIOUnit() calls shared_from_this().
    return std::make_shared<FileAudioDevice>(inputPath, outputWavPath, std::move(opened.reader));
}

FileAudioDevice::FileAudioDevice(std::string inputPath, std::string outputWavPath,
                                 std::unique_ptr<media::MediaReader> reader)
    : inputPath_(std::move(inputPath)), outputPath_(std::move(outputWavPath)), reader_(std::move(reader)) {
    fileRate_ = reader_->sampleRate();
    fileChannels_ = reader_->channels();
    decoded_.resize(static_cast<std::size_t>(kReadChunkFrames) * fileChannels_);
    // Room for 16 reads (65536 frames) up front, so that the FIFO seldom has to grow while periods
    // run.
    fifo_.reserve(static_cast<std::size_t>(kReadChunkFrames) * 16 * fileChannels_);
}

FileAudioDevice::~FileAudioDevice() {
    closeResampler();
    if (wav_)
        wav_->close();
}

void FileAudioDevice::setFinishedHandler(std::function<void()> handler) {
    std::lock_guard lock(m_);
    finishedHandler_ = std::move(handler);
}

std::string FileAudioDevice::description() const {
    return "recording '" + inputPath_ + "' as the microphone, playback " +
           (outputPath_.empty() ? std::string("discarded") : "written to '" + outputPath_ + "'");
}

std::vector<AudioPortDescription> FileAudioDevice::inputPorts() {
    AudioPortDescription p;
    p.portType = std::string(kPortMicrophoneBuiltIn);
    p.portName = fileName(inputPath_);
    p.UID = "file:" + inputPath_;
    // A recording with more channels is offered as stereo; peek() then delivers its first two.
    p.channels = std::min(fileChannels_, 2);
    return {p};
}

std::vector<AudioPortDescription> FileAudioDevice::outputPorts() {
    AudioPortDescription p;
    p.portType = std::string(kPortBuiltInSpeaker);
    p.portName = outputPath_.empty() ? "none" : fileName(outputPath_);
    p.UID = outputPath_.empty() ? "none" : "file:" + outputPath_;
    // Two channels are offered even when playback is discarded, so a session can still enable its
    // output.
    p.channels = 2;
    return {p};
}

std::error_code FileAudioDevice::setActive(bool) {
    return {};
}

double FileAudioDevice::sampleRate() const {
    std::lock_guard lock(m_);
    return rate_;
}

std::error_code FileAudioDevice::setPreferredSampleRate(double rate) {
    // Any rate: the recording is converted to it.
    std::lock_guard lock(m_);
    // A rate outside 1000 to 384000 Hz leaves the old one in place and still reports success, so
    // sampleRate() tells what is in force.
    if (rate >= 1000 && rate <= 384000)
        rate_ = rate;
    return {};
}

// The request is ignored; bufferFrames() stays at its constant.
std::error_code FileAudioDevice::setPreferredBufferFrames(double) {
    return {};
}

void FileAudioDevice::closeResampler() {
    if (swr_)
        swr_free(&swr_);
    swr_ = nullptr;
    swrRate_ = 0;
}

// Adds one more portion to the FIFO: a chunk read from the file or, once the reader is done, the
// tail held inside the resampler. Returns false when the reader gave nothing, conversion could not
// be set up, or no source is left. False alone does not mean the end: a last read of 0 frames may
// still leave a tail to flush, so peek() asks exhausted() as well.
bool FileAudioDevice::refill(double rate) {
    if (swrRate_ != rate) {
        closeResampler();
        swrRate_ = rate;
        swrFlushed_ = false;
        // At the file's own rate there is no resampler: swr_ stays null and the chunks are
        // appended unchanged.
        if (std::lround(rate) != fileRate_) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, fileChannels_);
            int ret = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(rate)),
                                          &layout, AV_SAMPLE_FMT_FLT, fileRate_, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (ret < 0 || swr_init(swr_) < 0) {
                ADX_LOG("Cannot convert '%s' from %d Hz to %.0f Hz; the input is silent", inputPath_.c_str(), fileRate_,
                        rate);
                // closeResampler() resets swrRate_, so the rate is set again to keep the next call
                // from retrying. The two flags make the source count as exhausted, which ends the
                // loop in peek().
                closeResampler();
                swrRate_ = rate;
                readerDone_ = true;
                swrFlushed_ = true;
                return false;
            }
        }
    }
    // Frames already taken are dropped here, since commit() only advances fifoStart_ and leaves
    // the memory alone.
    if (fifoStart_ > 0) {
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifoStart_));
        fifoStart_ = 0;
    }
    auto append = [this](const float* src, int frames) {
        if (frames <= 0)
            return;
        fifo_.insert(fifo_.end(), src, src + static_cast<std::ptrdiff_t>(frames) * fileChannels_);
    };
    auto convert = [this](const float* src, int frames) {
        // An upper bound that includes what the resampler still holds. The FIFO grows by that much
        // and is cut back to the frames really made: 4096 frames from 44100 to 48000 Hz give about
        // 4458. A failed conversion adds none.
        int room = swr_get_out_samples(swr_, frames);
        if (room <= 0)
            return;
        std::size_t old = fifo_.size();
        fifo_.resize(old + static_cast<std::size_t>(room) * fileChannels_);
        auto* out = reinterpret_cast<std::uint8_t*>(fifo_.data() + old);
        const auto* in = reinterpret_cast<const std::uint8_t*>(src);
        int made = swr_convert(swr_, &out, room, src ? &in : nullptr, frames);
        fifo_.resize(old + static_cast<std::size_t>(std::max(made, 0)) * fileChannels_);
    };
    if (!readerDone_) {
        std::int64_t n = reader_->read(decoded_.data(), kReadChunkFrames);
        // A short read counts as the end of the file, whether it was reached or reading failed;
        // the reader's error is only logged.
        if (n < kReadChunkFrames) {
            readerDone_ = true;
            if (!reader_->lastError().empty())
                ADX_LOG("Reading '%s' stopped: %s", inputPath_.c_str(), reader_->lastError().c_str());
        }
        if (swr_)
            convert(decoded_.data(), static_cast<int>(n));
        else
            append(decoded_.data(), static_cast<int>(n));
        return n > 0;
    }
    if (swr_ && !swrFlushed_) {
        swrFlushed_ = true;
        // A null source with 0 frames tells swr_convert() to give out its delayed last samples;
        // without this the end of the recording would be cut off.
        convert(nullptr, 0);
        return true;
    }
    return false;
}

std::size_t FileAudioDevice::available() const {
    return (fifo_.size() - fifoStart_) / static_cast<std::size_t>(fileChannels_);
}

// True when refill() can add nothing more. The FIFO may still hold frames, so the real end also
// needs available() == 0.
bool FileAudioDevice::exhausted() const {
    return readerDone_ && (!swr_ || swrFlushed_);
}

// Copies without moving fifoStart_, so a period the engine skips sees the same frames again in the
// next one. With 300 frames left and 1024 asked for, 300 are copied, 724 are zeroed and peeked_
// becomes 300.
void FileAudioDevice::peek(float* dst, std::uint32_t frames, int channels, double rate) {
    while (available() < frames && !exhausted())
        if (!refill(rate) && exhausted())
            break;
    std::size_t n = std::min<std::size_t>(available(), frames);
    const float* src = fifo_.data() + fifoStart_;
    if (channels == fileChannels_) {
        std::memcpy(dst, src, sizeof(float) * n * static_cast<std::size_t>(channels));
    } else {
        // Extra channels repeat the file's last one, so a mono file fills both sides of a stereo
        // input; surplus file channels are left out.
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                dst[i * channels + c] = src[i * fileChannels_ + std::min(c, fileChannels_ - 1)];
    }
    std::memset(dst + n * channels, 0, sizeof(float) * (frames - n) * channels);
    peeked_ = n;
}

void FileAudioDevice::commit(std::uint32_t frames) noexcept {
    // Only real frames count, not the silence peek() padded with. Clearing peeked_ below makes a
    // second commit in the same period take nothing.
    std::size_t n = std::min<std::size_t>(peeked_, frames);
    fifoStart_ += n * static_cast<std::size_t>(fileChannels_);
    delivered_ += static_cast<std::int64_t>(n);
    peeked_ = 0;
    // The end may show one period late. A 4096-frame file at its own rate fills four periods of
    // 1024 with one full read, so only the fifth, silent one finds the reader done.
    if (available() == 0 && exhausted())
        finished_.store(true);
}

void FileAudioDevice::writePlayback(const float* out, std::uint32_t frames, int channels, double rate) {
    if (outputPath_.empty() || wavRefused_)
        return;
    // The file is created at the first period played, even a silent one, and that period fixes its
    // rate and channel count. A failure is final: wavRefused_ discards all later playback.
    if (!wav_) {
        std::string error;
        wav_ = WavFileWriter::create(outputPath_, static_cast<int>(std::lround(rate)), channels, &error);
        if (!wav_) {
            ADX_LOG("%s; playback is discarded", error.c_str());
            wavRefused_ = true;
            std::lock_guard lock(m_);
            playbackFailure_ = error;
            return;
        }
    }
    // The header holds a single format, so a later session in another one is discarded and logged
    // once. Playback that matches again is still written.
    if (wav_->sampleRate() != static_cast<int>(std::lround(rate)) || wav_->channels() != channels) {
        if (!wavMismatchLogged_) {
            ADX_LOG("Playback at %.0f Hz with %d channels cannot join '%s' (%d Hz, %d channels); it is discarded", rate,
                    channels, outputPath_.c_str(), wav_->sampleRate(), wav_->channels());
            std::lock_guard lock(m_);
            playbackFailure_ = "playback at another rate or channel count cannot join " + outputPath_;
        }
        wavMismatchLogged_ = true;
        return;
    }
    // Silence is held back and written only when a sound follows it: the sounds keep their
    // places in time, and nothing is written after the last one (a session that goes on after
    // its last correction, or past the recording's end, adds no silence to the file).
    const auto refuse = [this] {
        wavRefused_ = true;
        std::lock_guard lock(m_);
        playbackFailure_ = outputPath_ + " could not be written (" + wav_->failure() + ")";
    };
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (std::all_of(out, out + samples, [](float v) { return v == 0.0f; })) {
        // The end of a sound: it goes to the disk now, with the header that counts it, as
        // nothing may follow it before the file is closed.
        if (heldSilentFrames_ == 0 && wav_->framesWritten() > 0 && !wav_->flush())
            refuse();
        // Only counted here. Silence before the first sound is held too and written ahead of it,
        // so the file keeps its start offset.
        heldSilentFrames_ += frames;
        return;
    }
    if (heldSilentFrames_ > 0) {
        if (silence_.size() < samples)
            silence_.assign(samples, 0.0f);
        while (heldSilentFrames_ > 0 && !wavRefused_) {
            // Written in pieces of at most one period, the size silence_ is sure to have: 2500
            // held frames with 1024-frame periods go out as 1024, 1024 and 452.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(heldSilentFrames_, frames));
            if (!wav_->write(silence_.data(), n))
                refuse();
            heldSilentFrames_ -= n;
        }
    }
    if (!wavRefused_ && !wav_->write(out, frames))
        refuse();
}

std::string FileAudioDevice::playbackWriteFailure() const {
    std::lock_guard lock(m_);
    return playbackFailure_;
}

std::unique_ptr<IOUnit> FileAudioDevice::makeIOUnit(AudioSessionPlatform& session) {
    return std::make_unique<Unit>(session, shared_from_this());
}

} // namespace platform::audio
