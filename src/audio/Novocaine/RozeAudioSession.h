#pragma once
// The one place that talks to the audio session. Every activity that needs sound (monitoring,
// replay, voice commands, test tones, pretend monitoring) asks it, with one call, for the
// directions, channels, rate and period it wants, the use of Bluetooth and the owner's chosen
// input port, microphone, direction and output port. The call sets the category and the
// preferences, activates the session, restores the owner's route, enforces rate and period,
// remembers the route, has the I/O engine build its units when asked, and logs the set-up. The
// text of the last failure is kept for the screens to show. It also deactivates the session
// with bounded retries, re-activates it after an interruption, notes media-services resets,
// checks whether route or rate have moved since, and keeps a short diagnostic log of the
// session's settings.
//
// Threads: activation runs on its caller's thread and blocks it for at most a few seconds while
// it polls (on the main thread the main queue keeps running meanwhile); deactivation is
// serialised. The flags and texts may be read from any thread.

#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace audio {

class RozeAudioSession {
public:
    // Activation results.
    static constexpr std::int64_t audioSessionStatus_Failed = 0;
    static constexpr std::int64_t audioSessionStatus_OK = 1;
    static constexpr std::int64_t audioSessionStatus_CannotSetPorts = 2;
    // The words of errorMessage() when the required microphone's name fits several.
    static constexpr const char* kSharedNameWords = "could be any of";

    // What an activity asks of the session (the arguments of the activation, by name).
    struct ActivationRequest {
        std::optional<std::string> category; // none: chosen from the two directions
        std::uint64_t categoryOptions = 0;
        std::string audioSessionMode{platform::audio::kModeDefault};
        bool inputEnabled = false;
        std::int64_t inputChannels = 1;
        bool outputEnabled = false;
        std::int64_t outChannels = 1;
        std::int64_t initialTargetSampleRate = 48000;
        std::int64_t requiredSamplesPerCall = 1024;
        bool createAudioUnits = false;
        bool useBluetoothWhenAvailable = false;
        std::optional<std::string> requiredAudioInputPort;
        std::optional<std::string> requiredAudioInputDataSource;
        std::optional<std::string> requiredAudioInputPolarPattern;
        std::optional<std::string> requiredAudioOutputPort;
    };

    // A value of the set-up log: nothing, a text, a number, a port, a microphone, or a list.
    struct SettingNumber {
        double value = 0;
        bool integral = true;
        bool operator==(const SettingNumber& o) const { return value == o.value; }
    };
    using SettingElement = std::variant<std::string, SettingNumber, platform::audio::AudioPortDescription,
                                        platform::audio::AudioDataSourceDescription>;
    using SettingValue = std::variant<std::monostate, std::string, SettingNumber, platform::audio::AudioPortDescription,
                                      platform::audio::AudioDataSourceDescription, std::vector<SettingElement>>;

    static RozeAudioSession& sharedInstance();
    // Replaces the shared instance with a fresh one (tests start each case from a new session).
    static void resetSharedInstance();
    RozeAudioSession();
    ~RozeAudioSession();
    RozeAudioSession(const RozeAudioSession&) = delete;
    RozeAudioSession& operator=(const RozeAudioSession&) = delete;

    // ---- Activation and deactivation -----------------------------------------------------
    std::int64_t setAudioSessionActiveForCategory(const ActivationRequest& request);
    bool setAudioPreferredPropertiesForCategory(const std::optional<std::string>& category,
                                                std::uint64_t categoryOptions, bool inputEnabled, bool outputEnabled);
    bool audioSessionActiveEpilogWithAudioSessionMode(const std::string& mode, bool inputEnabled,
                                                      std::int64_t inputChannels, bool outputEnabled,
                                                      std::int64_t outChannels, std::int64_t initialTargetSampleRate,
                                                      std::int64_t requiredSamplesPerCall);
    bool createAudioUnitsForInputEnabled(bool inputEnabled, bool outputEnabled);
    bool setAudioSessionInactive();
    // Re-activates after an interruption, retrying every 3 s (on the main queue) up to five
    // attempts; `block` gets the outcome.
    void resetAudioSessionActiveWithCompletionBlock(std::function<void(bool)> block);
    void mediaServicesWereReset();
    static std::uint64_t getAudioPlayAndRecordOptions();

