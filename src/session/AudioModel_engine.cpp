// The engine seam over RozeManager. Monitoring, file playback, tones, voice-command playback,
// the states, the sensitivity and the recording's duration go straight to the engine.

#include "session/AudioModel.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "frame/AppDelegateHub.h"
#include "platform/Device.h"
#include "platform/Log.h"

namespace session {

namespace {

// Free bytes below which a recording that stopped taking data is taken for a disk that filled.
constexpr std::uint64_t kDiskFullBytes = 16u * 1024u * 1024u;

// Adapter that puts one RozeManager, held by value, behind the model's Engine interface. Nearly
// every method hands its arguments and result through unchanged, so state, threading and failure
// rules are those of the manager. Three methods add something of their own: the folder form of the
// monitoring start builds the path and passes the folder along, liveBlockFrames answers from a
// constant, and recordingWriter withholds the writer unless the manager is listening. Keep new
// forwards just as thin, since the model calls the engine through this interface.
class RozeEngine final : public AudioModel::Engine {
public:
    // The manager is given a plain pointer to the delegate and this class owns nothing of it, so
    // the delegate has to stay alive for as long as the adapter does.
    explicit RozeEngine(audio::RozeManagerDelegate& delegate) { roze_.setDelegate(&delegate); }
    // The destructor body runs before roze_ is destroyed, so the manager is taken down with its
    // delegate already cleared and has no pointer left to a model that may itself be going away.
    ~RozeEngine() override { roze_.setDelegate(nullptr); }

    std::int64_t primaryState() const override { return roze_.primaryState(); }
    std::int64_t secondaryState() const override { return roze_.secondaryState(); }
    double durationOfRecordingFile() const override { return roze_.durationOfRecordingFile(); }
    std::optional<std::string> recordingNotMadeDurable() const override { return roze_.lastRecordingFinishFailure(); }
    double durationOfPlaybackFile() const override { return roze_.durationOfPlaybackFile(); }
    double playbackCurrentTime() const override { return roze_.playbackCurrentTime(); }
    double timeLostToInteruptionsWhileMonitoring() const override {
        return roze_.timeLostToInteruptionsWhileMonitoring();
    }
    double monitoringSampleRate() const override { return roze_.monitoringSampleRate(); }
    double audioSensitivityFactor() const override { return roze_.audioSensitivityFactor(); }
    void setAudioSensitivityFactor(double factor) override { roze_.setAudioSensitivityFactor(factor); }
    void setIsAutoAudioSensitivityOn(bool on) override { roze_.setIsAutoAudioSensitivityOn(on); }
    void setDurationOfMagMeanOfFrequencyBinsForInterval(float seconds) override {
        roze_.setDurationOfMagMeanOfFrequencyBinsForInterval(seconds);
    }
    std::uint32_t playbackSpeed() const override { return roze_.playbackSpeed(); }
    void setPlaybackSpeed(std::uint32_t speed) override { roze_.setPlaybackSpeed(speed); }
    bool isRecordedCommandPlaying() const override { return roze_.isRecordedCommandPlaying(); }
    void setIsRecordedCommandPlaying(bool playing) override { roze_.setIsRecordedCommandPlaying(playing); }
    void setIsBackground(bool background) override { roze_.setIsBackground(background); }
    bool startMonitoringAudioWithRecording(const std::string& path, double rate) override {
        return roze_.startMonitoringAudioWithRecording(path, rate);
    }
    // The manager gets both the full path and the address of the folder handle. The plain-path
    // form above passes no folder, so a start that must stay tied to an opened folder has to come
    // through here.
    bool startMonitoringAudioWithRecordingIn(const platform::FolderHandle& folder, const std::string& name,
                                             double rate) override {
        return roze_.startMonitoringAudioWithRecording(folder.pathOf(name), rate, &folder);
    }
    void ceaseMonitoringAudio() override { roze_.ceaseMonitoringAudio(); }
    void abandonRecording() override { roze_.abandonRecording(); }
    void resetNovocaine() override { roze_.resetNovocaine(); }

    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) override {
        return roze_.setAudioFilePathToPlayback(path);
    }
    bool playbackAudioFileWithStartingDateStamp(const platform::Date& startDate) override {
        return roze_.playbackAudioFileWithStartingDateStamp(startDate);
    }
    void setIsAnalyseAudioPlaybackRequired(bool required) override {
        roze_.setIsAnalyseAudioPlaybackRequired(required);
    }
    void seekAudioPosition(double seconds) override { roze_.seekAudioPosition(seconds); }
    void pausePlayback() override { roze_.pausePlayback(); }
    void resumePlayback() override { roze_.resumePlayback(); }
    void ceasePlayback() override { roze_.ceasePlayback(); }
    bool playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm) override {
        return roze_.playFrequency(hertz, forDuration, atVolumeLevel, withSquareWaveForm);
    }
    bool playbackVoiceCommandWithLevelling(float levelAdjustment) override {
        return roze_.playbackVoiceCommandWithLevelling(levelAdjustment);
    }
    bool recordVoiceCommandToPath(const std::string& path, double rate) override {
        return roze_.recordVoiceCommandToPath(path, rate);
    }
    void ceaseRecordingVoiceCommand() override { roze_.ceaseRecordingVoiceCommand(); }
    audio::VoiceRecordingAccount voiceRecordingAccount() const override { return roze_.voiceRecordingAccount(); }
    bool pretendMonitoring() override { return roze_.pretendMonitoring(); }
    void endPretendMonitoring() override { roze_.endPretendMonitoring(); }
    std::int64_t backgroundThreadQueueCount() const override { return roze_.backgroundThreadQueueCount(); }
    std::uint64_t liveBlocksDroppedForRoom() const override { return roze_.liveBlocksDroppedForRoom(); }
    std::uint32_t liveBlockFrames() const override { return audio::RozeManager::kLiveFrames; }
    std::uint64_t liveFramesDelivered() const override { return roze_.liveFramesDelivered(); }
    std::uint64_t liveBlocksNotAnalysed() const override { return roze_.liveBlocksNotAnalysed(); }
    void setAnalysisDelayForTesting(double seconds) override { roze_.setAnalysisDelayForTesting(seconds); }
    void requestRecordingPermission() override { roze_.requestRecordingPermission(); }
    // Null in every state but monitorListening, even if the manager still holds a writer, so
    // callers must test the result. The shared pointer keeps the writer alive for a caller that is
    // still using it when monitoring ends.
    std::shared_ptr<audio::AudioFileWriter> recordingWriter() const override {
        return roze_.primaryState() == audio::RozeManager::monitorListening ? roze_.fileWriter() : nullptr;
    }

private:
    audio::RozeManager roze_;
};

} // namespace

