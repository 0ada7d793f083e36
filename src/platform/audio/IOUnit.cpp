/*
 * Runs the part of an audio unit that does not depend on the device: settings, life cycle, and
 * conversion between the device's interleaved floats and the client's format. The order is
 * configure, initialize(), start(), stop(), uninitialize(); a subclass supplies the stream and
 * calls cycle() once per period on its own thread. cycle() calls the input callback, which fetches
 * the samples through render(), and then the render callback, whose output is converted for the
 * device. The cycle fields are set only while the input callback runs, which is how render() knows
 * that it is called from inside a period.
 */
#include "platform/audio/IOUnit.h"

#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace platform::audio {

namespace {
// Both flags belong to the calling thread, so they need no lock, but holding a period and asking
// about it must happen on the same thread.
thread_local bool inputThreadMayWait_ = false;
thread_local bool inputPeriodHeld_ = false;
std::atomic<std::uint32_t> periodsPerCaptureWake_{kPeriodsPerCaptureWakeSeen};
} // namespace

std::uint32_t periodsPerCaptureWake() {
    // Relaxed order is enough: the number stands alone and publishes no other data.
    return periodsPerCaptureWake_.load(std::memory_order_relaxed);
}

void setCaptureUnseen(bool unseen) {
    periodsPerCaptureWake_.store(unseen ? kPeriodsPerCaptureWakeUnseen : kPeriodsPerCaptureWakeSeen,
                                 std::memory_order_relaxed);
}

void IOUnit::holdInputPeriod() noexcept {
    // Takes effect only on a thread marked by markInputThreadMayWait(); on another thread the
    // request leaves the flag false.
    inputPeriodHeld_ = inputThreadMayWait_;
}

// Reads and clears in one step, so one hold is reported once and does not carry over to a later
// period.
bool IOUnit::takeInputPeriodHeld() noexcept {
    const bool held = inputPeriodHeld_;
    inputPeriodHeld_ = false;
    return held;
}

void IOUnit::markInputThreadMayWait() noexcept {
    // Nothing sets this back; the mark lasts as long as the thread.
    inputThreadMayWait_ = true;
}

bool IOUnit::inputThreadMayWait() noexcept {
    return inputThreadMayWait_;
}
namespace {

// Packed, interleaved 32-bit float, the layout cycle() works with. Two channels give 8 bytes per
// frame, and per packet, as a packet is one frame.
StreamFormat deviceFormat(double rate, int channels) {
    StreamFormat f;
    f.sampleRate = rate;
    f.formatID = kFormatLinearPCM;
    f.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked;
    f.framesPerPacket = 1;
    f.channelsPerFrame = static_cast<std::uint32_t>(std::max(channels, 0));
    f.bitsPerChannel = 32;
    f.bytesPerFrame = 4 * f.channelsPerFrame;
    f.bytesPerPacket = f.bytesPerFrame;
    return f;
}

// Scales by 32767 on both sides, so 1.0 becomes 32767 and -1.0 becomes -32767. Clamping first
// keeps louder samples from wrapping round.
inline std::int16_t toInt16(float v) {
    float s = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::lrintf(s));
}

} // namespace

IOUnit::IOUnit(AudioSessionPlatform& session) : session_(session) {}

IOUnit::~IOUnit() = default;

OSStatus IOUnit::setInputEnabled(bool enabled) {
    // Refused once initialized, as are the formats and the slice limit: initialize() checks them
    // and sizes the stream and buffers by them.
    if (initialized_)
        return kUnitErrInitialized;
    inputEnabled_ = enabled;
    return kNoErr;
}

OSStatus IOUnit::setOutputEnabled(bool enabled) {
    if (initialized_)
        return kUnitErrInitialized;
    outputEnabled_ = enabled;
    return kNoErr;
}

OSStatus IOUnit::hardwareInputFormat(StreamFormat& format) const {
    format = deviceFormat(session_.sampleRate(), static_cast<int>(session_.inputNumberOfChannels()));
    return kNoErr;
}

