#pragma once
// The audio I/O unit: one object that captures from the session's input port and plays to its
// output port, calling two callbacks on the device's I/O thread once per device period.
//
// - The input callback is told that a slice of `frames` frames has arrived; it fetches the
//   samples with render(), which converts them into the client input format.
// - The render callback fills the unit's buffers, in the client output format, with what is
//   to be played.
// The device side always runs interleaved 32-bit float at the session's rate and channel
// counts; the client formats may be float or 16-bit integer, interleaved or not, with one or
// two channels. Everything the I/O thread touches is allocated by initialize(): a cycle never
// allocates, locks or blocks.
//
// Threads: configuration, initialize(), start(), stop() and uninitialize() come from one
// control thread at a time, never from inside a callback; stop() returns once no callback runs
// any more. render() is called only from inside the input callback.

#include "platform/audio/AudioSessionTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

class AudioSessionPlatform;

inline constexpr std::uint32_t kFormatLinearPCM = static_cast<std::uint32_t>(fourCharCode("lpcm"));
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;
inline constexpr std::uint32_t kFormatFlagIsNonMixable = 1u << 6;
inline constexpr std::uint32_t kFormatFlagsAreAllClear = 1u << 31;

struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    bool isNonInterleaved() const { return (formatFlags & kFormatFlagIsNonInterleaved) != 0; }
    bool operator==(const StreamFormat&) const = default;
};

struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// Periods a capture hands on per wake-up of its thread at real speed: a sound server gathers
// this many before it sends them, and a recording read as the input is read this many at a
// time. Every wake-up costs the same whatever it carries, and each one of the capture wakes the
// threads downstream of it once. A program with a window keeps a few (its live graph moves as
// often as the sound comes); one with none, that no one watches, takes about a quarter of a
// second at 48,000 Hz per wake-up. Chosen once at the start, before any stream opens; any
// thread reads it.
inline constexpr std::uint32_t kPeriodsPerCaptureWakeSeen = 4;
inline constexpr std::uint32_t kPeriodsPerCaptureWakeUnseen = 12;
std::uint32_t periodsPerCaptureWake();
void setCaptureUnseen(bool unseen);

// One buffer for interleaved samples, else one per channel.
inline constexpr std::uint32_t kMaxAudioBuffers = 8;
struct AudioBufferList {
    std::uint32_t numberBuffers = 0;
    AudioBuffer buffers[kMaxAudioBuffers];
};

// When a slice was captured. hostTime counts nanoseconds and mediaTime seconds on a monotonic
// time line of the device; only their differences mean anything.
struct TimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double mediaTime = 0;
};

using RenderActionFlags = std::uint32_t;

// Both callbacks: the input callback gets ioData == nullptr and fetches the samples with
// render(); the render callback gets the unit's output buffers to fill.
using IOCallback = OSStatus (*)(void* refCon, RenderActionFlags* ioActionFlags, const TimeStamp* timeStamp,
                                std::uint32_t busNumber, std::uint32_t numberFrames, AudioBufferList* ioData);

class IOUnit {
public:
    // The capture thread of a device whose sound waits for it elsewhere (a sound server holds
    // it): such a thread marks itself, and an input block that has no room for a period hands
    // it back (holdInputPeriod) rather than drop it; the device offers it again later and its
    // source's sound waits meanwhile where it is held. The thread never waits for room itself:
    // it runs the sound server's client with that client's lock held. The real-time callback of
    // a sound card never marks itself, and its input block drops what it has no room for.
    static void markInputThreadMayWait() noexcept;
    static bool inputThreadMayWait() noexcept;
    // Inside the input callback, on a marked thread: the period was not taken.
    static void holdInputPeriod() noexcept;
    // After the input callback: whether the period was handed back (and the mark cleared).
    static bool takeInputPeriodHeld() noexcept;
    static constexpr std::uint32_t kOutputBus = 0;
    static constexpr std::uint32_t kInputBus = 1;
    // Slices longer than this are refused unless the client raises the limit.
    static constexpr std::uint32_t kDefaultMaximumFramesPerSlice = 4096;

    // A device's unit calls uninitialize() in its own destructor, while its stream functions
    // still exist.
    virtual ~IOUnit();
    IOUnit(const IOUnit&) = delete;
    IOUnit& operator=(const IOUnit&) = delete;