// Sums the engine's queue and the model's node and hill queues. Each count is raised to at least 0
// first, so a negative one cannot hide work elsewhere: counts of -1, 2 and 0 give 2, not 1.
// Without an engine its share is 0, and the waiting packets are still handed over.
std::int64_t AudioModel::blocksInProgress() {
    auto engine = roze();
    const std::int64_t inEngine = engine ? std::max<std::int64_t>(engine->backgroundThreadQueueCount(), 0) : 0;
    // The engine has passed on all it had: the last packets of an input that ended wait for
    // no further packet of their graph point.
    if (inEngine == 0) handOverWaitingPackets();
    // The two model queues are read after the hand-over above, so anything it put on them is part
    // of the answer.
    return inEngine +
           std::max<std::int64_t>(audioNodeThreadQueueCount(), 0) + std::max<std::int64_t>(audioHillThreadQueueCount(), 0);
}

// The delegate is kept as a plain pointer inside the engine, so it must outlive the last holder of
// the shared pointer returned here.
std::shared_ptr<AudioModel::Engine> AudioModel::makeRozeEngine(audio::RozeManagerDelegate& delegate) {
    return std::make_shared<RozeEngine>(delegate);
}

// Returns true when the fault was taken up by a session that is monitoring or finalising; in any
// other state it returns false and changes nothing. With 10 MiB free the fault is also marked as
// lack of storage, since that is under the 16 MiB limit; with 20 MiB free, or when the space
// cannot be read, it is not.
bool AudioModel::recordingFileFailed(const std::string& message) {
    // Read once, so the early return and the choice of branch below rest on the same value even if
    // another thread moves the state meanwhile.
    const std::int32_t state = audioState_.load();
    if (state != kMonitoring && state != kFinalising) return false;
    ADX_LOG("The recording stopped taking data: %s", message.c_str());
    // Set before the session is ended below, so whatever the ending runs can already see the
    // reason.
    endedByRecordingFault_.store(true);
    // A write that failed on a disk with next to no room left: the disk filled.
    if (const auto free = getAvailableStorageSpace(); free && *free < kDiskFullBytes)
        endedForLackOfStorage_.store(true);
    if (state == kMonitoring) {
        // Ended as a failure of the sound ends it: what was recorded is finalised and kept.
        abandonRecordingWithMessage(message);
    } else {
        // The owner's stop is being finalised already; the fault is still said.
        std::lock_guard lock(fieldsM_);
        // The first message wins, and the counter goes up only along with it. Two faults during
        // one finalising therefore leave the first text and add 1, not 2. Test and store share one
        // hold of fieldsM_, so two threads cannot both find the message unset.
        if (!endedEarlyMessage_) {
            endedEarlyMessage_ = message;
            sessionsEndedEarly_.fetch_add(1);
        }
    }
    return true;
}

} // namespace session