OSStatus IOUnit::hardwareOutputFormat(StreamFormat& format) const {
    format = deviceFormat(session_.sampleRate(), static_cast<int>(session_.outputNumberOfChannels()));
    return kNoErr;
}

// Accepts native-endian linear PCM as 32-bit float or 16-bit signed integer, the two sample types
// the conversion loops handle.
bool IOUnit::clientFormatSupported(const StreamFormat& f) {
    if (f.formatID != kFormatLinearPCM || f.framesPerPacket != 1)
        return false;
    // Non-interleaved audio takes one buffer per channel, so the channel count may not exceed the
    // size of a buffer list.
    if (f.channelsPerFrame < 1 || f.channelsPerFrame > kMaxAudioBuffers)
        return false;
    bool isFloat = (f.formatFlags & kFormatFlagIsFloat) != 0;
    bool isInt = (f.formatFlags & kFormatFlagIsSignedInteger) != 0;
    if (f.formatFlags & kFormatFlagIsBigEndian)
        return false;
    if (!((isFloat && !isInt && f.bitsPerChannel == 32) || (isInt && !isFloat && f.bitsPerChannel == 16)))
        return false;
    std::uint32_t bytes = f.bitsPerChannel / 8;
    // In non-interleaved formats a frame's size counts one channel only: 16-bit stereo has 4 bytes
    // per frame interleaved and 2 otherwise.
    std::uint32_t frameBytes = f.isNonInterleaved() ? bytes : bytes * f.channelsPerFrame;
    return f.bytesPerFrame == frameBytes && f.bytesPerPacket == frameBytes;
}

OSStatus IOUnit::setInputClientFormat(const StreamFormat& format) {
    if (initialized_)
        return kUnitErrInitialized;
    if (!clientFormatSupported(format))
        return kUnitErrFormatNotSupported;
    inputClient_ = format;
    inputClientSet_ = true;
    return kNoErr;
}

OSStatus IOUnit::inputClientFormat(StreamFormat& format) const {
    // Until a client format is set, the answer follows the session's present rate and channels.
    if (inputClientSet_) {
        format = inputClient_;
        return kNoErr;
    }
    return hardwareInputFormat(format);
}

OSStatus IOUnit::setOutputClientFormat(const StreamFormat& format) {
    if (initialized_)
        return kUnitErrInitialized;
    if (!clientFormatSupported(format))
        return kUnitErrFormatNotSupported;
    outputClient_ = format;
    outputClientSet_ = true;
    return kNoErr;
}

OSStatus IOUnit::outputClientFormat(StreamFormat& format) const {
    if (outputClientSet_) {
        format = outputClient_;
        return kNoErr;
    }
    return hardwareOutputFormat(format);
}

OSStatus IOUnit::setMaximumFramesPerSlice(std::uint32_t frames) {
    if (initialized_)
        return kUnitErrInitialized;
    // The limit bounds what render() accepts and is the least size of the output storage.
    if (frames == 0 || frames > 65536)
        return kParamErr;
    maxFrames_ = frames;
    return kNoErr;
}

OSStatus IOUnit::maximumFramesPerSlice(std::uint32_t& frames) const {
    frames = maxFrames_;
    return kNoErr;
}

OSStatus IOUnit::setInputCallback(IOCallback callback, void* refCon) {
    // Tied to running and not to initialized: cycle() reads the callback and its refCon without a
    // lock, so they may change between initialize() and start() but not while periods run.
    if (running_.load())
        return kUnitErrInitialized;
    inputCallback_ = callback;
    inputRefCon_ = refCon;
    return kNoErr;
}

OSStatus IOUnit::setRenderCallback(IOCallback callback, void* refCon) {
    if (running_.load())
        return kUnitErrInitialized;
    renderCallback_ = callback;
    renderRefCon_ = refCon;
    return kNoErr;
}

