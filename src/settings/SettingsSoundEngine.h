#pragma once
// What the settings screen's sound actions ask of the audio: the audio session for recording
// and for pretend monitoring, and the session model's voice-command, tone and pretend-monitoring
// operations. The program's is the shared session model and audio session
// (SettingsSoundEngine::shared()); tests give a scripted one. Main thread.

#include "audio/VoiceRecordingAccount.h"
#include "frame/AdxCallOutcome.h"

#include <cstdint>
#include <memory>
#include <string>

namespace session {
class AudioModelDelegate;
}

namespace settings {

class SettingsSoundEngine {
public:
    // Activation results, as the audio session numbers them: 1 active, 2 active but the ports
    // could not be set, anything else not active.
    static constexpr std::int64_t kActive = 1;
    static constexpr std::int64_t kActiveWithoutPorts = 2;

    virtual ~SettingsSoundEngine() = default;

    // The screen hears completions and level reports while it is shown.
    virtual void setDelegate(session::AudioModelDelegate* delegate) = 0;
    // Clears the delegate only while it is still `delegate` (the opener may have taken it back).
    virtual void clearDelegate(session::AudioModelDelegate* delegate) = 0;

    // Record category, one input channel, no output, 48 kHz, 1,024 frames, the owner's chosen
    // microphone (or the default one).
    virtual std::int64_t activateForRecording() = 0;
    // As monitoring: input and output, one channel each, Bluetooth allowed.
    virtual std::int64_t activateForMonitoring() = 0;
    virtual bool setAudioSessionInactive() = 0;
    virtual std::string sessionErrorMessage() const = 0;

    virtual bool recordVoiceCommandToPath(const std::string& path, double sampleRate) = 0;
    virtual void ceaseRecordingVoiceCommand() = 0;
    // What the recording under way (or the last one) kept and lost: the screen says a loss
    // before the command is kept. An engine that counts nothing has lost nothing.
    virtual audio::VoiceRecordingAccount voiceRecordingAccount() const { return {}; }
    virtual bool pretendMonitoring() = 0;
    virtual void endPretendMonitoring() = 0;
    virtual frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) = 0;
    virtual bool playbackVoiceCommandWithLevelling(double level) = 0;
    virtual bool playFrequency(double hertz, double seconds, double volume, bool squareWave) = 0;
    // The engine's primary state (3 playing, 5 a tone ...).
    virtual std::int64_t primaryState() const = 0;
    // Free bytes where the commands are recorded.
    virtual unsigned long long freeBytesForRecordings() const = 0;

    static std::shared_ptr<SettingsSoundEngine> shared();
};

} // namespace settings
