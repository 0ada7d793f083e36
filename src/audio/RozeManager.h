#pragma once
// The audio engine's facade: the one object through which the rest of the system drives
// audio (live monitoring with recording, replay, voice commands, tones) and which turns every
// block of sound into an analysed packet for its delegate, the session model.
//
// The class is large, so its implementation is spread over RozeManager_TOPIC.cpp files and
// this header is kept in sections, one per topic. Each section keeps its own public and
// private members together.

#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeDetectorState.h"
#include "audio/RozeHillNode.h"
#include "audio/RozeHillPeaks.h"
#include "audio/Novocaine/NovocaineDelegate.h"
#include "audio/RozeManagerDelegate.h"
#include "audio/RozeManager_analysis.h"
#include "audio/RozeManager_courier.h"
#include "audio/RozeManager_engineFields.h"
#include "audio/RozeManager_fileread.h"
#include "audio/RozeManager_inputPacket.h"
#include "audio/RozeManager_states.h"
#include "audio/RozeSamplePacket.h"
#include "audio/VoiceRecordingAccount.h"
#include "frame/AdxCallOutcome.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/dsp/RealFFT.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class FolderHandle;
}
namespace platform::dispatch {
class Queue;
class Timer;
} // namespace platform::dispatch

namespace audio {

class AudioFileWriter;
class Novocaine;

// The delegate and the fields any thread reads are in roze::EngineFields
// (RozeManager_engineFields.h), the file read and the filter chain in roze::FileReading
// (RozeManager_fileread.h): bases whose members are the engine's own.
class RozeManager : public NovocaineDelegate, public roze::EngineFields, public roze::FileReading {
public:
    RozeManager();
    ~RozeManager() override;
    RozeManager(const RozeManager&) = delete;
    RozeManager& operator=(const RozeManager&) = delete;

    // ===== Block analysis (RozeManager_analysis.cpp) =============================================
    // Runs on the engine queue "orlwick.roze.bgqueue", or on the replay analysis path, never
    // both at once: the detector state below is used by one thread at a time. After the
    // first block nothing here allocates except the packet and the hill node each block
    // makes (and the peak records of a hill that ends).
public:
    // Blocks longer than this are refused (RozeManager_analysis.h).
    static constexpr std::uint32_t kMaximumAnalysisFrames = roze::kMaximumAnalysisFrames;
    // Samples further than this from zero are taken for corrupt data (sound is within about
    // plus or minus 1); such a block is refused before it can spoil the running statistics.
    static constexpr float kMaximumSampleMagnitude = 1000.0f;
    // Window types of applyWindow and simpleFFT.
    enum WindowType : int { kWindowNone = 0, kWindowHann = 1, kWindowHamming = 2, kWindowBlackman = 3 };

    // Filters, windows (Hamming) and transforms the packet's mono samples, computes the mean
    // and peak levels and hands the spectrum to generateTargettedFrequencyRangeStatistics,
    // which delivers the finished RozeSamplePacket to the delegate. `workingBuffer` holds at
    // least numFrames floats (nullptr: the engine's own). A block that is too long, not a
    // power of two, holds samples that are not finite or far out of range, or comes with a
    // band outside its spectrum or a rate that is not positive is logged and not analysed.
    void audioAnalysisControlRoutineForPacket(RozeAnalysisPacket& packet, double samplingInterval,
                                              std::uint32_t targettedFrequencyRangeMinimumBin,
                                              std::uint32_t targettedFrequencyRangeMaximumBin, float* workingBuffer,
                                              platform::dsp::RealFFT& fftSetup, double samplingRate);

