#pragma once
// A sound card whose every answer a test chooses: its ports (with microphones and directions),
// the rates it can run at, its period, refusals of any session operation, the status each
// captured slice renders with, and interruptions, route changes and server losses on cue.
// Slices are delivered on the calling thread, one device period per call, so a test sees the
// engine's callbacks in a known order without waiting on real time.
//
// By default it has one built-in microphone (one channel, no data sources) and a speaker (two
// channels), runs at 48,000 Hz, takes whatever period is asked for, and accepts everything.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/IOUnit.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::audio {

class ScriptedAudioDevice : public AudioDevice, public std::enable_shared_from_this<ScriptedAudioDevice> {
public:
    enum class Operation {
        SetCategory,
        SetMode,
        Activate,
        Deactivate,
        SelectInput,
        SelectDataSource,
        SelectPolarPattern,
        SetInputChannels,
        SetOutputChannels,
        SetPreferredSampleRate,
        SetPreferredBufferFrames,
        SetInputGain,
        UnitInitialize,
        UnitStart,
    };

    // One step of a script.
    struct Step {
        enum class Kind { Slice, Interruption, RouteChange, MediaServicesLost, MediaServicesReset };
        Kind kind = Kind::Slice;
        std::uint32_t frames = 1024;    // Slice
        OSStatus renderStatus = kNoErr; // Slice
        InterruptionType interruption = InterruptionType::Began;
        bool shouldResume = false;
        RouteChangeReason reason = RouteChangeReason::Unknown;

        static Step slice(std::uint32_t frames, OSStatus status = kNoErr) { return {Kind::Slice, frames, status}; }
        static Step interruptionBegan() { return {Kind::Interruption, 0, 0, InterruptionType::Began}; }
        static Step interruptionEnded(bool resume) {
            return {Kind::Interruption, 0, 0, InterruptionType::Ended, resume};
        }
        static Step routeChange(RouteChangeReason r) {
            Step s{Kind::RouteChange};
            s.reason = r;
            return s;
        }
    };

    static constexpr std::uint32_t kMaximumSliceFrames = 16384;

    static std::shared_ptr<ScriptedAudioDevice> make() { return std::make_shared<ScriptedAudioDevice>(); }
    ScriptedAudioDevice();
    ~ScriptedAudioDevice() override;

    // The hardware.
    void setInputPorts(std::vector<AudioPortDescription> ports);
    void setOutputPorts(std::vector<AudioPortDescription> ports);
    static AudioPortDescription builtInMicrophone();
    static AudioPortDescription speaker();
    // Rates the hardware runs at (empty: any). A preferred rate it cannot run at is accepted
    // and leaves the rate where it was.
    void setSupportedSampleRates(std::vector<double> rates);
    // The hardware moves to `rate` by itself (as after a route change).
    void setSampleRate(double rate);
    // A fixed period, or (nullopt) the period asked for.
    void setFixedBufferFrames(std::optional<std::uint32_t> frames);
    // Whether chosen microphones and directions become the selected ones (they are accepted
    // either way).
    void setSelectionsTakeEffect(bool take);
    void setInputGainSettable(bool settable);
    void setOutputVolume(float volume);
    void setRecordPermission(long permission);
    // What whyCaptureCannotStart() answers (none: the default's answer, from the ports).
    void setCaptureStartProblem(std::optional<CaptureStartProblem> problem);

    // Refuses the next `times` calls of `op` with `status` (times < 0: every call from now on).
    void failOperation(Operation op, OSStatus status, int times = 1);
    void clearFailures();
    int callCount(Operation op) const;
    // Called on the calling thread after each category, mode, activation and deactivation call,
    // with whether it was refused (a test raises an event at a precise moment with it).
    void setOperationObserver(std::function<void(Operation, bool refused)> observer);
    bool isActiveOnDevice() const;
    float lastInputGainSet() const;

