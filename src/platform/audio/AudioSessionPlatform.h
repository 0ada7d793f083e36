#pragma once
// The process's audio session: what the program wants of the sound hardware (category and
// options, mode, preferred rate, period, channel counts and input port) and what it gets (the
// current route, the actual rate and period, channel counts, input gain, output volume). It
// sits on one AudioDevice; the real sound cards unless another device is installed (the
// launcher's file input, the tests' scripted device).
//
// Events are posted on the default notification centre with the names below, on the thread
// that raised them (the device's, or the caller's for the post...() injectors):
// - interruption: userInfo kAudioSessionInterruptionTypeKey (unsigned long, InterruptionType)
//   and, when it ends, kAudioSessionInterruptionOptionKey (unsigned long, 1 = should resume);
// - route change: kAudioSessionRouteChangeReasonKey (unsigned long, RouteChangeReason) and
//   kAudioSessionRouteChangePreviousRouteKey (AudioRouteDescription) and, when the capture was
//   moved on the sound server and goes on without a restart, kAudioSessionRouteChangeCaptureNoteKey
//   (std::string, what the session now hears);
// - media services lost: kAudioSessionMediaServicesLossKey (unsigned long, MediaServicesLoss);
// - media services reset: no payload.
//
// Threads: any. Calls are serialised by the session; none blocks for long.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/audio/IOUnit.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::audio {

inline constexpr std::string_view kAudioSessionInterruptionNotification = "AudioSessionInterruptionNotification";
inline constexpr std::string_view kAudioSessionInterruptionTypeKey = "AudioSessionInterruptionTypeKey";
inline constexpr std::string_view kAudioSessionInterruptionOptionKey = "AudioSessionInterruptionOptionKey";
inline constexpr std::string_view kAudioSessionRouteChangeNotification = "AudioSessionRouteChangeNotification";
inline constexpr std::string_view kAudioSessionRouteChangeReasonKey = "AudioSessionRouteChangeReasonKey";
inline constexpr std::string_view kAudioSessionRouteChangePreviousRouteKey = "AudioSessionRouteChangePreviousRouteKey";
inline constexpr std::string_view kAudioSessionRouteChangeCaptureNoteKey = "AudioSessionRouteChangeCaptureNoteKey";
// Sound the capture could not get reached the session as silence: how long (double seconds),
// why (a LostSoundCause) and the capture's own words (text).
inline constexpr std::string_view kAudioSessionCaptureSoundMissingNotification =
    "AudioSessionCaptureSoundMissingNotification";
inline constexpr std::string_view kAudioSessionCaptureSoundMissingSecondsKey =
    "AudioSessionCaptureSoundMissingSecondsKey";
inline constexpr std::string_view kAudioSessionCaptureSoundMissingNoteKey = "AudioSessionCaptureSoundMissingNoteKey";
inline constexpr std::string_view kAudioSessionCaptureSoundMissingCauseKey = "AudioSessionCaptureSoundMissingCauseKey";
inline constexpr std::string_view kAudioSessionMediaServicesWereLostNotification =
    "AudioSessionMediaServicesWereLostNotification";
inline constexpr std::string_view kAudioSessionMediaServicesLossKey = "AudioSessionMediaServicesLossKey";
inline constexpr std::string_view kAudioSessionMediaServicesWereResetNotification =
    "AudioSessionMediaServicesWereResetNotification";

class AudioSessionPlatform : private AudioDevice::Listener {
public:
    static AudioSessionPlatform& sharedInstance();

    // Puts the session on `device` and back to its initial state (inactive, no preferences).
    void installDevice(std::shared_ptr<AudioDevice> device);
    // The device in use; the real sound cards when none was installed.
    std::shared_ptr<AudioDevice> device();

    // Category, options and mode.
    std::string category() const;
    std::uint32_t categoryOptions() const;
    bool setCategory(std::string_view category, std::uint32_t options, std::error_code* error = nullptr);
    std::string mode() const;
    std::vector<std::string> availableModes() const;
    bool setMode(std::string_view mode, std::error_code* error = nullptr);

    bool setActive(bool active, std::error_code* error = nullptr);
    bool isActive() const;