    // Window type 0 copies the block; 1 Hann (normalised form), 2 Hamming, 3 Blackman
    // multiply it into `outputWindowedData`.
    void applyWindow(int windowType, const float* data, float* outputWindowedData, std::uint32_t numberOfFrames);
    // Windows the block into `workingBuffer` and transforms it into the packed spectrum
    // (numberOfFrames/2 complex values, element 0 holding 0 Hz and half the rate), then
    // clears elements 0 and numberOfFrames/2 - 1.
    void simpleFFT(const float* data, float* workingBuffer, platform::dsp::RealFFT& fftSetup,
                   platform::dsp::SplitComplex splitComplex, std::uint32_t numberOfFrames, int withWindow);
    // Bin magnitudes |X| / (N/2) + 1.5849e-13 into outPowerData (N/2 floats, unscaled); the
    // mean level and the peak level (the 1 % strongest scaled bins left out, the next 20 %
    // averaged) in dB of the sensitivity-scaled magnitudes.
    void getFFTMagnitudesFromSplitComplex(const platform::dsp::SplitComplex& splitComplex,
                                          std::uint32_t numberOfFrames, int withWindow, float* outPowerData,
                                          float& outScalarAverageDecibels, float& outScalarPeakDecibels);

    // The detector: background level of the target band, running per-bin statistics, the
    // block's hill node and the hill state machine; fills the packet and delivers it.
    // `magnitudes` (N/2 floats, unscaled) is scaled in place.
    void generateTargettedFrequencyRangeStatistics(float* magnitudes, double packetCount, std::uint32_t numberOfFrames,
                                                   double samplingRate,
                                                   const std::shared_ptr<RozeSamplePacket>& rozeSamplePkt,
                                                   std::uint32_t targettedFrequencyRangeMinimumBin,
                                                   std::uint32_t targettedFrequencyRangeMaximumBin);
    // The hill features and peak counting it uses are in RozeHillAnalysis.h, its numeric
    // helpers in RozeAnalysisMath.h.
    void debuggerBreakpoint() {}
    void proformaImplementations() {}

    // Whether the processor can afford the high-quality rate conversion of the recording.
    // Asked anew at a session's first block (packetCount below 1.1), otherwise the cached
    // answer. Any value stored under "kIsFastProcessorOverrideSetting" means no.
    bool isFastProcessor(double packetCount);

    // The detector's state, for the session's diagnostics and for tests.
    const RozeDetectorState& detectorState() const { return detector_; }

private:
    bool analysisGeometryIsValid(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin,
                                 std::uint32_t maxBin) const;
    void resetDetector(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin, std::uint32_t maxBin);
    void updateDetectorGeometry(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin,
                                std::uint32_t maxBin);
    void closeHill(const float* magnitudes);
    void accumulateHillSpectrum(const float* magnitudes);
    platform::dsp::RealFFT& fftForFrames(platform::dsp::RealFFT& offered, std::uint32_t numberOfFrames);

    RozeDetectorState detector_;
    // Window, spectrum and scratch tables of one block (RozeManager_analysis.h).
    roze::AnalysisTables tables_;
    bool fastProcessorComputed_ = false;
    bool fastProcessorAnswer_ = false;

    // ===== Engine states and set-up (RozeManager.cpp) ============================================
    // The two states are read from any thread and written by the main thread, the engine
    // queue or a session-event handler, never by the audio I/O thread; every change is
    // written through to the settings store at once, so that the next start can tell what
    // the engine was doing when a run ended without notice.
public:
    // The engine's states (RozeManager_states.h).
    using PrimaryState = roze::PrimaryState;
    using enum roze::PrimaryState;
    using SecondaryState = roze::SecondaryState;
    using enum roze::SecondaryState;
    // Completion texts of audioActionCompleteFor.
    static constexpr const char* kActionMonitoring = "monitoring";

    std::int64_t primaryState() const { return primaryState_.load(); }
    std::int64_t secondaryState() const { return secondaryState_.load(); }
    // Store the value, then write it under "kActivityInProgressRozePrimaryState" /
    // "kActivityInProgressRozeSecondaryState" and synchronise the store.
    void setPrimaryState(std::int64_t state);
    void setSecondaryState(std::int64_t state);

