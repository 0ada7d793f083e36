#pragma once
// The audio I/O engine: the process-wide owner of the one audio I/O unit. It opens the unit
// for microphone input, playback or both, fixes the stream formats to interleaved 32-bit float
// at the session's rate, and runs the two real-time callbacks on the device's I/O thread: the
// input callback hands each microphone slice to the input block at most 1,024 frames at a
// time, the render callback asks the output block for the samples to play.
//
// Real time: the callbacks never allocate, lock or block. Slices are converted into scratch
// buffers made once; everything a slice has to say (log lines, settings-store records,
// notifications, the fatal report) is queued on a fixed ring and said by a helper thread,
// which moves store and notification work to the main queue as the engine requires. The
// blocks are swapped without a lock: a replaced block is freed only after the callback that
// may still hold it has returned.
//
// Threads: set-up, start, stop and disposal come from one caller at a time (the main thread
// or the engine's queue); the engine has no lock of its own. Properties read by the I/O
// thread are atomics.

#include "audio/Novocaine/NovocaineDelegate.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/SpscRing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <semaphore.h>

namespace audio {

using platform::audio::OSStatus;

// Interleaved float samples in -1 ... 1: (samples, frame count, channel count).
using NovocaineInputBlock = std::function<void(float* data, std::uint32_t numFrames, std::uint32_t numChannels)>;
// Must write numFrames × numChannels interleaved floats and must not block.
using NovocaineOutputBlock = std::function<void(float* data, std::uint32_t numFrames, std::uint32_t numChannels)>;

class Novocaine : public std::enable_shared_from_this<Novocaine> {
public:
    // The error domain of the engine's error descriptions, and its codes.
    static constexpr std::string_view kErrorDomain = "Novocaine";
    static constexpr long kErrorInputChannelsDiffer = 880101;
    static constexpr long kErrorOutputChannelsDiffer = 880102;
    static constexpr long kError4096PacketRead = 409601;
    static constexpr long kError4096Change = 409602;
    // 4,096 frames of two channels.
    static constexpr std::size_t kScratchSamples = 8192;
    static constexpr std::uint32_t kInputBufferFrames = 4096;
    static constexpr std::uint32_t kMaximumFramesPerDelivery = 1024;
    static constexpr OSStatus kStartTimedOut = 268451843; // 0x10004003

    // The engine, made on first use. resetSharedInstance() drops it so that the next call makes
    // a fresh one; holders of the old one keep it alive until they let go.
    static std::shared_ptr<Novocaine> sharedInstance();
    static void resetSharedInstance();
    ~Novocaine();
    Novocaine(const Novocaine&) = delete;
    Novocaine& operator=(const Novocaine&) = delete;

    // ---- Set-up, in the order of a session -----------------------------------------------
    void setActiveAudioSessionProperties();
    void checkSessionProperties();
    void checkAudioSource();
    // Builds, configures and initialises the unit. False with the reason in `errorDetails`.
    bool allocateAudioUnitsForInput(bool input, bool output, std::string* errorDetails);
    bool createAudioUnitForInput(bool input, bool output, std::string* errorDetails);
    bool setAudioUnitBehaviourForInput(bool input, bool output, std::string* errorDetails);
    bool setStreamFormatForAudioUnitsForInput(bool input, bool output, std::string* errorDetails);
    bool allocateAndAssignBuffersToAudioUnitsForInput(bool input, bool output, std::string* errorDetails);
    bool setCallbacksOnAudioUnitsForInput(bool input, bool output, std::string* errorDetails);

    // ---- Running -----------------------------------------------------------------------------
    void play();
    void pause();
    void stop();
    void stopAudioUnitsAndDeactivateAudioSession();
    void disposeOfAudioUnits();
    void freeBuffers();

    void sessionBeginInterruption();
    void sessionEndInterruption(bool isFilePlayback, bool isPlaybackPaused);

