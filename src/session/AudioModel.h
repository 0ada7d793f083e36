#pragma once
// The session model: one object for the whole process that owns the audio engine, is its
// delegate, and turns every analysed packet of a monitoring session into the session's
// history, live-graph points, analysis results and corrections. It starts and finalises a
// monitoring session (the recording renamed after its duration, with its ".his", ".sob",
// ".jpg" and ".arl" companions), guards it (storage, battery, a recording that stops
// growing), serves stored analysis results during a replay, and steps the correction sound
// sequence that the monitoring screen asks for.
//
// The implementation is spread over AudioModel_TOPIC.cpp files:
//   AudioModel.cpp            creation, reset, sensitivity, fatal interruption, engine callbacks
//   AudioModel_plotting.cpp   per-packet plotting and the history
//   AudioModel_hills.cpp      hill hand-off, automatic sensitivity, watchdog, compaction
//   AudioModel_colour.cpp     frequency pattern and peak colour statistics
//   AudioModel_session.cpp    session start, guards and finalisation
//   AudioModel_segments.cpp   analysis-results segments (".arl") written during and after a session
//   AudioModel_replay.cpp     replay of a stored session and its transport
//   AudioModel_replayCache.cpp the cache of analysis results around the replay position
//   AudioModel_correction.cpp the correction sound sequence and the engine forwarding
//   AudioModel_engine.cpp     the engine seam over RozeManager
//   AudioModel_text.cpp       the texts it makes: names, summaries, localised messages
//
// Threads:
// - "orlwick.tessivon.bgqueue" (packet queue): plotAudioNode, analyseAudioHill, one packet at a
//   time in arrival order; the whole of plotAudioNode runs under the process-wide finalisation
//   lock, which finalisation holds too, so a packet is never half plotted into a closing session.
//   While a recording drives the clock, the thread that reads it runs this work itself, as the
//   queue, whenever the queue is idle and no finalisation holds the lock.
// - "orlwick.tessivon.analysisbgqueue": staged segment writing and replay-cache maintenance.
// - Main thread: session start, ending request, guards, watchdog, replay transport.
// - The model's own lock (historyMutex) guards the live history array; analysisArrayMutex
//   guards the replay cache and its bookkeeping.

#include "audio/RozeHillPeaks.h"
#include "audio/RozeManagerDelegate.h"
#include "audio/RozeSamplePacket.h"
#include "audio/VoiceRecordingAccount.h"
#include "frame/AdxCallOutcome.h"
#include "frame/Colour.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "session/AdxAnalysisResultsFileContent.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxDataPoint.h"
#include "session/AdxFrequencyPeakObject.h"
#include "session/AdxFrequencyStats.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/AudioModelDelegate.h"
#include "session/AudioModelEngine.h"
#include "session/AudioModel_notifications.h"
#include "session/AudioModel_published.h"
#include "session/AudioModel_state.h"
#include "session/SessionSummaryReporter.h"
#include "session/SessionFolders.h"
#include "session/LostSoundAccount.h"
#include "session/SessionSummaryText.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {
class AudioFileWriter;
}

namespace session {

class AdxReprimandManager;
class AdxStatusObjectArrayManager;

// What the model publishes to the screens and the program, each value an atomic with its
// accessor, is in model_state::Published (AudioModel_published.h), a base whose members are the
// model's own: model.audioState(), model.sessionEndedEarly().
class AudioModel : public audio::RozeManagerDelegate, public model_state::Published {
public:
    // The engine as the model uses it (AudioModelEngine.h). The program's engine is RozeManager
    // (see makeRozeEngine); tests give the model a scripted one.
    using Engine = AudioModelEngine;
    // Makes the engine for a model (at creation and at each reset); the model is the engine's
    // delegate.
    using EngineFactory = std::function<std::shared_ptr<Engine>(audio::RozeManagerDelegate& delegate)>;
    // The program's engine: a RozeManager with the model as its delegate.
    static std::shared_ptr<Engine> makeRozeEngine(audio::RozeManagerDelegate& delegate);

    // audioState (AudioModel_state.h)
    using AudioState = model_state::AudioState;
    using enum model_state::AudioState;