    // The shared audio I/O engine this facade drives.
    std::shared_ptr<Novocaine> novocaineAudioController() const;
    // Drops the engine, has the I/O layer make a fresh shared one and takes that (after a
    // monitoring session or a replay has been finalised). Main thread.
    void resetNovocaine();

    // Asks whether the microphone may be used. Linux has no permission prompt: the answer is
    // yes when the audio layer grants it and a capture device is there to be opened. A refusal
    // shows the owner an alert. The delegate hears recordingPermissionChanged on the
    // answering thread.
    void requestRecordingPermission();

    // NovocaineDelegate: passed on to the delegate.
    void availableMicrophones(const std::vector<platform::audio::AudioPortDescription>& microphones) override;
    // Main thread. Forwarded to a delegate that handles it; with no delegate the monitoring
    // stops.
    void fatalErrorOccurrence(const std::string& title, const std::string& message) override;
    bool respondsToFatalErrorOccurrence() const override { return true; }

    // The same as ceaseMonitoringAudio.
    void abandonRecording();
    // The port name of the first output of the current route; nullopt with no output.
    std::optional<std::string> currentRouteOutputPortName() const;
    // "SENTENCE (CODE)" for the audio session's published error codes, else "DOMAIN CODE".
    static std::string getErrorText(const std::error_code& error);

    // Seconds of the recording being written, or of the last one finished.
    double durationOfRecordingFile() const;
    // Where the file read's rate converter stands (RozeManager_fileread.h).
    using FileReadConverterStatus = roze::FileReadConverterStatus;
    // Why the last recording finished could not be made durable (nullopt when it was).
    std::optional<std::string> lastRecordingFinishFailure() const;
    double durationOfPlaybackFile() const;
    double playbackCurrentTime() const;
    std::uint32_t playbackSpeed() const { return playbackSpeed_.load(); }
    void setPlaybackSpeed(std::uint32_t speed);

    // The engine queue "orlwick.roze.bgqueue": writing and analysis, one block at a time.
    const std::shared_ptr<platform::dispatch::Queue>& backgroundQueue() const { return backgroundQueue_; }
    // The writer of the current recording (monitoring), or nullptr.
    std::shared_ptr<AudioFileWriter> fileWriter() const;
    std::string monitorFileURL() const;

private:
    // Runs `f` now when on the main thread, else queues it there (never after the engine
    // has gone).
    void onMainThread(std::function<void()> f);
    void showAlert(const std::string& title, const std::string& message);
    // Tells the delegate (if any) that `action` has ended; nothing it throws escapes.
    void notifyActionComplete(const char* action);
    // Runs `f` on the engine queue and waits for it (not from the engine queue). The signal's
    // semaphore is shared, so the waiter never destroys it under the signalling thread.
    void runOnEngineQueueAndWait(std::function<void()> f);
    void setFileWriter(std::shared_ptr<AudioFileWriter> writer);

    std::atomic<std::int64_t> primaryState_{monitorIdle};
    std::atomic<std::int64_t> secondaryState_{secondaryIdle};
    mutable std::mutex novocaineM_;
    std::shared_ptr<Novocaine> novocaine_;
    mutable std::mutex finishFailureM_;
    std::optional<std::string> lastRecordingFinishFailure_;
    std::atomic<std::uint32_t> playbackSpeed_{1};
    std::shared_ptr<platform::dispatch::Queue> backgroundQueue_;
    mutable std::mutex writerM_;
    std::shared_ptr<AudioFileWriter> fileWriter_;
    std::string monitorFileURL_;
    // Callbacks queued for later (main queue, timers) hold a weak reference to this and do
    // nothing once the engine has gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::vector<platform::ObserverToken> observers_;

