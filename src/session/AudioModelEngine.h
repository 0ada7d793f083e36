#pragma once

#include "audio/VoiceRecordingAccount.h"
#include "frame/AdxCallOutcome.h"
#include "platform/Clock.h"
#include "platform/FolderHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace audio {
class AudioFileWriter;
}

namespace session {

// The audio engine as the session model uses it (AudioModel::Engine). The program's engine is
// RozeManager (see AudioModel::makeRozeEngine); tests give the model a scripted one. Every call
// may come from any thread the model runs on.
class AudioModelEngine {
public:
    virtual ~AudioModelEngine() = default;
    virtual std::int64_t primaryState() const = 0;   // 1 idle, 2 monitoring, 3 replaying, 4 aborting ...
    virtual std::int64_t secondaryState() const = 0; // 1 idle ... 5 audio interrupted ...
    virtual double durationOfRecordingFile() const = 0;
    virtual double durationOfPlaybackFile() const = 0;
    virtual double playbackCurrentTime() const = 0;
    virtual double timeLostToInteruptionsWhileMonitoring() const = 0;
    virtual double monitoringSampleRate() const = 0;
    virtual double audioSensitivityFactor() const = 0;
    virtual void setAudioSensitivityFactor(double factor) = 0;
    virtual void setIsAutoAudioSensitivityOn(bool on) = 0;
    virtual void setDurationOfMagMeanOfFrequencyBinsForInterval(float seconds) = 0;
    virtual std::uint32_t playbackSpeed() const = 0;
    virtual void setPlaybackSpeed(std::uint32_t speed) = 0;
    virtual bool isRecordedCommandPlaying() const = 0;
    virtual void setIsRecordedCommandPlaying(bool playing) = 0;
    virtual void setIsBackground(bool background) = 0;
    // Monitoring with recording (main thread).
    virtual bool startMonitoringAudioWithRecording(const std::string& path, double recordAtSampleRate) = 0;
    // As above, the recording made as `name` in `folder`, a folder held open (no link is
    // followed; a folder moved during the session keeps it). An engine that makes no file
    // of its own may leave it to the path.
    virtual bool startMonitoringAudioWithRecordingIn(const platform::FolderHandle& folder, const std::string& name,
                                                     double recordAtSampleRate) {
        return startMonitoringAudioWithRecording(folder.pathOf(name), recordAtSampleRate);
    }
    virtual void ceaseMonitoringAudio() = 0;
    virtual void abandonRecording() = 0;
    virtual void resetNovocaine() = 0;
    // File playback, tones and voice commands (main thread).
    virtual frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) = 0;
    virtual bool playbackAudioFileWithStartingDateStamp(const platform::Date& start) = 0;
    virtual void setIsAnalyseAudioPlaybackRequired(bool required) = 0;
    virtual void seekAudioPosition(double seconds) = 0;
    virtual void pausePlayback() = 0;
    virtual void resumePlayback() = 0;
    virtual void ceasePlayback() = 0;
    virtual bool playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm) = 0;
    // False when the command could not be started (no completion will follow).
    virtual bool playbackVoiceCommandWithLevelling(float levelAdjustment) = 0;
    // Recording a voice command and pretend monitoring (main thread); false when refused
    // (the engine is busy, or the audio could not be started). An engine without them
    // refuses.
    virtual bool recordVoiceCommandToPath(const std::string& path, double recordAtSampleRate) { return false; }
    virtual void ceaseRecordingVoiceCommand() {}
    // What the voice-command recording under way (or the last one) kept and lost.
    virtual audio::VoiceRecordingAccount voiceRecordingAccount() const { return {}; }
    virtual bool pretendMonitoring() { return false; }
    virtual void endPretendMonitoring() {}
    // Captured blocks handed to the engine and not yet written and analysed.
    virtual std::int64_t backgroundThreadQueueCount() const { return 0; }
    // Captured slices dropped because the engine fell too far behind (since it was made),
    // and the frames of one slice.
    virtual std::uint64_t liveBlocksDroppedForRoom() const { return 0; }
    virtual std::uint32_t liveBlockFrames() const { return 1024; }
    // Frames of whole blocks the input gave to monitoring since the engine was made, kept or
    // dropped (what the session heard), and the blocks recorded but not analysed.
    virtual std::uint64_t liveFramesDelivered() const { return 0; }
    virtual std::uint64_t liveBlocksNotAnalysed() const { return 0; }
    // Tests only: each analysis of a live block takes `seconds` more (a slow machine).
    virtual void setAnalysisDelayForTesting(double seconds) {}
    // Asks whether the microphone may be used; the answer comes back through the model's
    // recordingPermissionChanged (an engine without the question never answers).
    virtual void requestRecordingPermission() {}
    // The writer of the session's recording while monitoring runs (tests hold up its disk).
    virtual std::shared_ptr<audio::AudioFileWriter> recordingWriter() const { return nullptr; }
    // Why the last recording could not be finished and made durable (nullopt when it was).
    virtual std::optional<std::string> recordingNotMadeDurable() const { return std::nullopt; }
};

} // namespace session