    // Events, raised on the calling thread.
    void raiseInterruption(InterruptionType type, bool shouldResume = false);
    void raiseRouteChange(RouteChangeReason reason);
    // The capture moved to another microphone (or back) and went on, as on a sound server.
    void raiseCaptureRouteChange(RouteChangeReason reason, const std::string& note);
    // The capture placed `seconds` of silence for sound it could not get, as a sound server's
    // suspended microphone makes it do; the silence itself is the slices the test delivers.
    void raiseCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note);
    void raiseMediaServicesLost(MediaServicesLoss loss = MediaServicesLoss::ServerGone);
    void raiseMediaServicesReset();

    // One device period through the running unit, on the calling thread. The unit's render
    // answers `renderStatus` during it (0: the samples). The samples continue a ramp (see
    // sampleValue). Playback of the period is kept (lastOutput). False when no unit runs or
    // the slice is larger than kMaximumSliceFrames.
    bool deliverSlice(std::uint32_t frames, OSStatus renderStatus = kNoErr);
    void run(const std::vector<Step>& script);
    // The sample the device captures as frame `frame` (counted over the device's life) on `channel`.
    static float sampleValue(std::uint64_t frame, int channel);
    std::uint64_t framesDelivered() const;
    std::vector<float> lastOutput() const;
    bool hasRunningUnit() const;

    // AudioDevice
    std::string description() const override;
    std::vector<AudioPortDescription> inputPorts() override;
    std::vector<AudioPortDescription> outputPorts() override;
    std::error_code setCategory(std::string_view category, std::uint32_t options) override;
    std::error_code setMode(std::string_view mode) override;
    std::error_code setActive(bool active) override;
    std::error_code selectInput(const std::string& portUID) override;
    std::error_code selectDataSource(const std::string& portUID, const std::string& dataSourceName) override;
    std::error_code selectPolarPattern(const std::string& portUID, const std::string& dataSourceName,
                                       const std::string& pattern) override;
    std::error_code setInputChannels(int channels) override;
    std::error_code setOutputChannels(int channels) override;
    double sampleRate() const override;
    std::error_code setPreferredSampleRate(double rate) override;
    std::uint32_t bufferFrames() const override;
    std::error_code setPreferredBufferFrames(double frames) override;
    bool isInputGainSettable() const override;
    float inputGain() const override;
    std::error_code setInputGain(float gain) override;
    float outputVolume() const override;
    double inputLatency() const override { return 0.002; }
    double outputLatency() const override { return 0.004; }
    long recordPermission() const override;
    std::unique_ptr<IOUnit> makeIOUnit(AudioSessionPlatform& session) override;
    std::optional<CaptureStartProblem> whyCaptureCannotStart() override;

private:
    class Unit;
    friend class Unit;

    // Counts the call and answers the injected failure, if any (m_ held).
    std::error_code consume(Operation op);
    // Tells the observer, outside the lock.
    std::error_code observed(Operation op, std::error_code answer);
    void setRunningUnit(Unit* unit);

    mutable std::mutex m_;
    std::vector<AudioPortDescription> inputs_;
    std::vector<AudioPortDescription> outputs_;
    std::vector<double> supportedRates_;
    double rate_ = 48000.0;
    std::optional<std::uint32_t> fixedFrames_;
    std::uint32_t frames_ = 1024;
    bool selectionsTakeEffect_ = true;
    bool gainSettable_ = true;
    float gain_ = 1.0f;
    float volume_ = 0.8f;
    long permission_ = kRecordPermissionGranted;
    std::optional<CaptureStartProblem> startProblem_;
    bool active_ = false;
    struct Failure {
        OSStatus status;
        int times;
    };
    std::map<Operation, Failure> failures_;
    std::map<Operation, int> calls_;
    std::function<void(Operation, bool)> observer_;

    // Slices run under cycleM_, so a unit stopping on another thread waits for one under way.
    mutable std::recursive_mutex cycleM_;
    Unit* running_ = nullptr;
    std::uint64_t delivered_ = 0;
    std::vector<float> inBuffer_;
    std::vector<float> outBuffer_;
    std::vector<float> lastOutput_;
};

} // namespace platform::audio