    // ===== Live monitoring input path (RozeManager_live.cpp) =====================================
    // Three threads. The audio I/O thread runs the input block: it checks each slice, mixes
    // it to mono into the next free slot of a ring of preallocated blocks and publishes the
    // slot, without allocating, locking or waiting; what it has to say goes on an event ring.
    // A feeder thread, woken by a semaphore, stamps each published block with the platform
    // clock's date, says the events and queues the drain on the engine queue. The engine queue
    // writes and analyses the blocks in arrival order, and runs the clean-up of a stop after
    // the last of them.
public:
    // Monitoring pipeline states (RozeManager_states.h).
    using MonitorState = roze::MonitorState;
    using enum roze::MonitorState;
    static constexpr std::uint32_t kLiveFrames = roze::kLiveFrames;
    // Blocks the ring holds: about 20 s of sound at 48,000 Hz, so that a stall of the engine
    // queue (a slow disk, a busy machine) loses nothing.
    static constexpr std::uint32_t kLiveSlots = 1024;
    // Seconds of blocks that may wait for the analysis before it passes over some: the
    // recording never waits for it.
    static constexpr double kSecondsAnalysisMayFallBehind = 2.0;
    // Seconds of the session between two reports of blocks not analysed while it stays behind.
    static constexpr double kNotAnalysedReportSeconds = 5.0;
    // Seconds the stop waits for the final block before it completes by itself.
    static constexpr double kMonitoringFinaliseDelay = 2.0;

    // Starts monitoring into a new recording at `recordAtSampleRate`; a path that does not
    // begin with "/" is taken inside the Documents folder. False when the engine is not idle,
    // the writer cannot be made, or the route changed since the session was activated.
    // Main thread; the session must be active with its units made. With `folder`, the
    // recording is made in that folder held open, under the last name of `path` (no link is
    // followed, and a folder moved during the run keeps it); the folder is only used by the call.
    bool startMonitoringAudioWithRecording(const std::string& path, double recordAtSampleRate,
                                           const platform::FolderHandle* folder = nullptr);
    // Requests the stop: the next queued block is written as the final one; the timer
    // completes the stop if no block comes. Main thread.
    void ceaseMonitoringAudio();
    // Completes the stop: the I/O engine stops, the queued blocks are written, the recording
    // is closed whole, and the delegate hears "monitoring". Main thread; runs once per run.
    void finaliseCeaseMonitoringAudio(bool calledByTimer);

    // The packet routine: writes one mono block to the recording and, when the write was
    // accepted, analyses it; watches the block's processing time. Engine queue.
    using InputPacket = roze::InputPacket; // RozeManager_inputPacket.h
    void audioProcessingRoutineForInputPacket(const InputPacket& packet);

    // The write step: the block unchanged when the rates agree within 1 %; else through the
    // high-quality converter (a fast processor, or a ratio that is not a whole number); else
    // low-passed and decimated by the whole ratio, with `partialFrameTracker` adding the odd
    // sample the division leaves. `workingBuffer` holds at least numberOfFrames floats. With
    // `releaseMemoryObjects` only the converter is released (NO). YES when the writer took
    // the samples. Engine queue.
    bool writeAudioDataToFile(const float* samples, double packetCount, std::uint32_t numberOfFrames,
                              float recordingSampleRate, float monitorSampleRate, class NVLowpassFilter* lowPassFilter,
                              float* workingBuffer, float* partialFrameTracker, double startTimeStamp,
                              bool isFinalPacket, bool releaseMemoryObjects);

    // Re-activates the audio session for playback only (playback, voice commands, tones).
    bool resetnovocaineAudioControllerForNextUseAfterPlaybackOnly();
    void disposeOfAudioUnits();

