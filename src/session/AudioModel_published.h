#pragma once
// What the session model publishes to the screens and the program (model_state::Published, a
// base of AudioModel, so its members are the model's own: model.audioState()): each value an
// atomic that the model writes and any thread reads, with its accessor. The model's work that
// sets them is in its AudioModel_TOPIC.cpp files.

#include "session/AudioModel_state.h"

#include <atomic>
#include <cstdint>

namespace session::model_state {

// The history's entry interval at a session's start, and the live graph's point interval,
// seconds (AudioModel::kHistoryEntryInterval, AudioModel::kTimeBetweenMonitorGraphPoints).
inline constexpr float kHistoryEntryInterval = 1.984f;
inline constexpr float kTimeBetweenMonitorGraphPoints = 0.064f;

class Published {
public:
    Published() = default;
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // ---- state read by the screens -------------------------------------------------------
    std::int32_t audioState() const { return audioState_.load(); }
    double audioCurrentTimeIntoRecording() const { return audioCurrentTimeIntoRecording_.load(); }
    double timeIntoRecording() const { return timeIntoRecording_.load(); }
    // The session being replayed was recorded from the packaged sample (its status objects say
    // so). Any thread.
    bool replayIsOfPackagedSample() const { return replayOfPackagedSample_.load(); }
    std::int64_t countOfReprimandsIssued() const { return countOfReprimandsIssued_.load(); }
    std::int64_t countOfPraiseIssued() const { return countOfPraiseIssued_.load(); }
    double timeBetweenMonitorGraphPoints() const { return timeBetweenMonitorGraphPoints_.load(); }
    bool monitoringWatchDogIssuedWarning() const { return monitoringWatchDogIssuedWarning_.load(); }
    bool isRepeatTestingInProgress() const { return isRepeatTestingInProgress_.load(); }
    void setIsRepeatTestingInProgress(bool v) { isRepeatTestingInProgress_.store(v); }
    std::int64_t audioNodeThreadQueueCount() const { return audioNodeThreadQueueCount_.load(); }
    std::int64_t audioHillThreadQueueCount() const { return audioHillThreadQueueCount_.load(); }
    bool bAudioPositionChangeInProgress() const { return bAudioPositionChangeInProgress_.load(); }
    void setBAudioPositionChangeInProgress(bool v) { bAudioPositionChangeInProgress_.store(v); }

    // ---- history -------------------------------------------------------------------------
    std::int64_t historySummaryArrayMaximumCapacity() const { return historySummaryArrayMaximumCapacity_.load(); }
    void setHistorySummaryArrayMaximumCapacity(std::int64_t n) { historySummaryArrayMaximumCapacity_.store(n); }
    std::int64_t historySummaryArrayCurrentCapacity() const { return historySummaryArrayCurrentCapacity_.load(); }
    double historySummaryMonitoringEntryInterval() const { return historySummaryMonitoringEntryInterval_.load(); }

    // ---- how the last session ended -------------------------------------------------------
    // The last session was ended because its folder was removed while it ran.
    bool sessionEndedForLostFolder() const { return endedForLostFolder_.load(); }
    // The last session was ended by the storage check (the disk filled to its limit).
    bool sessionEndedForLackOfStorage() const { return endedForLackOfStorage_.load(); }
    // How many sessions of this process a failure of the sound has ended: unlike
    // sessionEndedEarly(), not forgotten when the next session starts, so that a program can
    // tell at its end that one of its sessions was cut short.
    std::int64_t sessionsEndedEarly() const { return sessionsEndedEarly_.load(); }
    // Files of the last kept session could not be written (the finalisation names them).
    bool sessionFilesLost() const { return sessionFilesLost_.load(); }
    // The last session's recording stopped taking data (a disk error). Kept until the next
    // session starts.
    bool sessionEndedByRecordingFault() const { return endedByRecordingFault_.load(); }

    // ---- replay ---------------------------------------------------------------------------
    double audioReplayFileDuration() const { return audioReplayFileDuration_.load(); }
    // The session being replayed has no history (cut off before it was written): its start is
    // its recording's own (the time in its name), and it has no summary to draw.
    bool replayLacksHistory() const { return replayLacksHistory_.load(); }
    bool isVersionOneStyleHistory() const { return isVersionOneStyleHistory_.load(); }
    double playLevelScanningLatestPosition() const { return playLevelScanningLatestPosition_.load(); }

protected:
    std::atomic<bool> monitoringWatchDogIssuedWarning_{false};
    std::atomic<std::int32_t> audioState_{kIdle};
    std::atomic<bool> endedForLackOfStorage_{false};
    std::atomic<bool> endedForLostFolder_{false};
    std::atomic<bool> sessionFilesLost_{false};
    std::atomic<std::int64_t> sessionsEndedEarly_{0};
    std::atomic<bool> endedByRecordingFault_{false};
    std::atomic<double> timeIntoRecording_{0.0};
    std::atomic<double> audioCurrentTimeIntoRecording_{0.0};
    std::atomic<bool> replayOfPackagedSample_{false};
    std::atomic<std::int64_t> countOfReprimandsIssued_{0};
    std::atomic<std::int64_t> countOfPraiseIssued_{0};
    std::atomic<bool> isRepeatTestingInProgress_{false};
    std::atomic<double> audioReplayFileDuration_{0.0};
    std::atomic<bool> replayLacksHistory_{false};
    std::atomic<double> historySummaryMonitoringEntryInterval_{kHistoryEntryInterval};
    std::atomic<std::int64_t> historySummaryArrayMaximumCapacity_{800};
    std::atomic<std::int64_t> historySummaryArrayCurrentCapacity_{200};
    std::atomic<bool> isVersionOneStyleHistory_{false};
    std::atomic<double> timeBetweenMonitorGraphPoints_{kTimeBetweenMonitorGraphPoints};
    std::atomic<double> playLevelScanningLatestPosition_{-1.0};
    std::atomic<bool> bAudioPositionChangeInProgress_{false};
    std::atomic<std::int64_t> audioNodeThreadQueueCount_{0};
    std::atomic<std::int64_t> audioHillThreadQueueCount_{0};
};

} // namespace session::model_state
