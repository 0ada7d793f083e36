/*
 * Passes the settings screen's sound work on to the application's shared audio objects, so that
 * the screen depends on one small interface. Opening and closing the audio session goes to
 * RozeAudioSession; recording, playback, tones and the delegate go to AudioModel. The adapter
 * keeps no state of its own: each call looks the shared instance up again and hands its result
 * back. What it adds itself is the two activation requests, the check before a delegate is cleared
 * and the fallbacks for absent values.
 */
#include "settings/SettingsSoundEngine.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AppDelegateHub.h"
#include "platform/Device.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionTypes.h"
#include "session/AudioModel.h"


namespace settings {

namespace {

class ModelSoundEngine final : public SettingsSoundEngine {
public:
    void setDelegate(session::AudioModelDelegate* delegate) override {
        session::AudioModel::sharedInstance().setDelegate(delegate);
    }
    void clearDelegate(session::AudioModelDelegate* delegate) override {
        // Clears the delegate only while it is still the caller's. If screen B has set itself
        // after screen A, a late clear from A changes nothing and B keeps its callbacks.
        auto& model = session::AudioModel::sharedInstance();
        if (model.delegate() == delegate)
            model.setDelegate(nullptr);
    }

    // Asks for a mono, input-only session: the record category with output disabled. At 48000 Hz,
    // 1024 samples per call come to about 21 ms of sound.
    std::int64_t activateForRecording() override {
        audio::RozeAudioSession::ActivationRequest r;
        r.category = std::string(platform::audio::kCategoryRecord);
        r.categoryOptions = 0;
        r.audioSessionMode = std::string(platform::audio::kModeDefault);
        r.inputEnabled = true;
        r.inputChannels = 1;
        r.outputEnabled = false;
        r.outChannels = 1;
        r.initialTargetSampleRate = 48000;
        r.requiredSamplesPerCall = 1024;
        r.createAudioUnits = true;
        // The port below is read from the defaults at every activation, so a changed choice counts
        // from the next call, not for a session already active.
        r.useBluetoothWhenAvailable = false;
        // The microphone the owner chose for monitoring, else the machine's default one.
        r.requiredAudioInputPort = platform::UserDefaults::standard().optionalStringForKey("PreferredAudioInputPort");
        return audio::RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r);
    }

    // Unlike the recording request, this one enables input and output together and names no
    // category. Bluetooth is asked for twice, by the category option and by the flag; keep the two
    // in step.
    std::int64_t activateForMonitoring() override {
        audio::RozeAudioSession::ActivationRequest r;
        r.category = std::nullopt;
        r.categoryOptions = platform::audio::kCategoryOptionAllowBluetooth;
        r.audioSessionMode = std::string(platform::audio::kModeDefault);
        r.inputEnabled = true;
        r.inputChannels = 1;
        r.outputEnabled = true;
        r.outChannels = 1;
        r.initialTargetSampleRate = 48000;
        r.requiredSamplesPerCall = 1024;
        r.createAudioUnits = true;
        r.useBluetoothWhenAvailable = true;
        return audio::RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r);
    }

    bool setAudioSessionInactive() override { return audio::RozeAudioSession::sharedInstance().setAudioSessionInactive(); }
    std::string sessionErrorMessage() const override {
        // A session without an error message gives an empty string, so callers need not handle an
        // absent value.
        return audio::RozeAudioSession::sharedInstance().errorMessage().value_or("");
    }

    bool recordVoiceCommandToPath(const std::string& path, double rate) override {
        return session::AudioModel::sharedInstance().recordVoiceCommandToPath(path, rate);
    }
    void ceaseRecordingVoiceCommand() override { session::AudioModel::sharedInstance().ceaseRecordingVoiceCommand(); }
    audio::VoiceRecordingAccount voiceRecordingAccount() const override {
        return session::AudioModel::sharedInstance().voiceRecordingAccount();
    }
    bool pretendMonitoring() override { return session::AudioModel::sharedInstance().pretendMonitoring(); }
    void endPretendMonitoring() override { session::AudioModel::sharedInstance().endPretendMonitoring(); }
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) override {
        return session::AudioModel::sharedInstance().setAudioFilePathToPlayback(path);
    }
    bool playbackVoiceCommandWithLevelling(double level) override {
        return session::AudioModel::sharedInstance().playbackVoiceCommandWithLevelling(level);
    }
    bool playFrequency(double hertz, double seconds, double volume, bool squareWave) override {
        return session::AudioModel::sharedInstance().playFrequency(hertz, seconds, volume, squareWave);
    }
    std::int64_t primaryState() const override { return session::AudioModel::sharedInstance().rozePrimaryState(); }
    unsigned long long freeBytesForRecordings() const override {
        auto* hub = frame::AppDelegateHub::shared();
        // The disk the command is written to, through its folder as the data folder reaches it.
        const auto free = hub ? platform::Device::freeBytes(hub->appDirRecordedCommands()) : std::nullopt;
        // Without a hub, or when the free space cannot be read, the answer is the largest unsigned
        // value, which passes any minimum-space test; 0 would look like a full disk.
        return free ? *free : ~0ull; // unknown: no reason to stop
    }
};

} // namespace

std::shared_ptr<SettingsSoundEngine> SettingsSoundEngine::shared() {
    // Built on the first call, and only once even if threads race; every caller shares this one
    // engine.
    static const std::shared_ptr<SettingsSoundEngine> engine = std::make_shared<ModelSoundEngine>();
    return engine;
}

} // namespace settings