    std::int64_t monitorState() const { return monitorState_.load(); }
    std::int64_t concurrentBlocks() const { return concurrentBlocks_.load(); }
    // Slices the real-time callback dropped because the ring was full (the engine queue fell
    // that far behind); each is recorded as silence and told as sound missing.
    std::uint64_t liveBlocksDroppedForRoom() const;
    // Frames of whole blocks the input gave to monitoring since the engine was made, kept or
    // dropped: what the session heard, at the monitoring rate.
    std::uint64_t liveFramesDelivered() const;
    // Blocks recorded but not analysed since the engine was made (the analysis fell behind).
    std::uint64_t liveBlocksNotAnalysed() const;
    // Tests only: each analysis of a live block takes `seconds` more real time.
    void setAnalysisDelayForTesting(double seconds);
    // Real seconds the input block has spent on slices since the engine was made.
    double liveInputBlockSeconds() const;

private:
    struct LiveState;
    struct LiveStateDeleter {
        void operator()(LiveState* state) const;
    };
    static LiveState* makeLiveState();
    void liveInputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept;
    void placeDroppedSilence(std::uint64_t frames, const InputPacket& p);
    void flushRefusedBlocks();
    void flushNotAnalysed();
    void feederLoop();
    void handOnLiveBlocks() noexcept;
    // Dates the blocks written since the last call; false when there were none.
    bool stampLiveBlocks() noexcept;
    void drainLiveBlocks();
    void processLiveSlot(std::uint64_t index);
    void cleanUpMonitoringOnEngineQueue(std::uint64_t generation);
    void completeMonitoringStop();
    void stopFeeder();

    std::atomic<std::int64_t> monitorState_{monitorSetUp};
    std::atomic<std::int64_t> concurrentBlocks_{0};
    std::atomic<bool> finaliseClaimed_{false};
    // Whether this engine's input block is installed on the I/O engine (main thread).
    bool inputBlockInstalled_ = false;
    std::shared_ptr<platform::dispatch::Timer> monitoringFinaliseTimer_;
    std::unique_ptr<LiveState, LiveStateDeleter> live_{makeLiveState()};

    // ===== Interruptions, route changes and media-services resets (RozeManager_interruptions.cpp) ===
    // The audio layer posts its events on a thread of its choice; the handlers run on the
    // main thread (moved there when they arrive elsewhere), in order with the start and stop
    // of the activities, which also run there.
public:
    void interruption(const platform::Notification& notification);
    void routeChange(const platform::Notification& notification);
    void captureRouteChange(long reason, const std::string& note);
    // The capture could not get a stretch of sound, recorded as silence: told to the delegate
    // for the session's summary.
    void captureSoundMissing(const platform::Notification& notification);
    void mediaServicesWereLost(const platform::Notification& notification);
    void mediaServicesWereReset();
    void audioNotificationCategoryChange(const platform::Notification& notification);
    // The platform's name of a route-change reason.
    static std::optional<std::string> routeChangeReasonName(long reason);

    double timeLostToInteruptionsWhileMonitoring() const { return timeLostToInteruptionsWhileMonitoring_.load(); }
    std::int64_t stateWhenInterrupted() const { return stateWhenInterrupted_.load(); }

private:
    bool rateCheckAfterRouteChange(long reason, const std::string& reasonName);
    void reportBrokenRoute(const std::optional<std::string>& outText, const std::string& reasonName);

    std::atomic<double> timeLostToInteruptionsWhileMonitoring_{0};
    std::atomic<std::int64_t> stateWhenInterrupted_{secondaryIdle};
    std::mutex eventDatesM_;
    std::optional<platform::Date> whenInteruptionStarted_;
    std::optional<platform::Date> audioNotificationCategoryChangeDate_;

    // ===== Block-size change restart (RozeManager_restart.cpp) ===================================
    // The handler and its re-scheduled calls run on the main thread.
public:
    static constexpr std::int64_t kMaximumBlockSizeRestarts = 5;
    // Waits of 0.5 s for the second activity to end before the restart gives up.
    static constexpr int kMaximumSecondaryWaits = 19;