    static constexpr float kHistoryEntryInterval = model_state::kHistoryEntryInterval;
    static constexpr float kTimeBetweenMonitorGraphPoints = model_state::kTimeBetweenMonitorGraphPoints;
    // While no screen is visible (the background), graph points go to the main thread with the
    // update of each whole second of the recording, or this many at a time (a second's worth)
    // if that comes later: nothing draws them there until a picture is asked for, and each
    // hand-over wakes the main thread. A hill's points go at once. In the foreground each point
    // goes on its own, as it is made.
    static constexpr std::size_t kGraphPointsPerHandOverInBackground = 16;
    // While monitoring, the packets that make one graph point reach the packet queue together
    // (at most this many at a time); a hill's packet goes at once, with those before it.
    static constexpr std::size_t kMaximumPacketsPerHandOver = 8;
    static constexpr std::size_t kAnalysisResultsPerSegment = 10000;
    static constexpr int kPeakMagnitudeHistory = 1000;

    // The process's model (made with the RozeManager engine on the first call, which must come
    // before any concurrent use).
    static AudioModel& sharedInstance();

    explicit AudioModel(EngineFactory engineFactory = &AudioModel::makeRozeEngine);
    ~AudioModel() override;
    AudioModel(const AudioModel&) = delete;
    AudioModel& operator=(const AudioModel&) = delete;

    // A new engine and back to idle; the timers are cancelled.
    void reset();

    std::shared_ptr<Engine> roze() const;
    AudioModelDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(AudioModelDelegate* d) { delegate_.store(d); }
    // The reprimand manager and status list the model uses (the shared ones by default).
    void setReprimandManager(AdxReprimandManager* manager) { reprimandManager_ = manager; }
    AdxReprimandManager& reprimandManager() const { return *reprimandManager_; }
    void setStatusObjectManager(AdxStatusObjectArrayManager* manager) { statusObjectManager_ = manager; }
    AdxStatusObjectArrayManager& statusObjectManager() const { return *statusObjectManager_; }
    // The reporters whose counts close a kept session's summary (" Emails Sent: n",
    // " Feed: n pictures sent"); not owned, and may be null (nothing added). Set before a session.
    void setEmailAlertReporter(const SessionSummaryReporter* reporter) { emailAlertReporter_.store(reporter); }
    void setRemoteMonitoringReporter(const SessionSummaryReporter* reporter) {
        remoteMonitoringReporter_.store(reporter);
    }

    const platform::dispatch::QueuePtr& backgroundQueue() const { return backgroundQueue_; }
    const platform::dispatch::QueuePtr& analysisBackgroundQueue() const { return analysisBackgroundQueue_; }

    // ---- state read by the screens -------------------------------------------------------
    bool isBackground() const { return isBackground_.load(); }
    void setIsBackground(bool background);
    std::optional<platform::Date> audioStartDateAndTime() const;
    std::optional<std::string> audioMonitoringSessionFilePath() const;
    // Finalisation keeps a session with a recording of more than 30 s, at least two history
    // entries and no interruption that corrupted it; it discards every other.
    static constexpr double kLongestRecordingNotKept = 30.0;
    static bool wouldKeepSession(std::int64_t historyCount, bool hasRecording, double recordingSeconds,
                                 bool recordingInterrupted);
    // Whether the running session, stopped now, would be kept (any thread).
    bool wouldKeepSessionStoppedNow() const;
    // The owner answered a stop with "Stop and Discard": the running session is discarded when
    // it is finalised, however long it has run by then (any thread).
    void discardSessionWhenFinalised() { discardAsked_.store(true); }
    // The program stops at once (a second signal while it stops): a session that is not to be
    // kept has its recording and analysis files removed now, as its finalisation would have
    // removed them; a session being kept is left as it is. Main thread.
    void discardUnkeptSessionAtOnce();
    std::string monitoringSessionStatusSummary() const;
    // Words that go with every session's summary while set (the input that stood in for a
    // microphone nobody heard); empty: none. Any thread.
    void setInputNote(const std::string& note) {
        std::lock_guard lock(fieldsM_);
        inputNote_ = note;
    }
    // What plays the microphone's part while set (AdxStatusObject::kPackagedSampleInput), kept
    // among each session's status objects so that its row and its replay can tell; empty: a
    // microphone. Any thread.
    void setSessionInput(const std::string& input) {
        std::lock_guard lock(fieldsM_);
        sessionInput_ = input;
    }
    // Blocks of the session still on their way through the engine and this model (an input
    // played faster than the machine can analyse leaves a backlog when it ends).
    // The packets waiting for the rest of their graph point are handed over once the engine
    // holds none.
    std::int64_t blocksInProgress();
    float minimumMagnitudeHillFilterCutoff() const { return minimumMagnitudeHillFilterCutoff_; }