    // ---- Texts ---------------------------------------------------------------------------------
    // Every run-time unit failure: logged, recorded in the crash-recovery store and posted as
    // the fatal interruption. Any thread but the I/O thread.
    static void CheckError(OSStatus error, const char* operation);
    static std::string getErrorText(OSStatus status);
    static std::string formatError(OSStatus status);
    static std::string mFormatID(std::uint32_t formatID);
    static std::string mFormatFlags(std::uint32_t formatFlags);
    static void dumpFloatArray(const float* values, int elements, const std::string& name);
    static std::string describeFormat(const platform::audio::StreamFormat& format);

    // ---- Properties ----------------------------------------------------------------------------
    bool hasAudioUnit() const { return audioUnit_ != nullptr; }
    platform::audio::IOUnit* audioUnit() const { return audioUnit_.get(); }
    const platform::audio::AudioBufferList* inputBuffer() const { return inputBuffer_.get(); }
    bool inputAvailable() const { return inputAvailable_.load(); }
    void setInputAvailable(bool v) { inputAvailable_.store(v); }
    std::int64_t numInputChannels() const { return numInputChannels_.load(); }
    std::int64_t numOutputChannels() const { return numOutputChannels_.load(); }
    double samplingRate() const { return samplingRate_.load(); }
    bool isInterleaved() const { return isInterleaved_.load(); }
    std::uint32_t numBytesPerSample() const { return numBytesPerSample_.load(); }
    platform::audio::StreamFormat inputAudioFormat() const { return inputAudioFormat_; }
    platform::audio::StreamFormat outputAudioFormat() const { return outputAudioFormat_; }
    bool playing() const { return playing_.load(); }
    // Whether the running units were made with an output bus: without one an output block is
    // never asked for samples.
    bool outputBusUsed() const { return outputBusUsed_.load(); }
    bool isStartOfSession() const { return isStartOfSession_.load(); }
    std::string inputRoute() const;
    bool forceOutputToSpeaker() const { return forceOutputToSpeaker_; }
    void setForceOutputToSpeaker(bool v) { forceOutputToSpeaker_ = v; }
    bool isIOS() const { return isIOS_; }
    bool audioActive() const { return audioActive_.load(); }
    bool bAudioSessionHasJustBeenSetActive() const { return bAudioSessionHasJustBeenSetActive_.load(); }

    // Held, not owned: the owner clears it before it goes away.
    NovocaineDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(NovocaineDelegate* d) { delegate_.store(d); }

    // An empty block removes it.
    void setInputBlock(NovocaineInputBlock block);
    bool hasInputBlock() const { return inputBlock_.load() != nullptr; }
    void setOutputBlock(NovocaineOutputBlock block);
    bool hasOutputBlock() const { return outputBlock_.load() != nullptr; }

    // ---- The two callbacks (I/O thread) ---------------------------------------------------
    static OSStatus inputCallback(void* refCon, platform::audio::RenderActionFlags* ioActionFlags,
                                  const platform::audio::TimeStamp* timeStamp, std::uint32_t busNumber,
                                  std::uint32_t numberFrames, platform::audio::AudioBufferList* ioData);
    static OSStatus outputRenderCallback(void* refCon, platform::audio::RenderActionFlags* ioActionFlags,
                                         const platform::audio::TimeStamp* timeStamp, std::uint32_t busNumber,
                                         std::uint32_t numberFrames, platform::audio::AudioBufferList* ioData);

private:
    Novocaine();

    // What a slice reports, queued for the helper thread.
    struct Event {
        enum class Kind : std::uint8_t {
            StaticValuesReset,
            EntryCount,
            Packet4096Read,
            Detail,
            Minus50OtherFrames,
            BlockSizeChange,
            Minus50At1024,
            Minus10863,
            Minus10863Finalise,
            RenderFailure,
            RetireInputBlock,
            RetireOutputBlock,
        };
        Kind kind = Kind::Detail;
        std::int64_t entryCount = 0;
        std::uint32_t frames = 0;
        OSStatus status = 0;
        std::int64_t channels = 0;
        std::uint32_t flags = 0;
        double interval = 0;
        double deltaSampleTime = 0;
        std::uint64_t deltaHostTicks = 0;
        void* retired = nullptr;
    };