    void audioUnitRenderBlockSizeChangedTo4096(const platform::Notification& notification);
    std::int64_t audioUnitRenderBlockSizeChangedTo4096OccurrenceCount() const {
        return audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.load();
    }
    bool has4096ErrorBeenNotified() const { return has4096ErrorBeenNotified_.load(); }

private:
    void blockSizeRestartStep(const std::string& text);
    void reportBlockSizeFailure(const std::string& text, std::int64_t attempts);

    std::atomic<std::int64_t> audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_{0};
    std::atomic<bool> has4096ErrorBeenNotified_{false};
    int secondaryWaitCount_ = 0;

    // ===== Voice commands (RozeManager_voice.cpp) ================================================
    // The owner's two spoken commands are recorded from the microphone through a 200 Hz
    // high-pass and a 5,000 Hz low-pass filter into an AAC file, and played back at a gain
    // chosen from their measured loudness. The recording's input block and the playback's
    // output block run on the audio I/O thread with buffers and filters made at the start:
    // they never allocate, lock or wait. What they have to report (level advice, odd slices,
    // the end of a playback) goes on a fixed ring to a courier thread, which logs it and hands
    // advice and completions to the main queue in the order they were reported. Starts come
    // from the main thread or the default global queue; the ends run on the main thread.
public:
    static constexpr const char* kActionPlaybackOfVoiceCommand = "playbackOfVoiceCommand";
    // Frames of one slice of the recorder, and of its work buffers.
    static constexpr std::uint32_t kVoiceFrames = 1024;

    // Records a command at `recordAtSampleRate` into `path` (nullopt: only its loudness is
    // measured and reported as level advice). The audio session must be active with input and
    // its units made. False, with the engine idle again, when the engine is not idle, the rate
    // is not usable, the file cannot be created or the I/O engine does not start.
    bool recordVoiceCommandToPath(const std::optional<std::string>& path, double recordAtSampleRate);
    // Ends the recording: the input stops, the file is completed, the units are released and
    // the session deactivated. Only while recording. Main thread.
    void ceaseRecordingVoiceCommand();
    // What the recording under way has kept and lost so far, or, once it has ended, what the
    // last recording kept and lost (until the next one starts). Any thread.
    VoiceRecordingAccount voiceRecordingAccount() const;
    // The capture placed `seconds` of silence for sound it could not get: inside a command being
    // recorded, that is sound the command lacks, kept in its account. Any thread (the device's
    // report comes from its own thread, or from the capture's stop on the main thread).
    void voiceRecordingSoundMissing(double seconds, platform::audio::LostSoundCause cause);
    // Plays the command open in fileReader() at the level factor `guide` (1 when not above 0,
    // at most 25), on its own (the session is activated for playback) or beside monitoring.
    // The delegate hears level advice while it plays and "playbackOfVoiceCommand" at its end.
    // False when no command is open, the engine is busy with something else, the session
    // cannot be activated or the I/O engine does not start.
    bool playbackVoiceCommandWithLevelling(double guide);
    // Ends a command's playback (called when the file is done). Main thread.
    void finalisePlaybackOfVoiceCommand();
    // Turns a loudness measurement into level advice for the delegate, on the calling thread:
    // 1 / (mean + 2.5 x deviation), and 1 when that sum is 1 or more; nothing when the mean is
    // not above 0.
    void adviseDelegateOfLevelingInfoForMean(float mean, float standardDeviation);
    // The advice itself and a playback's level factor are in RozeVoiceLevel.h.

    // What the audio I/O thread hands to the courier (RozeManager_courier.h).
    using AudioThreadReport = roze::AudioThreadReport;

private:
    struct VoiceState;
    struct VoiceStateDeleter {
        void operator()(VoiceState* state) const;
    };
    static VoiceState* makeVoiceState();
    // Starts the courier thread unless it runs (not from the audio I/O thread).
    void ensureCourier();
    // Audio I/O thread: hand a report to the courier. Input-side and output-side blocks have
    // a ring each, so each ring keeps a single producer.
    void reportFromInputBlock(const AudioThreadReport& report) noexcept;
    void reportFromOutputBlock(const AudioThreadReport& report) noexcept;
    void courierLoop(VoiceState& state);
    void deliverReports(const std::vector<AudioThreadReport>& reports);
    void voiceRecordingInputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept;
    void voicePlaybackOutputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept;

