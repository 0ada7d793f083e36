#pragma once
// The settings screen over the real engine on a scripted sound card: the recording of a voice
// command goes through the I/O engine, the courier and the file writer as in the program.

#include "SettingsTestSupport.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/audio/ScriptedAudioDevice.h"

#include <functional>
#include <memory>

namespace settingstest {

namespace pa = platform::audio;

// The screen's sound engine over a real engine facade: the recording goes through the I/O
// engine, the courier and the file writer as in the program.
class EngineOnAScriptedCard : public settings::SettingsSoundEngine {
public:
    explicit EngineOnAScriptedCard(audio::RozeManager& manager) : manager_(manager) {}
    void setDelegate(session::AudioModelDelegate*) override {}
    void clearDelegate(session::AudioModelDelegate*) override {}
    std::int64_t activateForRecording() override {
        audio::RozeAudioSession::ActivationRequest r;
        r.category = std::string(pa::kCategoryRecord);
        r.inputEnabled = true;
        r.outputEnabled = false;
        r.initialTargetSampleRate = 48000;
        r.createAudioUnits = true;
        return audio::RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r);
    }
    std::int64_t activateForMonitoring() override { return 0; }
    bool setAudioSessionInactive() override {
        return audio::RozeAudioSession::sharedInstance().setAudioSessionInactive();
    }
    std::string sessionErrorMessage() const override {
        return audio::RozeAudioSession::sharedInstance().errorMessage().value_or("");
    }
    bool recordVoiceCommandToPath(const std::string& path, double rate) override {
        return manager_.recordVoiceCommandToPath(path, rate);
    }
    void ceaseRecordingVoiceCommand() override { manager_.ceaseRecordingVoiceCommand(); }
    audio::VoiceRecordingAccount voiceRecordingAccount() const override { return manager_.voiceRecordingAccount(); }
    bool pretendMonitoring() override { return false; }
    void endPretendMonitoring() override {}
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string&) override { return {}; }
    bool playbackVoiceCommandWithLevelling(double) override { return false; }
    bool playFrequency(double, double, double, bool) override { return false; }
    std::int64_t primaryState() const override { return manager_.primaryState(); }
    unsigned long long freeBytesForRecordings() const override { return ~0ull; }

private:
    audio::RozeManager& manager_;
};

class SettingsVoiceLoss : public SettingsScreenTest {
protected:
    void SetUp() override {
        SettingsScreenTest::SetUp();
        platform::Clock::setSpeed(20);
        scripted = pa::ScriptedAudioDevice::make();
        pa::AudioSessionPlatform::sharedInstance().installDevice(scripted);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        manager = std::make_unique<audio::RozeManager>();
        soundEngine = std::make_shared<EngineOnAScriptedCard>(*manager);
    }
    void TearDown() override {
        if (heldWriter)
            heldWriter->holdEncoderForTesting(false);
        heldWriter.reset();
        SettingsScreenTest::TearDown();
        soundEngine.reset();
        manager.reset();
        audio::Novocaine::resetSharedInstance();
        platform::dispatch::drainMain();
        platform::Clock::reset();
    }
    // Runs the main queue until `done` (bounded by the platform clock: twenty real seconds).
    static bool until(const std::function<bool()>& done) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                settle();
                return done();
            },
            400.0);
    }

    std::shared_ptr<pa::ScriptedAudioDevice> scripted;
    std::unique_ptr<audio::RozeManager> manager;
    std::shared_ptr<audio::AudioFileWriter> heldWriter; // released at the end, whatever happens
};

} // namespace settingstest