    // The input callback's statistics: one set for the process, touched only by the I/O thread.
    struct CallbackStatistics {
        std::int64_t entryCount = 0;
        std::int64_t logDivisor = 1;
        bool reported50At1024 = false;
        bool reported50OtherFrames = false;
        bool reported10863 = false;
        std::int64_t count10863 = 0;
        bool posted10863Finalise = false;
        platform::audio::TimeStamp previous{};
        double previousMediaTime = 0;
    };
    // Constant-initialised: the I/O thread never meets a first-use guard.
    static CallbackStatistics statistics_;

    OSStatus handleInput(platform::audio::RenderActionFlags* flags, const platform::audio::TimeStamp& ts,
                         std::uint32_t bus, std::uint32_t frames) noexcept;
    OSStatus handleRender(std::uint32_t frames, platform::audio::AudioBufferList* ioData) noexcept;
    void report(const Event& e) noexcept;
    void housekeeping();
    void say(const Event& e);
    void waitForCallbacksToLeave(std::uint64_t seen) const;
    void retireInput(NovocaineInputBlock* block);
    void retireOutput(NovocaineOutputBlock* block);
    void resetInputBufferSizes() noexcept;
    bool fail(std::string* errorDetails, OSStatus status, const char* message);
    static void storeTransientState(const std::string& text);

    std::unique_ptr<platform::audio::IOUnit> audioUnit_;
    std::unique_ptr<platform::audio::AudioBufferList> inputBuffer_;
    std::vector<std::vector<std::byte>> inputBufferStorage_;
    std::uint32_t inputBufferCapacity_[platform::audio::kMaxAudioBuffers] = {};
    std::atomic<bool> inputAvailable_{false};
    std::atomic<std::int64_t> numInputChannels_{0};
    std::atomic<std::int64_t> numOutputChannels_{0};
    std::atomic<double> samplingRate_{0};
    std::atomic<bool> isInterleaved_{false};
    std::atomic<std::uint32_t> numBytesPerSample_{4};
    platform::audio::StreamFormat inputAudioFormat_{};
    platform::audio::StreamFormat outputAudioFormat_{};
    // What the input buffers hold: the stream's channel count and layout.
    std::atomic<std::uint32_t> streamInputChannels_{1};
    std::atomic<bool> streamInputNonInterleaved_{false};
    std::atomic<std::uint32_t> streamOutputChannels_{1};
    std::atomic<bool> streamOutputNonInterleaved_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> isStartOfSession_{false};
    mutable std::mutex inputRouteM_;
    std::string inputRoute_;
    bool forceOutputToSpeaker_ = false;
    std::atomic<NovocaineDelegate*> delegate_{nullptr};
    bool isIOS_ = false;
    std::atomic<bool> audioActive_{false};
    std::atomic<bool> bAudioSessionHasJustBeenSetActive_{false};
    // The directions the unit was built for.
    bool inputBusUsed_ = false;
    std::atomic<bool> outputBusUsed_{false};

    float* inData_ = nullptr;
    float* outData_ = nullptr;

    std::atomic<NovocaineInputBlock*> inputBlock_{nullptr};
    std::atomic<NovocaineOutputBlock*> outputBlock_{nullptr};
    // Odd while a callback runs; a replaced block is freed once it has moved on.
    std::atomic<std::uint64_t> ioSequence_{0};

    platform::audio::SpscRing<Event, 256> events_;
    std::atomic<std::uint64_t> droppedEvents_{0};
    sem_t wake_;
    std::atomic<bool> stopHousekeeping_{false};
    std::thread housekeeper_;
};

} // namespace audio