    std::unique_ptr<VoiceState, VoiceStateDeleter> voice_{makeVoiceState()};

    // ===== Tones and pretend monitoring (RozeManager_tones.cpp) ==================================
    // A tone is synthesised sample by sample in the output block (audio I/O thread) from
    // state the block owns; it counts the frames it has played to know when its duration is
    // over and reports that through the courier. Pretend monitoring runs the I/O engine with
    // microphone and speaker but installs no input block: nothing is recorded or analysed.
    // Starts come from the main thread or the default global queue; the ends run on the main
    // thread.
public:
    static constexpr const char* kActionPlayFrequency = "playFrequency";
    // Gain of the synthesised mix and the companion tone's share and frequency ratio.
    static constexpr double kToneGain = 4.0;
    static constexpr double kToneCompanionShare = 0.2;
    static constexpr double kToneCompanionRatio = 0.9;

    // Plays a tone of `hertz` for `forDuration` seconds at `atVolumeLevel` (samples are
    // 4 x volume x (0.8 main + 0.2 companion), limited to full scale), as a sine or a square
    // form, with a companion sine at 0.9 of the frequency. Only when idle (the engine is
    // started for it) or monitoring (the tone plays beside it). The delegate hears
    // "playFrequency" once the duration has passed. False when refused or when the sound
    // cannot start (the state is then as before the call).
    bool playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm);
    // Ends the tone. Main thread.
    void finalisePlayFrequency();
    // Runs microphone and speaker as monitoring does, without recording or analysis, so that
    // commands and tones can be tried under a session's audio set-up. Only when idle; false
    // (idle again) when the session or the I/O engine cannot start.
    bool pretendMonitoring();
    // Ends pretend monitoring (nothing happens when it is not on). Main thread.
    void endPretendMonitoring();

private:
    struct ToneState;
    struct ToneStateDeleter {
        void operator()(ToneState* state) const;
    };
    static ToneState* makeToneState();
    // The number of the tone now playing, which its end report must carry.
    std::uint64_t toneGenerationForCourier() const;

    std::unique_ptr<ToneState, ToneStateDeleter> tone_{makeToneState()};

    // ===== File playback (RozeManager_playback.cpp) ==============================================
    // Replay of a recorded file through the output callback. The output block runs on the
    // audio I/O thread: it reads the file, checks the block and puts what the rest of the
    // engine needs (the block's times, and its mono samples when it is re-analysed) in the
    // next slot of a preallocated ring, without allocating, locking or waiting; what it has to
    // say goes on an event ring. A helper thread, woken by a semaphore, says the events, queues
    // the end of the file on the main queue and queues the drain of the ring on the engine
    // queue, which analyses the blocks (or only dates them) and hands the packets to the
    // delegate in block order. Start, pause, resume, seek and the end run on the main thread.
public:
    static constexpr const char* kActionPlayback = "playback";
    // Blocks the ring holds: several seconds of sound, so a busy engine queue loses nothing.
    static constexpr std::uint32_t kPlaybackSlots = 512;