    // ---- history -------------------------------------------------------------------------
    // A copy of the live history, taken under the model's lock.
    std::vector<AdxHistoryObject> historySummaryArray() const;
    std::int64_t historySummaryArrayCurrentCount() const;
    // The summary's width changed while a session runs (a window resized): the history takes
    // the capacities of a session started at the new maximum, so that the summary spans the
    // time it would span had it begun at this width; it is compacted first when it no longer
    // fits. The capacity and the history are posted as after a new entry. Outside a session
    // the maximum is only stored. Any thread; the work runs on the packet queue.
    void changeHistorySummaryArrayMaximumCapacity(std::int64_t n);
    // The entry whose span holds the time (bisection over the starts); -1 when none.
    std::int32_t indexOfHistoryArrayContainingTime(double seconds) const;

    // ---- sensitivity ---------------------------------------------------------------------
    double audioSensitivityFactor() const { return audioSensitivityFactor_.load(); }
    void setAudioSensitivityFactor(double f);
    double autoAudioSensitivityFactor() const { return autoAudioSensitivityFactor_.load(); }
    void setAutoAudioSensitivityFactor(double f);
    void setNovocaineAudioSensitivity(double f);
    bool isMicrophoneAutoSensitivityOn() const { return isMicrophoneAutoSensitivityOn_.load(); }
    void setIsMicrophoneAutoSensitivityOn(bool on);
    bool isMicrophoneLowSensitivityOn() const { return isMicrophoneLowSensitivityOn_.load(); }
    void setIsMicrophoneLowSensitivityOn(bool on);
    std::optional<double> pendingMicrophoneSensitivitySettingChange() const;
    std::int64_t audioPlaybackSpeed() const { return audioPlaybackSpeed_.load(); }
    void setAudioPlaybackSpeed(std::int64_t speed);