    // ---- Route selection and checks ----------------------------------------------------------
    bool
    restoreSavedAudioPathSelectionsWithInputEnabled(bool inputEnabled, bool outputEnabled,
                                                    bool useBluetoothWhenAvailable,
                                                    const std::optional<std::string>& requiredAudioInputPort,
                                                    const std::optional<std::string>& requiredAudioInputDataSource,
                                                    const std::optional<std::string>& requiredAudioInputPolarPattern,
                                                    const std::optional<std::string>& requiredAudioOutputPort);
    void saveAudioSessionPathsAndRate();
    bool isCurrentRouteTheSameAsOriginallySelected();
    // nullopt: nothing moved.
    std::optional<std::string> checkAudioSessionCurrentRouteIsTheSame();
    // `message` receives the change this call found (microphone or speaker), or the reason of
    // a failure; nullopt when there is neither.
    bool isExistingSamplingRateTheSame(std::optional<std::string>* message);
    std::string currentRouteLogString();
    void setCurrentRouteLogString(const std::string& text);
    // The route text of a port: its name, or "name.microphone" when a microphone is selected.
    static std::string routeText(const platform::audio::AudioPortDescription& port);

    // ---- Set-up log ----------------------------------------------------------------------------
    void logAudioSessionSetup();
    void logAudioSessionSetupImplementation(bool initial);
    void saveAndLogAudioSessionSettingKey(const std::string& key, const SettingValue& value,
                                          const std::string& abbreviation);
    static std::optional<std::string> getKeyValueString(const SettingValue& value);
    void addInitialValueLogEntry(const std::string& key, const std::string& stringValue);
    void addChangedLogEntry(const std::string& key, const std::string& previousStringValue,
                            const std::string& newStringValue);
    void addAbbreviatedLogEntry(const std::string& abbreviation, const std::string& stringValue);
    std::optional<std::string> audioSessionSettingsLogEntry() const;
    std::optional<std::string> audioSessionSettingsLogEntrySummary() const;
    // The pictures written so far share one flag for the process; tests clear it.
    static void resetFirstPictureFlag();

    // ---- State ---------------------------------------------------------------------------------
    platform::audio::AudioSessionPlatform& audioSession() const { return session_; }
    bool isActive() const { return isActive_.load(); }
    // Whether the session is active with the directions asked for: one made active for a
    // replay (or left so after it) has no microphone, and a monitoring session started on it
    // would find no capture device.
    bool isActiveFor(bool inputEnabled, bool outputEnabled) const;
    void setIsActive(bool v) { isActive_.store(v); }
    std::optional<std::string> errorMessage() const;
    void setErrorMessage(const std::optional<std::string>& message);
    bool isClosePending() const { return isClosePending_.load(); }
    bool didCloseFail() const { return didCloseFail_.load(); }
    std::optional<std::string> closeErrorMessage() const;
    std::optional<std::string> currentAudioSessionCategory() const;
    std::optional<platform::audio::AudioPortDescription> currentAudioSessionPrimaryPort() const;
    bool allowAnyInputDataSource() const { return allowAnyInputDataSource_; }
    bool isBluetoothAvailable() const { return isBluetoothAvailable_.load(); }
    bool wasBluetoothSelected() const { return wasBluetoothSelected_.load(); }
    bool haveAudioServicesBeenReset() const { return haveAudioServicesBeenReset_.load(); }
    std::int64_t activeSettingAttempt() const { return activeSettingAttempt_.load(); }
    std::int64_t inactiveSettingAttempt() const { return inactiveSettingAttempt_.load(); }