    // Opens `path` for playback with a new reader (the re-analysis flag is cleared). A reader
    // that cannot open the file is dropped and its outcome (code -1, a message naming the
    // file) returned. Main thread.
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path);
    // Whether the played blocks are analysed like live input; set after the path, before
    // the start.
    void setIsAnalyseAudioPlaybackRequired(bool required) { isAnalyseAudioPlaybackRequired_.store(required); }
    bool isAnalyseAudioPlaybackRequired() const { return isAnalyseAudioPlaybackRequired_.load(); }
    // Starts playing the opened file: activates the session for playback, asks the delegate
    // for the band the analysis watches, installs the output block and starts the reader and
    // the I/O engine. Time stamps are `startDate` + the time into the file. False, with the
    // state left idle and (except for a start that is not from idle) a status message posted,
    // when nothing was opened, the engine is busy, the file has two channels, the session
    // cannot be activated, the route moved, or the output does not start. Main thread.
    bool playbackAudioFileWithStartingDateStamp(const platform::Date& startDate);
    // Only while playing (3, 1): paused (3, 4), the I/O engine and the reader stopped.
    void pausePlayback();
    // Only while paused (3, 4): playing again.
    void resumePlayback();
    // Moves the play position (seconds into the file, clamped to the file). While paused only
    // the reader moves; while playing the output stops around the move. False unless a
    // replay is playing or paused. Main thread.
    bool seekAudioPosition(double seconds);
    // The same as finalisePlayback.
    void ceasePlayback();
    // Ends the replay: idle again, the output stopped and the units released, the reader
    // dropped; once the engine queue has handled the last played block the delegate hears
    // "playback". Nothing happens without a replay. Main thread.
    void finalisePlayback();

    // The rate the replay's packets are labelled and analysed with: the output rate, the rate
    // at which the samples arrive (0 before the first start).
    double playbackLabelRate() const;
    // Output callbacks skipped because the previous one had not finished, over all replays.
    std::uint64_t playbackCallbacksSkipped() const;

private:
    struct PlaybackState;
    struct PlaybackStateDeleter {
        void operator()(PlaybackState* state) const;
    };
    static PlaybackState* makePlaybackState();
    void playbackOutputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept;
    void playbackHelperLoop();
    void drainPlaybackBlocks();
    void processPlaybackSlot(std::uint64_t index);
    void endOfPlayback();
    void completePlayback(std::uint64_t run);
    // Undoes a start that failed after the session was activated: back to idle, the output
    // and the units released, `message` (when any) posted as the status message.
    void abandonPlaybackStart(const std::optional<std::string>& message);
    // Pauses the engine, removes the replay's block, releases the units and stops the reader.
    void stopPlaybackOutput();

    std::atomic<bool> isAnalyseAudioPlaybackRequired_{false};
    std::unique_ptr<PlaybackState, PlaybackStateDeleter> playback_{makePlaybackState()};

    // ===== The session recording on a slow or failing disk (RozeManager_writer.cpp) ==============
public:
    // Seconds of the session's audio its writer holds while the disk does not take it.
    static constexpr double kSecondsHeldForSlowDisk = 60.0;
    // NovocaineDelegate: the session recording's file stopped taking data. The delegate ends
    // the session, keeping what was recorded (true); the file of a voice command is not the
    // session's, and its writer posts the fatal error (false). The writer's feeder.
    bool recordingFileFailed(const AudioFileWriter& writer, const std::string& message) override;

private:
    // Tells the delegate of the sound the session's writer lost since the last call: the gaps
    // its disk was too slow for, once closed, and, at the end (`final`), what its file never
    // took. Engine queue.
    void reportRecordingLosses(const AudioFileWriter& writer, bool final);
    // Every loss of the session's sound reaches the session model here, once, with its cause
    // (any thread; said on the main thread).
    void reportSoundMissing(double seconds, platform::audio::LostSoundCause cause, const std::string& note);
    void reportNotAnalysed(double seconds);

    const AudioFileWriter* recordingLossesOf_ = nullptr; // engine queue
    std::int64_t recordingGapFramesReported_ = 0;         // engine queue
    std::int64_t recordingMemoryGapFramesReported_ = 0;   // engine queue
    std::int64_t recordingGapsClosedSeen_ = 0;            // engine queue
    std::atomic<bool> recordingFileFailureReported_{false};
};

} // namespace audio