    // ---- engine callbacks (RozeManagerDelegate) -----------------------------------------
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& packet) override;
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& packet) override;
    void levelAdjustmentForVoiceMessage(float factor) override;
    void audioActionCompleteFor(const std::string& activity) override;
    void availableMicrophones(const std::any& inputPorts) override;
    void recordingPermissionChanged(bool granted) override;
    // The title screen's question at its load: may the microphone be used? A refusal (no
    // capture device) is told to the owner at once, not first when monitoring starts.
    void requestRecordingPermission();
    void backGroundAudioInterruption() override;
    bool getTargettedFrequencyRangeForSampleRate(double sampleRate, std::int64_t numberOfFrames, std::uint32_t& minBin,
                                                 std::uint32_t& maxBin) override;
    bool fatalErrorOccurrence(const std::string& title, const std::string& message) override;
    // Kept with its time of day for the session's summary.
    void audioRouteChanged(const std::string& change) override;
    // Kept in the session's account of lost sound with the time of day it began and its
    // cause; the window's status line says it at once.
    void audioSoundMissing(double seconds, platform::audio::LostSoundCause cause) override;
    void audioNotAnalysed(double seconds) override;
    // The recording's file stopped taking data: the session ends as after a failure of the
    // sound, and what was recorded is kept however short (main thread).
    bool recordingFileFailed(const std::string& message) override;
    // "Route changes: HH:mm:ss what changed; ..." of the session, empty when there were none.
    std::string routeChangesSummaryText() const;
    // "Sound missing: ... . Not analysed: ..." of the session, empty when nothing was lost.
    std::string missingSoundSummaryText() const;
    // A copy of the session's account of lost sound (any thread).
    LostSoundAccount lostSoundAccount() const;

    // ---- notification handlers -----------------------------------------------------------
    void receivedFatalNovocaineNotification(const platform::Notification& notification);
    void receivedLocationUpdateNotification(const platform::Notification& notification);
    void receivedLocationUpdateFailedNotification(const platform::Notification& notification);

    // ---- per-packet work (packet queue) --------------------------------------------------
    void plotAudioNode(const audio::RozeSamplePacket& packet);
    // plotAudioNode with the finalisation lock already held by the caller.
    void plotAudioNodeHoldingToken(const audio::RozeSamplePacket& packet);
    void analyseAudioHill(const audio::RozeSamplePacket& packet);
    void updatePastStatisticsFrom(double seconds);
    void autoAdjustMicrophoneSensitivity(double secondsIntoRecording, double movingAverageMagnitude,
                                         double movingStddevOfMagnitude);
    // Main thread: the 65-second watchdog's action.
    void monitoringWatchDogCheck();
    // Halves the history (an even count): neighbours merged, the entry interval doubled.
    std::vector<AdxHistoryObject> compactHistorySummaryArray(const std::vector<AdxHistoryObject>& history);

    // ---- colour statistics (packet queue) ------------------------------------------------
    AdxFrequencyStats generateFrequencyPatternStatistics(const float* magnitudes, std::size_t binCount,
                                                         float frequencyInterval);
    AdxFrequencyStats sortAndFilterFrequencyStats(const AdxFrequencyStats& stats, float frequencyPerBin);
    void maintainPeakMagnitude(float magnitude);

    // ---- session start, guards and finalisation -------------------------------------------
    bool startMonitoringSession();                      // main thread
    std::string getNextRecordingFileForToday() const;  // main thread
    void finaliseMonitoringSession(std::optional<std::string> message); // main thread
    void stopRecording();
    void finaliseMonitoringSessionPart2(); // background only
    // False when the history could not be written (the finalisation then says so).
    bool finaliseHistoryFile(const std::string& newRecordingPath);
    // The folders the running (or last) session writes to, opened at its start; nullptr before a
    // session started.
    std::shared_ptr<const SessionFolders> sessionFolders() const;
    // Where the last kept session's recording lies now (its folder may have moved while it ran);
    // nullopt when none was kept. Forgotten when the next session starts.
    std::optional<std::string> keptRecordingPath() const;
    // The kept recording's name in the session's recordings folder (sessionFolders()); nullopt
    // when none was kept.
    std::optional<std::string> keptRecordingName() const;
    // Where the last session's summaries folder lies now; nullopt before a session started.
    std::optional<std::string> sessionSummariesFolderNow() const;
    // Why the last start was refused (its folders could not be used); nullopt otherwise.
    std::optional<std::string> sessionStartFailure() const;
    // Tests: runs at the named points of a session's start (main thread), to change the folders
    // between what the start checked and what it does.
    enum class StartPoint { BeforeFoldersOpen, BeforeFilesMade };
    static void setSessionStartHookForTesting(std::function<void(StartPoint)> hook);
    void finaliseAnalysisResults(const std::string& oldPath, const std::string& newFilePath,
                                 const std::optional<std::string>& withMessage);
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message);
    void removeAnalysisResults(const std::shared_ptr<const SessionFolders>& folders, const std::string& recordingPath);
    // The discarded session's analysis segments ("NAME[nnn].arl") in its own summaries folder.
    static void removeAnalysisSegments(const SessionFolders& folders, const std::string& recordingPath);
    void abandonRecordingWithMessage(const std::string& message);
    void queueMonitoringSessionTerminationAndRestartWithErrorMessage(const std::string& message);
    void checkSufficientStorageSpaceWhileMonitoring();
    // Free bytes where the session writes (read from its folder while one runs); nullopt when
    // they cannot be read, which is not a full disk.
    std::optional<std::uint64_t> getAvailableStorageSpace() const;
    // The last session was ended by a terminate-and-restart (the memory guard's), with its
    // message; nullopt otherwise. Kept until the next session starts.
    std::optional<std::string> sessionEndedForRestart() const {
        std::lock_guard lock(fieldsM_);
        return endedForRestartMessage_;
    }
    // The last session was ended by a failure of the sound (the sound server gone, a capture
    // that stayed silent, an engine fault), with the owner's words for it; nullopt otherwise.
    // Kept until the next session starts.
    std::optional<std::string> sessionEndedEarly() const {
        std::lock_guard lock(fieldsM_);
        return endedEarlyMessage_;
    }
    // Room kept free beside the session files while a session runs, released when it is
    // finalised, so its ".his", ".sob" and last ".arl" can be written on a disk that filled.
    static constexpr std::uint64_t kSessionFilesReserveBytes = 4u * 1024u * 1024u;
    static constexpr const char* kSessionFilesReserveName = ".session-files-reserve";
    void checkBatteryLevel();
    void batteryLevelChanged();
    void batteryStateChanged();
    bool isDeviceOnExternalPower() const;
    double getBatteryLevelInPercent() const;
    double getBatteryHoursOfRecording() const;
    double getStorageHoursOfRecordingAt16Khz() const;
    // Resident and virtual size in units of 10^6 bytes (-1 each when unreadable).
    std::pair<double, double> get_memory_usage_in_mb() const;
    void log_memory_usage() const;
    // The engine's "monitoring" completion hands the finalisation to this queue (the global
    // high-priority queue by default; tests may run it where they like).
    void setFinalisationQueue(platform::dispatch::QueuePtr queue) { finalisationQueue_ = std::move(queue); }

    // ---- analysis-results segments -------------------------------------------------------
    void analysisResultsMigration(std::vector<AdxAnalysisResultsObject> results, const std::string& toFile,
                                  bool withStaging);
    std::vector<std::string> analysisResultsFilenames() const;
    bool isStagedAnalysisResultsMigrationInProgress() const { return segments_.isStagedMigrationInProgress.load(); }
    std::int64_t initialRemainingAnalysisResultsObjectToProcess() const { return segments_.initialRemaining.load(); }
    void raiseNotificationsForAnalysisResultsMigrationProgress();

    // ---- replay ---------------------------------------------------------------------------
    frame::AdxCallOutcome playbackMonitoringSessionWithInfo(const AdxSessionRecordingFileInfo& info);
    void pausePlayback();
    void resumePlaying();
    void fastForwardWithFactor(double factor);
    void rewindWithFactor(double factor);
    void rewindWithThreshold(double threshold, std::int32_t andFindCount);
    void seekNoiseInAudioReplay();
    void seekToReplayPosition(double seconds);
    void finalisePlaying();
    void abandonPlaybackWithMessage(const std::string& message);
    void refreshHistorySummaryArray();
    void postTimeChangeNotification(double seconds);
    void postGraphSkipSectionNotification();
    // The start of a session that has no history: the time in its recording's name, else the
    // recording's last change less its length; nullopt when neither can be read.
    static std::optional<platform::Date> sessionStartWithoutHistory(const AdxSessionRecordingFileInfo& info);
    // What a replay of such a session says in place of its summary graph.
    static std::string lacksHistoryText();
    double replayAverageMaxDecibels() const { return replayAverageMaxDecibels_; }
    double replayAverageMaxStandardDeviation() const { return replayAverageMaxStandardDeviation_; }
    std::optional<double> playbackAudioAnalysisFrequencyMin() const { return playbackFrequencyMin_; }
    std::optional<double> playbackAudioAnalysisFrequencyMax() const { return playbackFrequencyMax_; }

    // The replay cache of analysis results (analysisArrayMutex).
    std::optional<AdxAnalysisResultsObject> getAnalysisResultsObjectContainingTime(double seconds);
    bool addCachedAnalysisDataContainingTime(double seconds);
    void maintainCachedAnalysisData(std::int32_t currentIndex);
    // Reads one segment; false (nothing appended) when it is missing, unreadable or empty.
    bool extractAnalysisResultsInto(std::vector<AdxAnalysisResultsObject>& target,
                                    const AdxSessionRecordingFileInfo& fromInfo, std::size_t atIndex,
                                    AdxAnalysisResultsFileContent& withContentDetails);
    void fixAnalysisResultsFilestimates(std::size_t withIndex);
    // The cache's size and its segments' load flags (for the log and tests).
    std::size_t cachedAnalysisResultsCount() const;
    std::vector<bool> cachedSegmentsLoaded() const;

    // ---- correction sound sequence and engine forwarding ---------------------------------
    // The monitoring screen's side is a thin seam: as the delegate it answers isReprimandEnabled
    // / isPraiseEnabled with isReprimandSequenceEnabled / isPraiseRecordingEnabled, runs
    // playReprimandSequence / playPraiseRecording by calling the ones here, and passes every
    // audioActionCompleteFor and levelAdjustmentForVoiceMessage on to correctionActionCompleteFor
    // and correctionLevelAdjustment.
    static bool isReprimandSequenceEnabled();
    static bool isPraiseRecordingEnabled();
    // The owner's recorded commands ("ReprimandRecording.m4a", "PraiseRecording.m4a"): where
    // one is kept, and why it cannot play, in the owner's words after its name ("has not been
    // recorded"; nothing when it is there and opens as audio).
    static std::string recordedCommandPath(const std::string& fileName);
    static std::optional<std::string> recordedCommandProblem(const std::string& fileName);
    void playReprimandSequence();
    void playRequiredAudioSequence();
    void playPraiseRecordingCommand();
    void correctionActionCompleteFor(const std::string& action);
    void correctionLevelAdjustment(float factor);
    // Clears the chain's playing flags and counter (the screen, before a session starts).
    void resetCorrectionSequence();
    std::optional<std::vector<std::string>> recordingPlaybackSequenceControl() const;

    bool playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm = false);
    // Voice commands and sound tests for the settings screen (AudioModel_voice.cpp; main thread).
    // Each forwards to the engine; false when the engine refuses or there is none.
    bool recordVoiceCommandToPath(const std::string& path, double recordAtSampleRate);
    void ceaseRecordingVoiceCommand();
    // What the recording under way (or the last one) kept and lost; nothing lost without an
    // engine.
    audio::VoiceRecordingAccount voiceRecordingAccount() const;
    bool pretendMonitoring();
    void endPretendMonitoring();
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path);
    bool playbackVoiceCommandWithLevelling(double levelAdjustment);
    // The engine's primary state (1 idle, 3 playing, 5 a tone ...); 0 without an engine.
    std::int64_t rozePrimaryState() const;
    // Replay and monitoring forwarders for the screens (main thread); the engine's answer, or
    // a refusal without an engine.
    frame::AdxCallOutcome rozeSetPlaybackMonitorPath(const std::string& path);
    bool rozeStartPlaybackMonitorSessionWithStartingDateStamp(const platform::Date& start);
    void rozeSeekToAudioPosition(double seconds);
    void rozePausePlayback();
    void rozeResumePlayback();
    void rozeCeasePlayback();
    bool rozeStartMonitoringToPath(const std::string& path, std::int64_t atSampleRate);
    frame::AdxCallOutcome playRecordingFile(const std::string& fileName, double withLevelAdjustment);

