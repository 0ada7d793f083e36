#pragma once
// The engine's fields that any thread reads and writes, each an atomic with its accessors: the
// delegate, what the analysis reads (sensitivity, accumulation window, the one-shot marks of an
// interruption or a restart, the queue counts) and the flags the screens read. A base of
// RozeManager (roze::EngineFields), so its members are RozeManager's own:
// manager.setDelegate(...), manager.isBackground().

#include <atomic>
#include <cstdint>

namespace audio {
class RozeManagerDelegate;
} // namespace audio

namespace audio::roze {

class EngineFields {
public:
    EngineFields() = default;
    EngineFields(const EngineFields&) = delete;
    EngineFields& operator=(const EngineFields&) = delete;

    // The delegate is not owned; it outlives the engine (the session model owns the engine).
    void setDelegate(RozeManagerDelegate* delegate) { delegate_.store(delegate); }
    RozeManagerDelegate* delegate() const { return delegate_.load(); }

    // Sensitivity applied to the magnitudes for levels and statistics (1.0 after creation).
    double audioSensitivityFactor() const { return audioSensitivityFactor_.load(); }
    void setAudioSensitivityFactor(double factor) { audioSensitivityFactor_.store(factor); }
    bool isAutoAudioSensitivityOn() const { return isAutoAudioSensitivityOn_.load(); }
    void setIsAutoAudioSensitivityOn(bool on) { isAutoAudioSensitivityOn_.store(on); }
    // Accumulation window of the per-bin interval mean, seconds (the session sets 0.064).
    float durationOfMagMeanOfFrequencyBinsForInterval() const { return durationOfMagMeanOfFrequencyBinsForInterval_.load(); }
    void setDurationOfMagMeanOfFrequencyBinsForInterval(float seconds) {
        durationOfMagMeanOfFrequencyBinsForInterval_.store(seconds);
    }

    // One-shot flags set by the interruption and block-size restart handling (any thread);
    // the analysis takes them (atomically reading and clearing) and marks the next delivered
    // packet with hill state 7.
    bool bHasBeenAnAudioInterruption() const { return bHasBeenAnAudioInterruption_.load(); }
    void setBHasBeenAnAudioInterruption(bool v) { bHasBeenAnAudioInterruption_.store(v); }
    bool bHasBeenAnAudioRestartFor4096PktChange() const { return bHasBeenAnAudioRestartFor4096PktChange_.load(); }
    void setBHasBeenAnAudioRestartFor4096PktChange(bool v) { bHasBeenAnAudioRestartFor4096PktChange_.store(v); }

    // Blocks queued on the engine queue and not yet finished: raised by the thread that
    // queues a block, lowered on the queue when the block is done.
    std::int64_t backgroundThreadQueueCount() const { return backgroundThreadQueueCount_.load(); }
    void setBackgroundThreadQueueCount(std::int64_t n) { backgroundThreadQueueCount_.store(n); }
    // Adds `delta` and returns the new count.
    std::int64_t adjustBackgroundThreadQueueCount(std::int64_t delta) { return backgroundThreadQueueCount_.fetch_add(delta) + delta; }
    // Analyses running at this moment (only feeds a diagnostic line).
    std::int64_t backgroundConcurrentProcessingCount() const { return backgroundConcurrentProcessingCount_.load(); }

    // Whether the microphone may be used (RozeManager::requestRecordingPermission).
    bool recordingPermissionGranted() const { return recordingPermissionGranted_.load(); }
    // Seconds of the last recording finished.
    double durationOfLastRecordingFile() const { return durationOfLastRecordingFile_.load(); }

    bool isBackground() const { return isBackground_.load(); }
    void setIsBackground(bool v) { isBackground_.store(v); }
    bool isBluetoothInUse() const { return isBluetoothInUse_.load(); }
    // Stored for the screens; the engine does not consult it.
    bool isBluetoothPreferred() const { return isBluetoothPreferred_.load(); }
    void setIsBluetoothPreferred(bool v) { isBluetoothPreferred_.store(v); }
    bool isRecordedCommandPlaying() const { return isRecordedCommandPlaying_.load(); }
    void setIsRecordedCommandPlaying(bool v) { isRecordedCommandPlaying_.store(v); }
    bool isFrequencyCurrentlyPlaying() const { return isFrequencyCurrentlyPlaying_.load(); }
    void setIsFrequencyCurrentlyPlaying(bool v) { isFrequencyCurrentlyPlaying_.store(v); }
    bool bPretendMonitoring() const { return bPretendMonitoring_.load(); }
    void setBPretendMonitoring(bool v) { bPretendMonitoring_.store(v); }
    double monitoringSampleRate() const { return monitoringSampleRate_.load(); }

protected:
    std::atomic<RozeManagerDelegate*> delegate_{nullptr};
    std::atomic<double> audioSensitivityFactor_{1.0};
    std::atomic<bool> isAutoAudioSensitivityOn_{false};
    std::atomic<float> durationOfMagMeanOfFrequencyBinsForInterval_{0.0f};
    std::atomic<bool> bHasBeenAnAudioInterruption_{false};
    std::atomic<bool> bHasBeenAnAudioRestartFor4096PktChange_{false};
    std::atomic<std::int64_t> backgroundThreadQueueCount_{0};
    std::atomic<std::int64_t> backgroundConcurrentProcessingCount_{0};

    std::atomic<bool> recordingPermissionGranted_{false};
    std::atomic<double> durationOfLastRecordingFile_{0};
    std::atomic<bool> isBackground_{false};
    std::atomic<bool> isBluetoothInUse_{false};
    std::atomic<bool> isBluetoothPreferred_{false};
    std::atomic<bool> isRecordedCommandPlaying_{false};
    std::atomic<bool> isFrequencyCurrentlyPlaying_{false};
    std::atomic<bool> bPretendMonitoring_{false};
    std::atomic<double> monitoringSampleRate_{48000.0};
};

} // namespace audio::roze