// Checks the settings against the session's route, allocates the output storage and opens the
// stream. A failure leaves the unit uninitialized with the reason in detail_, and it may be tried
// again. Calling it when already initialized does nothing.
OSStatus IOUnit::initialize() {
    if (initialized_)
        return kNoErr;
    detail_.clear();
    if (!inputEnabled_ && !outputEnabled_) {
        detail_ = "neither capture nor playback is enabled";
        return kUnitErrFailedInitialization;
    }
    StreamConfig config;
    config.sampleRate = session_.sampleRate();
    // Written as a negation so that NaN is refused too.
    if (!(config.sampleRate > 0)) {
        detail_ = "the session has no sample rate";
        return kUnitErrFailedInitialization;
    }
    if (inputEnabled_) {
        config.inputChannels = static_cast<int>(session_.inputNumberOfChannels());
        if (config.inputChannels <= 0) {
            detail_ = "the session's route has no capture device";
            return kUnitErrFailedInitialization;
        }
        // Filled in without setting inputClientSet_, so a later initialize() takes the format of
        // the route in force then.
        if (!inputClientSet_)
            hardwareInputFormat(inputClient_);
        // The unit changes sample type and channel layout but never the rate, so both sides must
        // agree.
        if (std::fabs(inputClient_.sampleRate - config.sampleRate) > 1e-6) {
            detail_ = "the input client rate differs from the device rate";
            return kUnitErrFormatNotSupported;
        }
    }
    if (outputEnabled_) {
        config.outputChannels = static_cast<int>(session_.outputNumberOfChannels());
        if (config.outputChannels <= 0) {
            detail_ = "the session's route has no playback device";
            return kUnitErrFailedInitialization;
        }
        if (!outputClientSet_)
            hardwareOutputFormat(outputClient_);
        if (std::fabs(outputClient_.sampleRate - config.sampleRate) > 1e-6) {
            detail_ = "the output client rate differs from the device rate";
            return kUnitErrFormatNotSupported;
        }
    }
    // Rounded, not truncated, since a duration such as 1024 / 48000 s may multiply back to
    // slightly less than 1024.
    config.framesPerBuffer = static_cast<std::uint32_t>(std::lround(session_.IOBufferDuration() * config.sampleRate));
    if (config.framesPerBuffer == 0)
        config.framesPerBuffer = 1024;

    if (outputEnabled_) {
        // Large enough for the slice limit and the device's period, and allocated now so that
        // renderOutput() need not allocate. With 4096 frames of stereo float this is 4096 * 2 * 4
        // = 32768 bytes.
        storageFrames_ = std::max(maxFrames_, config.framesPerBuffer);
        std::size_t bytes = static_cast<std::size_t>(storageFrames_) * outputClient_.channelsPerFrame *
                            (outputClient_.bitsPerChannel / 8);
        outputStorage_.assign(bytes, std::byte{0});
    }
    config_ = config;
    // After a failed open initialized_ stays false, so uninitialize() will not call closeStream();
    // openStream() must itself release whatever it took.
    OSStatus st = openStream(config);
    if (st != kNoErr) {
        if (detail_.empty())
            detail_ = "the device refused the stream";
        ADX_LOG("I/O unit: cannot open the device stream (%d): %s", static_cast<int>(st), detail_.c_str());
        outputStorage_.clear();
        return st;
    }
    initialized_ = true;
    return kNoErr;
}

OSStatus IOUnit::uninitialize() {
    if (!initialized_)
        return kNoErr;
    // Stops before closing and freeing: a period under way still writes into outputStorage_.
    stop();
    closeStream();
    initialized_ = false;
    outputStorage_.clear();
    outputStorage_.shrink_to_fit();
    storageFrames_ = 0;
    return kNoErr;
}

OSStatus IOUnit::start() {
    if (!initialized_)
        return kUnitErrUninitialized;
    if (running_.load())
        return kNoErr;
    // Set before the stream starts so that the first period is delivered.
    running_.store(true, std::memory_order_release);
    OSStatus st = startStream();
    if (st != kNoErr) {
        running_.store(false, std::memory_order_release);
        ADX_LOG("I/O unit: cannot start the device stream (%d): %s", static_cast<int>(st), detail_.c_str());
    }
    return st;
}

OSStatus IOUnit::stop() {
    if (!running_.load())
        return kNoErr;
    // Cleared first: a period that begins from now on delivers nothing, and stopStream()
    // waits for one that is under way.
    running_.store(false, std::memory_order_release);
    return stopStream();
}