private:
    // Per-packet values kept from one packet to the next (packet queue only), automatic
    // sensitivity kept for the life of the model, and the correction chain the monitoring
    // screen holds (AudioModel_state.h).
    using PlotState = model_state::PlotState;
    using AutoSensitivityState = model_state::AutoSensitivityState;
    using CorrectionState = model_state::CorrectionState;

    void installEngine();
    void cancelSessionTimers();
    // A new graph point for the main thread ("kAudioModelNotificationNewAudioDataPoint"), handed
    // over with those waiting (packet queue).
    void handOverGraphPoint(AdxDataPoint point);
    // Hands the waiting graph points over to the main thread, in order, behind what is queued
    // there already (any thread): before anything the points must precede (a bark's marks,
    // the picture of the end of a session) and when a screen becomes visible.
    void handOverWaitingGraphPoints();
    void postHistoryUpdate();
    void handOffPacket(const std::shared_ptr<audio::RozeSamplePacket>& packet, bool hill);
    // Queues the packets waiting for the packet queue as one block (waitingPacketsM_ held); on
    // the thread that drives a recording's clock, runs them there while the queue is idle.
    void handOverWaitingPacketsLocked();
    // The packet queue's work on `packets` from `first` on, in order. `here`: run on the thread
    // that hands them over, as the queue, which must not wait for the finalisation lock: the
    // packets from the first plot that would wait for it on are queued instead.
    void runWaitingPackets(std::vector<model_state::WaitingPacket> packets, std::size_t first, bool here);
    // Queues the waiting packets, if any (any thread).
    void handOverWaitingPackets();
    void resetPlotting();
    void historyCapacityStep();
    void finaliseKeep(const std::string& oldPath, double duration, const std::optional<std::string>& message);
    void finaliseDiscard(const std::optional<std::string>& oldPath, const std::optional<std::string>& message);
    void migrationSerialise(std::shared_ptr<std::vector<AdxAnalysisResultsObject>> results, std::size_t total,
                            std::string path, bool withStaging);
    bool migrationFinaliseToFile(const std::string& recordingPath);
    static void runSessionStartHook(StartPoint point);
    // The steps of startMonitoringSession, in their order (main thread).
    std::shared_ptr<const SessionFolders> openFoldersForSession();
    void resetForNewSession();
    void resetHistoryForNewSession();
    void addStartStatusObjects(const std::shared_ptr<Engine>& engine);
    bool startRecordingIn(const SessionFolders& folders, const std::shared_ptr<Engine>& engine);
    void startSessionWatchers();
    void endMigration(bool withStaging);
    std::optional<AdxAnalysisResultsObject> cacheLookupLocked(double seconds, std::int32_t& foundIndex, bool& release);
    bool loadSegmentContainingTimeLocked(double seconds);
    void firstCacheLoadLocked();
    void stopObservingBattery();
    void breadcrumb(std::string_view key, const std::string& text) const;

    // Collaborators.
    EngineFactory engineFactory_;
    mutable std::mutex engineM_;
    std::shared_ptr<Engine> roze_;
    std::atomic<AudioModelDelegate*> delegate_{nullptr};
    AdxReprimandManager* reprimandManager_;
    AdxStatusObjectArrayManager* statusObjectManager_;
    std::atomic<const SessionSummaryReporter*> emailAlertReporter_{nullptr};
    std::atomic<const SessionSummaryReporter*> remoteMonitoringReporter_{nullptr};

    platform::dispatch::QueuePtr backgroundQueue_;
    platform::dispatch::QueuePtr analysisBackgroundQueue_;
    platform::dispatch::QueuePtr finalisationQueue_;
    // Work handed to a queue the model does not own (a finalisation, a removal of segments, a
    // migration after a fatal error) uses the model up to its last step, some of it after the
    // owner was told: the destructor waits until none is queued or running. Shared, so that a
    // job still running after a wait that gave up never counts into a freed model.
    std::shared_ptr<std::atomic<int>> sharedQueueWork_ = std::make_shared<std::atomic<int>>(0);
    void runOnSharedQueue(const platform::dispatch::QueuePtr& queue, std::function<void()> work);
    std::vector<platform::ObserverToken> observers_;
    std::vector<platform::ObserverToken> batteryObservers_;

    // Timers (main thread).
    platform::dispatch::TimerPtr diskSpaceTimer_;
    platform::dispatch::TimerPtr monitoringWatchDogTimer_;
    std::optional<platform::Date> monitoringWatchDogStartDate_;

    // Session state.
    std::atomic<bool> haveProcessedFatalNovocaineNotification_{false};
    // What the finalisation decided for the session's files, for a stop that cannot wait for it.
    static constexpr int kUndecided = 0, kKept = 1, kDiscarded = 2;
    std::atomic<int> keepDecision_{kUndecided};
    std::atomic<bool> discardAsked_{false};
    std::atomic<bool> isBackground_{false};
    std::atomic<bool> bPlotAudioNodeReset_{true};
    mutable std::mutex fieldsM_; // the optional and text fields below
    std::string inputNote_;
    std::string sessionInput_;
    std::optional<platform::Date> audioStartDateAndTime_;
    std::optional<std::string> audioMonitoringSessionFilePath_;
    std::shared_ptr<const SessionFolders> sessionFolders_;
    std::optional<std::string> keptRecordingName_;
    std::optional<std::string> sessionStartFailure_;
    std::optional<std::string> queuedRestartTerminationMessage_;
    std::optional<std::string> endedForRestartMessage_;
    std::optional<std::string> endedEarlyMessage_;
    std::optional<std::string> finaliseMonitoringSessionMessage_;
    std::string monitoringSessionStatusSummary_;
    std::vector<std::string> routeChanges_; // the session's, each after its time of day
    LostSoundAccount lostSound_; // the session's
    std::optional<platform::Date> lastMonitoringSessionFinishTime_;
    std::optional<platform::Date> batteryLevelMonitoringStartDate_;
    double batteryLevelStartChargePercent_ = 0.0;
    std::atomic<bool> wasLocationMonitoringTerminatedWithError_{false};
    std::atomic<bool> isColorAudioAnalysisOn_{false};
    std::atomic<double> monitorSessionDuration_{0.0};

    // History (historyMutex_ guards historySummaryArray_).
    mutable std::mutex historyMutex_;
    std::vector<AdxHistoryObject> historySummaryArray_;
    std::optional<AdxHistoryObject> adHistoryObject_;

    // Analysis results and graph points (packet queue, except where noted).
    std::optional<AdxAnalysisResultsObject> currentAnalysisResultsObject_;
    std::vector<AdxAnalysisResultsObject> analysisResultsForReplay_; // while monitoring
    std::optional<AdxDataPoint> hillDataPoint_;
    // Packets of a monitoring session on their way to the packet queue: the blocks of one graph
    // point go over together, in one wake-up of that queue (see handOffPacket).
    using WaitingPacket = model_state::WaitingPacket;
    std::mutex waitingPacketsM_; // waitingPackets_, and the order of their hand-overs
    std::vector<WaitingPacket> waitingPackets_;
    std::mutex waitingGraphPointsM_; // waitingGraphPoints_, and the order of their hand-overs
    std::vector<AdxDataPoint> waitingGraphPoints_;
    // The last kPeakMagnitudeHistory peak magnitudes: a ring (value number n at n modulo the
    // size), and the same values kept in order, largest first and equal ones the older first,
    // each with its number, so that a new value moves one place instead of sorting them all.
    using PeakPlace = model_state::PeakPlace;
    std::array<float, kPeakMagnitudeHistory> previousPeakMagnitudeArray_{};
    std::uint64_t peakMagnitudesSeen_ = 0;
    std::vector<PeakPlace> peakMagnitudeOrder_;
    float minimumMagnitudeHillFilterCutoff_ = 0.001f;
    PlotState plot_;
    AutoSensitivityState auto_;

    // Segment writing (AudioModel_state.h).
    model_state::SegmentState segments_;

    // Replay.
    mutable std::mutex analysisArrayMutex_;
    std::optional<AdxSessionRecordingFileInfo> recordingInfo_;
    std::optional<std::vector<AdxAnalysisResultsObject>> replayCache_;
    std::vector<std::unique_ptr<AdxAnalysisResultsFileContent>> analysisResultsContentsOfFiles_;
    std::atomic<std::int64_t> analysisResultsActivitiesQueued_{0};
    std::atomic<bool> bDoubleSpeedPlaybackInProgress_{false};
    std::atomic<bool> bAnalyseAudioDuringReplay_{false};
    std::optional<double> playbackFrequencyMin_;
    std::optional<double> playbackFrequencyMax_;
    double replayAverageMaxDecibels_ = 0.0;
    double replayAverageMaxStandardDeviation_ = 0.0;
    std::atomic<double> playLevelThreshold_{0.0};
    std::atomic<double> lastScanTarget_{0.0};

    // Sensitivity and transport.
    std::atomic<double> audioSensitivityFactor_{1.0};
    std::atomic<double> autoAudioSensitivityFactor_{0.7};
    std::atomic<bool> isMicrophoneAutoSensitivityOn_{false};
    std::atomic<bool> isMicrophoneLowSensitivityOn_{false};
    mutable std::mutex pendingM_;
    std::optional<double> pendingMicrophoneSensitivitySettingChange_;
    std::atomic<double> secondsIntoRecordingWhenAutoSensitivityWasTurnedOn_{0.0};
    std::atomic<std::int64_t> audioPlaybackSpeed_{1};
    std::atomic<std::int64_t> nodeHighWater_{0};
    std::atomic<std::int64_t> hillHighWater_{0};

    // Correction sequence (the monitoring screen's chain).
    CorrectionState correction_;

    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace session