    std::optional<std::string> lastSelectedCategory() const;
    std::optional<std::string> lastSelectedInputPortName() const;
    std::optional<std::string> lastSelectedOutputPortName() const;
    double lastSelectedSamplingRate() const;
    std::int64_t lastSelectedInputNumberOfChannels() const;
    double lastSelectedIOBufferDuration() const;
    bool lastSelectedIsInputAvailable() const;
    std::int64_t lastSelectedOutputNumberOfChannels() const;

private:
    // Runs the current run loop (the main queue on the main thread) or sleeps, for `seconds`
    // on the platform clock.
    static void waitBriefly(double seconds);
    std::int64_t failureEnding(std::int64_t result, bool logFirstLine);
    bool deactivationEnding();
    void postCategoryChange();
    void attemptReactivation(std::shared_ptr<std::function<void(bool)>> block);

    // The steps of restoring the owner's route: each sets the error message when it fails.
    bool hasDevicesForDirections(bool inputEnabled, bool outputEnabled);
    // `selected`: a wireless input now leads the route.
    bool selectBluetoothInputs(bool& selected);
    bool selectRequiredInput(const std::string& required,
                             const std::optional<std::string>& requiredAudioInputDataSource,
                             const std::optional<std::string>& requiredAudioInputPolarPattern);
    // The route's copy of the required input, made preferred when it is not in the route;
    // `matched` receives the available input it was found as.
    std::optional<platform::audio::AudioPortDescription>
    routeRequiredInput(const std::string& required, platform::audio::AudioPortDescription& matched);
    // `checkPattern`: the port has microphones, whose direction is to be restored next.
    bool selectRequiredMicrophone(const std::string& required, const platform::audio::AudioPortDescription& port,
                                  const platform::audio::AudioPortDescription& matched,
                                  const std::optional<std::string>& requiredAudioInputDataSource, bool& checkPattern);
    bool selectRequiredDirection(const std::string& portName, const platform::audio::AudioPortDescription& matched,
                                 const std::optional<std::string>& requiredAudioInputPolarPattern);
    bool isRequiredOutputAvailable(const std::string& requiredAudioOutputPort);

    // The steps of bringing back the session the last activation produced.
    struct SelectedSetup;
    void logSetupComparedWith(const SelectedSetup& last);
    void activateWhenInputHasNoChannels();
    std::optional<std::string> routeChangeSince(const SelectedSetup& last);
    bool restoreSampleRate(double lastRate);
    bool restoreIOBufferDuration(double lastDuration);
    void restoreInputChannels(std::int64_t lastInChannels);
    void restoreOutputChannels(std::int64_t lastOutChannels);

    platform::audio::AudioSessionPlatform& session_;
    platform::ObserverToken mediaServicesObserver_;

    std::atomic<bool> isActive_{false};
    std::atomic<bool> isClosePending_{false};
    std::atomic<bool> didCloseFail_{false};
    std::atomic<bool> isBluetoothAvailable_{false};
    std::atomic<bool> wasBluetoothSelected_{false};
    std::atomic<bool> haveAudioServicesBeenReset_{false};
    std::atomic<std::int64_t> activeSettingAttempt_{0};
    std::atomic<std::int64_t> inactiveSettingAttempt_{0};
    bool allowAnyInputDataSource_ = false;

    // Texts and records; each access holds fieldsM_ briefly.
    mutable std::mutex fieldsM_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> closeErrorMessage_;
    std::optional<std::string> currentAudioSessionCategory_;
    std::optional<platform::audio::AudioPortDescription> currentAudioSessionPrimaryPort_;
    std::optional<std::string> lastSelectedCategory_;
    std::optional<std::string> lastSelectedInputPortName_;
    std::optional<std::string> lastSelectedOutputPortName_;
    double lastSelectedSamplingRate_ = 0;
    std::int64_t lastSelectedInputNumberOfChannels_ = 0;
    double lastSelectedIOBufferDuration_ = 0;
    bool lastSelectedIsInputAvailable_ = false;
    std::int64_t lastSelectedOutputNumberOfChannels_ = 0;
    bool isCurrentRouteTheSameAsOriginallySelected_ = false;
    std::string currentRouteLogString_;

    std::recursive_mutex deactivationM_;

    // The set-up log (logM_).
    mutable std::recursive_mutex logM_;
    std::map<std::string, SettingValue> audioSessionSettingsDic_;
    std::optional<std::string> audioSessionSettingsLogEntry_;
    std::optional<std::string> audioSessionSettingsLogEntrySummary_;
};

} // namespace audio