    OSStatus setInputEnabled(bool enabled);
    OSStatus setOutputEnabled(bool enabled);
    bool inputEnabled() const { return inputEnabled_; }
    bool outputEnabled() const { return outputEnabled_; }

    // The device side: the session's rate and channel counts, interleaved float.
    OSStatus hardwareInputFormat(StreamFormat& format) const;
    OSStatus hardwareOutputFormat(StreamFormat& format) const;

    OSStatus setInputClientFormat(const StreamFormat& format);
    OSStatus inputClientFormat(StreamFormat& format) const;
    OSStatus setOutputClientFormat(const StreamFormat& format);
    OSStatus outputClientFormat(StreamFormat& format) const;

    OSStatus setMaximumFramesPerSlice(std::uint32_t frames);
    OSStatus maximumFramesPerSlice(std::uint32_t& frames) const;

    OSStatus setInputCallback(IOCallback callback, void* refCon);
    OSStatus setRenderCallback(IOCallback callback, void* refCon);

    // Checks the formats against the device, opens the device's stream and allocates every
    // buffer the I/O thread uses.
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus start();
    OSStatus stop();
    bool isInitialized() const { return initialized_; }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    // Inside the input callback only: the slice just captured, in the client input format.
    // Every buffer must hold the slice (dataByteSize is the room on entry and the bytes
    // written on return).
    OSStatus render(RenderActionFlags* ioActionFlags, const TimeStamp& timeStamp, std::uint32_t busNumber,
                    std::uint32_t numberFrames, AudioBufferList* ioData) noexcept;

    // The device's own words for the last failure (for logs), empty when there was none.
    const std::string& lastErrorDetail() const { return detail_; }

protected:
    explicit IOUnit(AudioSessionPlatform& session);

    // What the device is asked to open.
    struct StreamConfig {
        double sampleRate = 0;
        int inputChannels = 0;  // 0: no capture
        int outputChannels = 0; // 0: no playback
        std::uint32_t framesPerBuffer = 0;
    };
    virtual OSStatus openStream(const StreamConfig& config) = 0;
    virtual OSStatus startStream() = 0;
    // Returns once the device will call cycle() no more.
    virtual OSStatus stopStream() = 0;
    virtual void closeStream() = 0;

    // One device period, on the I/O thread. `in` holds frames × inputChannels floats (null
    // without capture); `out` receives frames × outputChannels floats (null without playback).
    // With `fillOnRender`, `in` is only room: the samples are fetched into it by fillInput()
    // when the client renders this period, so a period nobody reads costs the source nothing
    // (a recording keeps its place while the engine is not listening).
    void cycle(const float* in, float* out, std::uint32_t frames, const TimeStamp& timeStamp,
               bool fillOnRender = false) noexcept;
    virtual void fillInput(float* room, std::uint32_t frames) noexcept {
        (void)room;
        (void)frames;
    }
    // The status render() answers during the next cycle instead of rendering (scripted device).
    void setRenderStatusOverride(OSStatus status) { renderOverride_ = status; }
    void setErrorDetail(std::string detail) { detail_ = std::move(detail); }
    const StreamConfig& streamConfig() const { return config_; }
    AudioSessionPlatform& session() const { return session_; }

private:
    static bool clientFormatSupported(const StreamFormat& f);
    void renderOutput(float* out, std::uint32_t frames, const TimeStamp& timeStamp) noexcept;

    AudioSessionPlatform& session_;
    bool inputEnabled_ = false; // capture off and playback on until the client says otherwise
    bool outputEnabled_ = true;
    StreamFormat inputClient_{};
    StreamFormat outputClient_{};
    bool inputClientSet_ = false;
    bool outputClientSet_ = false;
    std::uint32_t maxFrames_ = kDefaultMaximumFramesPerSlice;
    IOCallback inputCallback_ = nullptr;
    void* inputRefCon_ = nullptr;
    IOCallback renderCallback_ = nullptr;
    void* renderRefCon_ = nullptr;
    bool initialized_ = false;
    std::atomic<bool> running_{false};
    StreamConfig config_{};
    std::string detail_;

    // Valid only while a cycle runs (I/O thread).
    const float* cycleIn_ = nullptr;
    std::uint32_t cycleFrames_ = 0;
    OSStatus renderOverride_ = 0;
    bool fillPending_ = false;

    std::vector<std::byte> outputStorage_;
    std::uint32_t storageFrames_ = 0;
    AudioBufferList outputList_{};
};

} // namespace platform::audio