    // Ports and route. Bluetooth inputs are available only with the AllowBluetooth option.
    std::vector<AudioPortDescription> availableInputs() const;
    AudioRouteDescription currentRoute() const;
    std::optional<AudioPortDescription> preferredInput() const;
    // nullopt: no preference (the default input).
    bool setPreferredInput(const std::optional<AudioPortDescription>& port, std::error_code* error = nullptr);
    bool setPreferredDataSource(const AudioPortDescription& port, const std::string& dataSourceName,
                                std::error_code* error = nullptr);
    bool setPreferredPolarPattern(const AudioPortDescription& port, const std::string& dataSourceName,
                                  const std::string& pattern, std::error_code* error = nullptr);
    // The selected microphone of the route's first input (output), and all its microphones.
    std::optional<AudioDataSourceDescription> inputDataSource() const;
    std::vector<AudioDataSourceDescription> inputDataSources() const;
    std::optional<AudioDataSourceDescription> outputDataSource() const;
    std::vector<AudioDataSourceDescription> outputDataSources() const;

    bool isInputAvailable() const;
    long inputNumberOfChannels() const;
    long maximumInputNumberOfChannels() const;
    long preferredInputNumberOfChannels() const;
    bool setPreferredInputNumberOfChannels(long channels, std::error_code* error = nullptr);
    long outputNumberOfChannels() const;
    long maximumOutputNumberOfChannels() const;
    long preferredOutputNumberOfChannels() const;
    bool setPreferredOutputNumberOfChannels(long channels, std::error_code* error = nullptr);

    bool isInputGainSettable() const;
    float inputGain() const;
    bool setInputGain(float gain, std::error_code* error = nullptr);
    double inputLatency() const;
    double outputLatency() const;
    float outputVolume() const;

    double sampleRate() const;
    double preferredSampleRate() const; // 0: none asked for
    bool setPreferredSampleRate(double rate, std::error_code* error = nullptr);
    double IOBufferDuration() const;
    double preferredIOBufferDuration() const; // 0: none asked for
    bool setPreferredIOBufferDuration(double seconds, std::error_code* error = nullptr);

    long recordPermission() const;
    // Answers on a global queue.
    void requestRecordPermission(std::function<void(bool granted)> response);
    bool isOtherAudioPlaying() const;
    bool secondaryAudioShouldBeSilencedHint() const;

    // A new I/O unit on the device; nullptr with the reason in `status` when there is none.
    std::unique_ptr<IOUnit> makeIOUnit(OSStatus* status = nullptr);

    // Raise an event as the hardware would (tests, and the devices through their listener).
    void postInterruption(InterruptionType type, bool shouldResume = false);
    void postRouteChange(RouteChangeReason reason);
    // The capture stream moved (or was kept from moving) and goes on as it is; `note` says what
    // the session now hears.
    void postCaptureRouteChange(RouteChangeReason reason, const std::string& note);
    void postMediaServicesLost(MediaServicesLoss loss = MediaServicesLoss::ServerGone);
    void postMediaServicesReset();

    AudioSessionPlatform();
    ~AudioSessionPlatform() override;
    AudioSessionPlatform(const AudioSessionPlatform&) = delete;
    AudioSessionPlatform& operator=(const AudioSessionPlatform&) = delete;

private:
    struct State {
        std::string category{kCategorySoloAmbient};
        std::uint32_t options = 0;
        std::string mode{kModeDefault};
        bool active = false;
        std::optional<std::string> preferredInputUID;
        long preferredInputChannels = 0;
        long preferredOutputChannels = 0;
        double preferredRate = 0;
        double preferredDuration = 0;
    };

    std::shared_ptr<AudioDevice> deviceLocked() const;
    // From the device's ports and the state; `m_` held.
    std::vector<AudioPortDescription> availableInputsLocked(AudioDevice& d) const;
    AudioRouteDescription routeLocked(AudioDevice& d) const;
    long channelsLocked(AudioDevice& d, bool input) const;

    void deviceRouteChanged(RouteChangeReason reason) override;
    void deviceCaptureRouteChanged(RouteChangeReason reason, const std::string& note) override;
    void deviceCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note) override;
    void deviceInterruption(InterruptionType type, bool shouldResume) override;
    void deviceMediaServicesLost(MediaServicesLoss loss) override;
    void deviceMediaServicesReset() override;

    mutable std::recursive_mutex m_;
    mutable std::shared_ptr<AudioDevice> device_;
    State state_;
};

} // namespace platform::audio