// Copies the current period's input into the client's buffers. It works only inside the input
// callback, for the whole period at once, and may be called again there for the same samples.
OSStatus IOUnit::render(RenderActionFlags*, const TimeStamp&, std::uint32_t busNumber, std::uint32_t numberFrames,
                        AudioBufferList* ioData) noexcept {
    if (!initialized_)
        return kUnitErrUninitialized;
    if (busNumber != kInputBus || !inputEnabled_)
        return kUnitErrInvalidElement;
    // cycleIn_ is null outside the input callback, and also in periods without input.
    if (!cycleIn_)
        return kUnitErrCannotDoInCurrentContext;
    // A status set here for a period makes each of its render calls fail with it; cycle() clears
    // it after the input callback.
    if (renderOverride_ != kNoErr)
        return renderOverride_;
    if (numberFrames != cycleFrames_ || !ioData)
        return kParamErr;
    if (numberFrames > maxFrames_)
        return kUnitErrTooManyFramesToProcess;

    const StreamFormat& f = inputClient_;
    const std::uint32_t cc = f.channelsPerFrame;
    const std::uint32_t bytes = f.bitsPerChannel / 8;
    const bool nonInterleaved = f.isNonInterleaved();
    const std::uint32_t expectedBuffers = nonInterleaved ? cc : 1;
    const std::uint32_t need = numberFrames * (nonInterleaved ? bytes : bytes * cc);
    if (ioData->numberBuffers != expectedBuffers)
        return kParamErr;
    // All buffers are checked before fillInput(), so a refused call takes nothing from the device.
    for (std::uint32_t b = 0; b < expectedBuffers; ++b)
        if (!ioData->buffers[b].data || ioData->buffers[b].dataByteSize < need)
            return kParamErr;
    // Only the first accepted call of a period fetches the samples; a second one must not consume
    // more input. The buffer given to cycle() must be writable when it asks for this.
    if (fillPending_) {
        fillPending_ = false;
        fillInput(const_cast<float*>(cycleIn_), numberFrames);
    }

    const int hw = config_.inputChannels;
    // A client that takes the device's own layout gets the slice as it is.
    const bool asIs = bytes == 4 && static_cast<int>(cc) == hw && (cc == 1 || !nonInterleaved);
    if (asIs)
        std::memcpy(ioData->buffers[0].data, cycleIn_, need);
    for (std::uint32_t c = 0; c < (asIs ? 0 : cc); ++c) {
        // Channels are picked, not mixed: a stereo client on a mono device gets the same channel
        // twice, and a mono client on a stereo device gets the first.
        const int src = std::min<int>(static_cast<int>(c), hw - 1);
        const std::uint32_t buffer = nonInterleaved ? c : 0;
        // Interleaved samples sit at i * cc + c, so frame 3 of the second channel of stereo is
        // element 7; otherwise each channel has its own buffer with step 1.
        const std::uint32_t stride = nonInterleaved ? 1 : cc;
        const std::uint32_t offset = nonInterleaved ? 0 : c;
        void* data = ioData->buffers[buffer].data;
        if (bytes == 4) {
            float* dst = static_cast<float*>(data);
            for (std::uint32_t i = 0; i < numberFrames; ++i)
                dst[i * stride + offset] = cycleIn_[i * hw + src];
        } else {
            auto* dst = static_cast<std::int16_t*>(data);
            for (std::uint32_t i = 0; i < numberFrames; ++i)
                dst[i * stride + offset] = toInt16(cycleIn_[i * hw + src]);
        }
    }
    for (std::uint32_t b = 0; b < expectedBuffers; ++b) {
        // The client's buffers may be larger than needed; the size is set to the bytes really
        // written.
        ioData->buffers[b].dataByteSize = need;
        ioData->buffers[b].numberChannels = nonInterleaved ? 1 : cc;
    }
    return kNoErr;
}

void IOUnit::cycle(const float* in, float* out, std::uint32_t frames, const TimeStamp& timeStamp,
                   bool fillOnRender) noexcept {
    // Pairs with the release store in start() and stop(). A period that arrives while stopped
    // plays silence and calls neither callback.
    if (!running_.load(std::memory_order_acquire)) {
        if (out)
            std::memset(out, 0, sizeof(float) * frames * static_cast<std::size_t>(config_.outputChannels));
        renderOverride_ = kNoErr;
        return;
    }
    if (inputEnabled_ && in && inputCallback_ && config_.inputChannels > 0) {
        cycleIn_ = in;
        cycleFrames_ = frames;
        fillPending_ = fillOnRender;
        RenderActionFlags flags = 0;
        // The buffer list is null: the callback has to fetch its samples with render(). Input
        // comes before output, so what it prepares can be played in the same period.
        inputCallback_(inputRefCon_, &flags, &timeStamp, kInputBus, frames, nullptr);
        cycleIn_ = nullptr;
        cycleFrames_ = 0;
        fillPending_ = false;
    }
    renderOverride_ = kNoErr;
    if (out)
        renderOutput(out, frames, timeStamp);
}

// Lets the client fill outputStorage_ and converts that for the device. It writes the whole of
// `out` on every path, with silence when there is no callback, the callback fails or the period
// exceeds the storage.
void IOUnit::renderOutput(float* out, std::uint32_t frames, const TimeStamp& timeStamp) noexcept {
    const int hw = config_.outputChannels;
    const std::size_t total = static_cast<std::size_t>(frames) * static_cast<std::size_t>(hw);
    if (!outputEnabled_ || !renderCallback_ || frames > storageFrames_ || hw <= 0) {
        std::memset(out, 0, sizeof(float) * total);
        return;
    }
    const StreamFormat& f = outputClient_;
    const std::uint32_t cc = f.channelsPerFrame;
    const std::uint32_t bytes = f.bitsPerChannel / 8;
    const bool nonInterleaved = f.isNonInterleaved();
    outputList_.numberBuffers = nonInterleaved ? cc : 1;
    // Set up anew each period, as the callback may have altered the list. Non-interleaved channels
    // start storageFrames_ apart, not `frames`: with 4096 frames of 16-bit samples the second
    // begins at byte 8192.
    for (std::uint32_t b = 0; b < outputList_.numberBuffers; ++b) {
        outputList_.buffers[b].numberChannels = nonInterleaved ? 1 : cc;
        outputList_.buffers[b].dataByteSize = frames * (nonInterleaved ? bytes : bytes * cc);
        outputList_.buffers[b].data = outputStorage_.data() + static_cast<std::size_t>(b) * storageFrames_ * bytes;
    }
    RenderActionFlags flags = 0;
    // The flags are not looked at afterwards and the storage is not cleared between periods, so a
    // callback with nothing to play has to write zeros or return an error.
    OSStatus st = renderCallback_(renderRefCon_, &flags, &timeStamp, kOutputBus, frames, &outputList_);
    if (st != kNoErr) {
        std::memset(out, 0, sizeof(float) * total);
        return;
    }
    if (bytes == 4 && static_cast<int>(cc) == hw && (cc == 1 || !nonInterleaved)) {
        // Already in the device's layout.
        std::memcpy(out, outputList_.buffers[0].data, sizeof(float) * total);
        return;
    }
    for (int d = 0; d < hw; ++d) {
        // A mono client is played on each device channel; client channels beyond the device's
        // count are dropped.
        const std::uint32_t c = std::min<std::uint32_t>(static_cast<std::uint32_t>(d), cc - 1);
        const std::uint32_t buffer = nonInterleaved ? c : 0;
        const std::uint32_t stride = nonInterleaved ? 1 : cc;
        const std::uint32_t offset = nonInterleaved ? 0 : c;
        const void* data = outputList_.buffers[buffer].data;
        if (bytes == 4) {
            const float* src = static_cast<const float*>(data);
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i * hw + d] = src[i * stride + offset];
        } else {
            // The inverse of toInt16(): 32767 becomes 1.0 again.
            const auto* src = static_cast<const std::int16_t*>(data);
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i * hw + d] = src[i * stride + offset] / 32767.0f;
        }
    }
}

} // namespace platform::audio
