// Live monitoring: the start and the stop, the input block on the audio I/O thread, the
// hand-off of its blocks to the engine queue, the packet routine and the rate-converting
// write of the recording.

#include "audio/NVLowpassFilter.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/TextFormat.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/SpscRing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <libresample.h>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

namespace audio {

namespace {

// Processing times are measured on the real monotonic clock, not the platform clock: they
// judge whether this processor keeps up, and a sped-up platform clock would multiply them.
// steady_clock is read without a lock, so the audio I/O thread may read it too.
double realSeconds() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::uint32_t kWriteBufferSamples = 10240;
constexpr std::uint32_t kDecimationHistory = 3;
// Blocks the feeder hands on together at real speed: one display point's worth (3 x 21 ms).
constexpr std::uint64_t kBlocksPerHandOff = 3;

// What the input block has to say, said later by the feeder thread.
struct LiveEvent {
    enum class Kind : std::uint8_t {
        ConcurrentSkipped,
        ConcurrentResumed,
        CleanupRequested,
        FramesTooMany,
        FramesTooFew,
        AllZero,
        Duplicate,
        Channels,
        QueueLength,
        QueueBackToZero,
        RealTimeOverrun,
        RingFull,
    };
    Kind kind = Kind::AllZero;
    std::int64_t count = 0;
    double value = 0;
    double packet = 0;
};

void postAssertTrap(const char* function, long line, const char* message) {
    const std::string place = textFormat("[%s Line %ld]", function, line);
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFatalInteruption),
        textFormat("Assert Trap at '%s':~: %s", place.c_str(), message));
}

} // namespace

// One block on its way from the input block to the engine queue. The input block fills every
// field but `date`, which the feeder adds; the engine queue reads it all.
struct LiveSlot {
    std::array<float, RozeManager::kLiveFrames> samples{};
    double packetCount = 0;
    double timeIntoRecording = 0;
    double capturedAt = 0; // real seconds
    platform::Date date;
    bool commandPlaying = false;
    bool frequencyPlaying = false;
    std::uint64_t generation = 0;
    // Frames the real-time callback had to drop just before this block (the ring was full):
    // written as silence first, so the recording keeps the session's length.
    std::uint64_t droppedBefore = 0;
};

struct RozeManager::LiveState {
    // ---- The hand-off ------------------------------------------------------------------------
    // A ring of slots with three counters that only grow. The input block fills slot
    // `written` and publishes it with a release store of `written`; the feeder (or, on the
    // thread of a recording that drives the clock, the input block itself) acquires it,
    // stamps the date and publishes with a release store of `stamped`; the engine queue
    // acquires that, processes the slot and hands it back with a release store of `consumed`,
    // which the input block acquires before reusing the slot. Each field of a slot thus has
    // one writer at a time and every reader sees it complete.
    std::unique_ptr<LiveSlot[]> slots{new LiveSlot[kLiveSlots]};
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> stamped{0};
    alignas(64) std::atomic<std::uint64_t> consumed{0};
    platform::audio::SpscRing<LiveEvent, 512> events;
    std::atomic<std::uint64_t> droppedEvents{0};
    std::atomic<std::uint64_t> droppedForRoom{0};
    // Frames dropped since the last block written (input block only).
    std::uint64_t droppedUnplaced = 0;
    sem_t wake;
    std::atomic<bool> stopFeeder{false};
    std::atomic<bool> drainScheduled{false};
    std::atomic<bool> wakePending{false};
    // At real speed the input block wakes the feeder for every `blocksPerHandOff`-th block (the
    // displays take a point every three blocks; the engine queue then takes the blocks in
    // batches and sleeps in between), for an event, and for any block while the feeder sleeps
    // idle. The feeder waits for at most `handOffWait` real seconds, so the blocks of a batch
    // that the input leaves short (at its end) are taken all the same. A stepped or sped-up
    // clock hands every block on at once.
    std::atomic<std::uint64_t> blocksPerHandOff{1};
    std::atomic<double> handOffWait{0.1};
    std::atomic<bool> feederIdle{false};
    std::thread feeder;
    // The hand-over of written blocks to the engine queue: the feeder's, or the input block's
    // own on the thread of a recording that drives the clock (handOnLiveBlocks).
    std::mutex handOnM;
    platform::Date lastDate; // under handOnM
    bool feederStarted = false;

    // ---- One monitoring run: set by the start before the input block is installed ---------
    std::atomic<std::uint64_t> generation{0};
    // The ring's count when the stop was asked: every block written before it belongs to the
    // session and is recorded, however far behind the engine queue is; the last of them is the
    // final block.
    std::atomic<std::uint64_t> finalIndex{~std::uint64_t(0)};
    double monitoringRate = 48000;
    double recordingRate = 16000;
    double blockInterval = kLiveFrames / 48000.0;
    std::uint32_t minBin = 1;
    std::uint32_t maxBin = 2;
    std::string recordingPath;
    std::unique_ptr<platform::dsp::RealFFT> fft;
    std::unique_ptr<NVLowpassFilter> lowPass;
    // The engine queue's own reference to the recording's writer.
    std::shared_ptr<AudioFileWriter> writer;

    // ---- The input block (audio I/O thread only) ----------------------------------------------
    std::int64_t skipped = 0;
    std::int64_t reportStep = 1;
    std::uint32_t previousChecksum = 0;
    double packetCount = 0;
    double timeIntoRecording = 0;
    std::int64_t largestQueueReported = 0;
    std::atomic<double> lastInputProcessingTime{0};
    std::atomic<double> inputSeconds{0};
    // Frames of whole blocks the input gave since the engine was made, kept or dropped.
    std::atomic<std::uint64_t> framesDelivered{0};

    // ---- The packet routine (engine queue) ------------------------------------------------
    std::array<std::pair<const char*, double>, 8> timing{};
    std::size_t timingCount = 0;
    double timingStart = 0;
    bool timingCreated = false;
    bool slowProcessor = false;
    float partialFrameTracker = 0;
    std::int32_t resampleOverrunCounter = 0;
    std::array<float, kLiveFrames> clipped{};
    std::array<float, kLiveFrames + 1> writeBuffer{};
    std::array<float, kLiveFrames> analysisWorking{};
    RozeAnalysisPacket analysisPacket{static_cast<std::int32_t>(kLiveFrames)};
    // The analysis keeps up or passes over blocks: with more than `analysisBacklogLimit` blocks
    // waiting, a block is written but not analysed, so that the recording never waits for the
    // analysis. Counted, and told to the session model when the analysis has caught up (or
    // every few seconds while it stays behind).
    std::uint64_t analysisBacklogLimit = 94;
    std::uint64_t notAnalysedUnreported = 0;
    double notAnalysedReportedAt = 0; // the run's seconds
    std::atomic<std::uint64_t> notAnalysedBlocks{0};
    // A test's seam: real seconds each analysis of a block takes in addition, as on a slow or
    // loaded machine.
    std::atomic<double> analysisDelayForTesting{0};
    std::array<float, kLiveFrames + 1> silence{};
    double refusedUnreported = 0; // seconds of blocks the recording refused, not yet told

    // ---- The write step (engine queue) ----------------------------------------------------
    bool fastProcessorTaken = false;
    bool fastProcessor = false;
    void* resampler = nullptr;
    double factor = 1.0;
    std::array<float, kWriteBufferSamples> resampleIn{};
    std::int32_t resampleInFill = 0;
    std::array<float, kWriteBufferSamples> resampleOut{};
    std::array<float, kDecimationHistory + kLiveFrames> decimation{};
    std::uint32_t decimationFactor = 1;

    // While a recording drives the clock, time waits for the blocks handed on here: from the
    // input block through the feeder to the engine queue, until the block has been processed.
    int busyCheck = 0;

    LiveState() {
        sem_init(&wake, 0, 0);
        busyCheck = platform::Clock::addBusyCheck([this] {
            return written.load(std::memory_order_acquire) != consumed.load(std::memory_order_acquire);
        });
    }
    ~LiveState() {
        platform::Clock::removeBusyCheck(busyCheck);
        if (resampler)
            resample_close(resampler);
        sem_destroy(&wake);
    }

    void mark(const char* label) {
        if (timingCount < timing.size())
            timing[timingCount++] = {label, realSeconds() - timingStart};
    }
    void say(const LiveEvent& e) noexcept {
        if (!events.push(e))
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
        wakeFeeder();
    }
    // One wake-up for whatever was published since the feeder last woke: the feeder clears
    // the flag before it looks at the rings, so nothing published after that is missed.
    void wakeFeeder() noexcept {
        if (!wakePending.exchange(true, std::memory_order_acq_rel))
            sem_post(&wake);
    }
};

RozeManager::LiveState* RozeManager::makeLiveState() {
    return new LiveState();
}

void RozeManager::LiveStateDeleter::operator()(LiveState* state) const {
    delete state;
}

std::uint64_t RozeManager::liveBlocksDroppedForRoom() const {
    return live_->droppedForRoom.load();
}

std::uint64_t RozeManager::liveFramesDelivered() const {
    return live_->framesDelivered.load();
}

std::uint64_t RozeManager::liveBlocksNotAnalysed() const {
    return live_->notAnalysedBlocks.load();
}

void RozeManager::setAnalysisDelayForTesting(double seconds) {
    live_->analysisDelayForTesting.store(seconds);
}

double RozeManager::liveInputBlockSeconds() const {
    return live_->inputSeconds.load();
}

// ---------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------

bool RozeManager::startMonitoringAudioWithRecording(const std::string& path, double recordAtSampleRate,
                                                    const platform::FolderHandle* folder) {
    if (path.empty()) {
        ADX_FAIL("Logic Error");
        return false;
    }
    if (primaryState_.load() != monitorIdle)
        return false;
    if (!(recordAtSampleRate > 0) || !std::isfinite(recordAtSampleRate)) {
        ADX_LOG("Recording rate %f refused", recordAtSampleRate);
        return false;
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (!engine)
        return false;

    isBluetoothInUse_.store(false);
    std::string resolved = path;
    if (path.front() != '/') {
        if (frame::AppDelegateHub* hub = frame::AppDelegateHub::shared())
            resolved = hub->appDirDocuments() + "/" + path;
    }
    ADX_LOG("URL: %s", resolved.c_str());

    const std::string name = std::filesystem::path(path).filename().string();
    if (folder)
        resolved = folder->pathOf(name);
    std::shared_ptr<AudioFileWriter> writer =
        folder ? AudioFileWriter::initInFolder(*folder, name, static_cast<float>(recordAtSampleRate), 1)
               : AudioFileWriter::initWithAudioFileURL(resolved, static_cast<float>(recordAtSampleRate), 1);
    if (!writer)
        return false;
    writer->setDelegate(this);
    // A disk that stops answering for a while holds up the file, not the session: the writer
    // keeps a minute or more of the sound for it.
    writer->holdAudioForSlowDisk(kSecondsHeldForSlowDisk);
    recordingFileFailureReported_.store(false);
    // A recording that never received a sample is not left behind as an empty file.
    auto discard = [&] {
        writer->stop();
        if (folder) {
            folder->unlink(name);
            return;
        }
        std::error_code ec;
        std::filesystem::remove(resolved, ec);
    };

    auto& session = platform::audio::AudioSessionPlatform::sharedInstance();
    const double rate = session.sampleRate();
    if (!(rate > 0)) {
        ADX_LOG("The audio session has no rate (%f): monitoring not started", rate);
        discard();
        return false;
    }
    setFilterSamplingRate(static_cast<float>(rate));
    monitoringSampleRate_.store(rate);

    if (std::optional<std::string> moved = RozeAudioSession::sharedInstance().checkAudioSessionCurrentRouteIsTheSame();
        moved && !moved->empty()) {
        ADX_LOG("%s", moved->c_str());
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationStatusMessage), *moved);
        discard();
        return false;
    }

    const platform::audio::AudioRouteDescription route = session.currentRoute();
    if (!route.inputs.empty() && route.inputs.front().isBluetooth())
        isBluetoothInUse_.store(true);
    setPrimaryState(monitorListening);
    setSecondaryState(secondaryIdle);
    backgroundThreadQueueCount_.store(0);
    bHasBeenAnAudioInterruption_.store(false);
    audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.store(0);
    timeLostToInteruptionsWhileMonitoring_.store(0);

    // The run's state, complete before the input block can see it.
    LiveState& L = *live_;
    L.generation.fetch_add(1);
    L.monitoringRate = rate;
    L.recordingRate = recordAtSampleRate;
    L.blockInterval = kLiveFrames / rate;
    const bool realSpeed = !platform::Clock::isManual() && platform::Clock::speed() == 1.0;
    L.blocksPerHandOff.store(realSpeed ? kBlocksPerHandOff : 1, std::memory_order_relaxed);
    L.handOffWait.store(2.0 * double(kBlocksPerHandOff) * L.blockInterval, std::memory_order_relaxed);
    L.recordingPath = resolved;
    if (!L.fft)
        L.fft = std::make_unique<platform::dsp::RealFFT>(10);
    L.lowPass = std::make_unique<NVLowpassFilter>(static_cast<float>(rate));
    L.minBin = 1;
    L.maxBin = 2;
    if (RozeManagerDelegate* d = delegate()) {
        std::uint32_t minBin = 1;
        std::uint32_t maxBin = 2;
        if (d->getTargettedFrequencyRangeForSampleRate(rate, kLiveFrames, minBin, maxBin)) {
            L.minBin = minBin;
            L.maxBin = maxBin;
        }
    }
    L.writer = writer;
    L.finalIndex.store(~std::uint64_t(0));
    // Two seconds of blocks may wait for the analysis before it passes over some.
    L.analysisBacklogLimit = static_cast<std::uint64_t>(std::ceil(kSecondsAnalysisMayFallBehind / L.blockInterval));
    L.notAnalysedUnreported = 0;
    L.notAnalysedReportedAt = 0;
    L.droppedUnplaced = 0;
    L.refusedUnreported = 0;
    L.skipped = 0;
    L.reportStep = 1;
    L.previousChecksum = 0;
    L.packetCount = 0;
    L.timeIntoRecording = 0;
    L.largestQueueReported = 0;
    L.lastInputProcessingTime.store(0);
    {
        // The floor that keeps a run's dates in order is the run's own: an earlier run's last
        // date (ahead of the wall after a recording read faster than real time) would date this
        // whole run at that moment.
        std::lock_guard lock(L.handOnM);
        L.lastDate = platform::Date{};
    }
    {
        std::lock_guard lock(writerM_);
        fileWriter_ = writer;
        monitorFileURL_ = resolved;
    }
    concurrentBlocks_.store(0);
    monitorState_.store(monitorSetUp);
    finaliseClaimed_.store(false);

    if (!L.feederStarted) {
        L.feederStarted = true;
        L.stopFeeder.store(false);
        L.feeder = std::thread([this] { feederLoop(); });
    }

    engine->setInputBlock(
        [this](float* data, std::uint32_t numFrames, std::uint32_t numChannels) { liveInputBlock(data, numFrames, numChannels); });
    inputBlockInstalled_ = true;
    engine->play();
    if (!engine->playing()) {
        // No slice would ever come: a session that seemed to monitor would record nothing.
        ADX_LOG("The audio I/O engine did not start: monitoring not started");
        engine->setInputBlock(nullptr);
        inputBlockInstalled_ = false;
        {
            std::lock_guard lock(writerM_);
            fileWriter_.reset();
        }
        runOnEngineQueueAndWait([&L] { L.writer.reset(); });
        discard();
        setPrimaryState(monitorIdle);
        return false;
    }
    return true;
}

void RozeManager::ceaseMonitoringAudio() {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Enter");
    // A run whose first slice has not come yet stops too: a silent input must not make the
    // session unstoppable. With no run (idle, or a run already finalised) nothing happens;
    // a run stops whatever the primary state (a failed block-size restart leaves it idle).
    if (!inputBlockInstalled_)
        return;
    std::int64_t state = monitorState_.load();
    while (state == monitorRunning || state == monitorSetUp) {
        if (monitorState_.compare_exchange_weak(state, monitorStopRequested)) {
            live_->finalIndex.store(live_->written.load(std::memory_order_acquire));
            if (monitoringFinaliseTimer_)
                monitoringFinaliseTimer_->invalidate();
            std::weak_ptr<int> alive = lifetime_;
            monitoringFinaliseTimer_ = platform::dispatch::Timer::scheduled(
                kMonitoringFinaliseDelay, false, [this, alive](platform::dispatch::Timer&) {
                    if (alive.lock())
                        finaliseCeaseMonitoringAudio(true);
                });
            return;
        }
    }
}

void RozeManager::finaliseCeaseMonitoringAudio(bool calledByTimer) {
    ADX_ASSERT_MAIN_THREAD();
    // The timer and the input block's clean-up request may both arrive: the first one wins.
    if (finaliseClaimed_.exchange(true)) {
        ADX_LOG("Finalise already under way (%s)", calledByTimer ? "timer" : "nil");
        return;
    }
    ADX_LOG("Enter");
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kActivityInProgressLastState),
                    calledByTimer ? "RozeManager:finaliseCeaseMonitoringAudio:timer"
                                  : "RozeManager:finaliseCeaseMonitoringAudio:nil");
    store.synchronize();

    if (monitoringFinaliseTimer_) {
        monitoringFinaliseTimer_->invalidate();
        monitoringFinaliseTimer_.reset();
    }
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController()) {
        engine->pause();
        // Returns once no callback holds the block: nothing more enters the ring.
        engine->setInputBlock(nullptr);
        inputBlockInstalled_ = false;
        engine->disposeOfAudioUnits();
    }
    // The writer and the converter are released on the engine queue after the blocks still
    // queued there, never beside them.
    const std::uint64_t generation = live_->generation.load();
    backgroundQueue_->async([this, generation] { cleanUpMonitoringOnEngineQueue(generation); });
}

void RozeManager::cleanUpMonitoringOnEngineQueue(std::uint64_t generation) {
    LiveState& L = *live_;
    // The last slices may still be with the feeder: wait (briefly) until it has passed them on.
    const double giveUp = realSeconds() + 2.0;
    while (L.stamped.load(std::memory_order_acquire) != L.written.load(std::memory_order_acquire) &&
           realSeconds() < giveUp) {
        sem_post(&L.wake);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    drainLiveBlocks();
    monitorState_.store(monitorCleaningUp);
    flushNotAnalysed();
    flushRefusedBlocks();
    if (L.droppedUnplaced > 0) {
        // Dropped after the last block that was kept: the recording ends there.
        reportSoundMissing(double(L.droppedUnplaced) / L.monitoringRate, platform::audio::LostSoundCause::Overflow,
                           "the engine queue was full and the audio thread could not wait");
        L.droppedUnplaced = 0;
    }

    if (generation == L.generation.load() && L.writer) {
        // A run stopped without its final block: what the converter still holds is written.
        if (L.resampler && L.resampleInFill >= 0) {
            int used = 0;
            const int produced =
                resample_process(L.resampler, L.factor, L.resampleIn.data(), L.resampleInFill, 1, &used,
                                 L.resampleOut.data(), static_cast<int>(kWriteBufferSamples));
            if (produced > 0)
                L.writer->writeNewAudio(L.resampleOut.data(), static_cast<std::uint32_t>(produced), 1);
            L.resampleInFill = 0;
        }
        if (secondaryState_.load() == audioInterrupted) {
            ADX_LOG("Audio Interupted State: Skip [self.fileWriter stop]");
            L.writer->clearOutputFile();
        } else {
            durationOfLastRecordingFile_.store(L.writer->getDuration());
            L.writer->stop();
        }
        reportRecordingLosses(*L.writer, true);
    }
    L.writer.reset();
    setFileWriter(nullptr);
    writeAudioDataToFile(nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, false, true);
    resetFilters();

    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::asyncMain([this, alive] {
        if (alive.lock())
            completeMonitoringStop();
    });
}

void RozeManager::completeMonitoringStop() {
    setPrimaryState(monitorIdle);
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController())
        engine->stopAudioUnitsAndDeactivateAudioSession();
    ADX_LOG("Exit: Recording Finalised");
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kActivityInProgressLastState),
                    "RozeManager:finaliseCeaseMonitoringAudio:DONE");
    store.synchronize();
    notifyActionComplete(kActionMonitoring);
}

bool RozeManager::resetnovocaineAudioControllerForNextUseAfterPlaybackOnly() {
    RozeAudioSession::ActivationRequest r;
    r.category = std::string(platform::audio::kCategoryPlayback);
    r.categoryOptions = 0;
    r.audioSessionMode = std::string(platform::audio::kModeDefault);
    r.inputEnabled = false;
    r.inputChannels = 1;
    r.outputEnabled = true;
    r.outChannels = 1;
    r.initialTargetSampleRate = 48000;
    r.requiredSamplesPerCall = 1024;
    r.createAudioUnits = true;
    r.useBluetoothWhenAvailable = true;
    return RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r) ==
           RozeAudioSession::audioSessionStatus_OK;
}

void RozeManager::disposeOfAudioUnits() {
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController())
        engine->disposeOfAudioUnits();
}

// ---------------------------------------------------------------------------------------
// The input block (audio I/O thread): no allocation, no lock, no wait (but in the hand-over
// on the thread of a recording that drives the clock, which is no sound card's)
// ---------------------------------------------------------------------------------------

void RozeManager::liveInputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    LiveState& L = *live_;
    const double started = realSeconds();

    if (concurrentBlocks_.load() > 0) {
        if (L.skipped % L.reportStep == 0) {
            L.say({LiveEvent::Kind::ConcurrentSkipped, L.skipped});
            L.reportStep *= 10;
        }
        ++L.skipped;
        return;
    }
    if (L.skipped > 0) {
        L.say({LiveEvent::Kind::ConcurrentResumed, L.skipped});
        L.skipped = 0;
        L.reportStep = 1;
    }

    std::int64_t state = monitorState_.load();
    if (state == monitorSetUp) {
        monitorState_.compare_exchange_strong(state, monitorRunning);
        state = monitorState_.load();
    }
    if (state == monitorFinalWritten) {
        if (monitorState_.compare_exchange_strong(state, monitorCleaningUp))
            L.say({LiveEvent::Kind::CleanupRequested});
        return;
    }
    if (state == monitorCleaningUp)
        return;

    if (numFrames != kLiveFrames || numChannels == 0 || !data) {
        L.say({numFrames > kLiveFrames ? LiveEvent::Kind::FramesTooMany : LiveEvent::Kind::FramesTooFew,
               static_cast<std::int64_t>(numFrames)});
        return;
    }

    concurrentBlocks_.fetch_add(1);
    // What the session heard: up to its stop.
    if (state == monitorRunning)
        L.framesDelivered.fetch_add(numFrames, std::memory_order_relaxed);
    const std::uint32_t checksum = calculateChecksumOfFloatArray(data, numFrames * numChannels, 1);
    // Silence (a muted microphone) is recorded like any sound: the recording and its time line
    // last as long as the session. Only the start of a silent stretch is said, not each block.
    if (checksum == 0) {
        if (L.previousChecksum != 0 || L.packetCount < 0.5)
            L.say({LiveEvent::Kind::AllZero, 0, 0, L.packetCount + 1});
    } else if (checksum == L.previousChecksum) {
        L.say({LiveEvent::Kind::Duplicate, 0, 0, L.packetCount + 1});
    }
    L.previousChecksum = checksum;

    const std::uint64_t w = L.written.load(std::memory_order_relaxed);
    if (w - L.consumed.load(std::memory_order_acquire) >= kLiveSlots && !waitForLiveRoom(w)) {
        // The engine queue is more than the ring behind and this is the real-time callback:
        // the slice cannot be kept. It is counted, and its place is kept as silence.
        L.droppedForRoom.fetch_add(1, std::memory_order_relaxed);
        L.droppedUnplaced += kLiveFrames;
        L.say({LiveEvent::Kind::RingFull, static_cast<std::int64_t>(L.droppedForRoom.load(std::memory_order_relaxed)),
               0, L.packetCount + 1});
        L.timeIntoRecording += L.blockInterval;
        concurrentBlocks_.fetch_sub(1);
        return;
    }
    LiveSlot& slot = L.slots[w % kLiveSlots];
    slot.droppedBefore = L.droppedUnplaced;
    L.droppedUnplaced = 0;
    // Mono: the mean of the channels of each frame (one channel is copied as it is).
    if (numChannels == 1) {
        std::memcpy(slot.samples.data(), data, kLiveFrames * sizeof(float));
    } else {
        const float scale = 1.0f / static_cast<float>(numChannels);
        for (std::uint32_t i = 0; i < kLiveFrames; ++i) {
            float sum = 0;
            for (std::uint32_t c = 0; c < numChannels; ++c)
                sum += data[std::size_t(i) * numChannels + c];
            slot.samples[i] = sum * scale;
        }
    }
    L.packetCount += 1;
    if (L.packetCount < 1.1)
        L.say({LiveEvent::Kind::Channels, static_cast<std::int64_t>(numChannels)});

    const std::int64_t queued = backgroundThreadQueueCount_.load();
    if (queued >= 4 && queued > L.largestQueueReported) {
        L.largestQueueReported = queued;
        L.say({LiveEvent::Kind::QueueLength, queued});
    } else if (queued == 0 && L.largestQueueReported > 0) {
        L.largestQueueReported = 0;
        L.say({LiveEvent::Kind::QueueBackToZero});
    }

    backgroundThreadQueueCount_.fetch_add(1);
    slot.packetCount = L.packetCount;
    slot.timeIntoRecording = L.timeIntoRecording;
    slot.capturedAt = started;
    slot.commandPlaying = isRecordedCommandPlaying_.load();
    slot.frequencyPlaying = isFrequencyCurrentlyPlaying_.load();
    slot.generation = L.generation.load(std::memory_order_relaxed);
    // Sequentially consistent with the feeder's idle flag: either the feeder sees this block
    // before it sleeps idle, or this block sees the flag and wakes it.
    L.written.store(w + 1, std::memory_order_seq_cst);
    if (platform::Clock::drivesOnThisThread()) {
        // The thread of a recording that drives the clock, not a sound card's: it waits for
        // each block's work anyway and hands the block on itself, which spares the feeder a
        // wake-up a block.
        handOnLiveBlocks();
    } else if ((w + 1) % L.blocksPerHandOff.load(std::memory_order_relaxed) == 0 ||
               L.feederIdle.load(std::memory_order_seq_cst) || platform::Clock::isDriven()) {
        // A driven clock waits for each block: it is handed on at once.
        L.wakeFeeder();
    }

    L.timeIntoRecording += L.blockInterval;
    concurrentBlocks_.fetch_sub(1);
    const double elapsed = realSeconds() - started;
    if (elapsed > L.blockInterval + 1e-6)
        L.say({LiveEvent::Kind::RealTimeOverrun, 0, elapsed, L.packetCount});
    L.lastInputProcessingTime.store(elapsed, std::memory_order_relaxed);
    L.inputSeconds.fetch_add(elapsed, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// The feeder thread: dates the blocks, says the events, wakes the engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::feederLoop() {
    pthread_setname_np(pthread_self(), "roze.feeder");
    LiveState& L = *live_;
    bool sleepIdle = false;
    for (;;) {
        bool timedOut = false;
        if (sleepIdle) {
            // Nothing came during a whole wait: sleep until the input block or an event wakes.
            L.feederIdle.store(true, std::memory_order_seq_cst);
            if (L.written.load(std::memory_order_seq_cst) == L.stamped.load(std::memory_order_relaxed) &&
                L.events.empty() && !L.stopFeeder.load()) {
                while (sem_wait(&L.wake) != 0 && errno == EINTR) {
                }
            }
            L.feederIdle.store(false, std::memory_order_seq_cst);
        } else {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            const double wait = std::max(L.handOffWait.load(std::memory_order_relaxed), 0.001);
            until.tv_sec += static_cast<time_t>(wait);
            until.tv_nsec += static_cast<long>((wait - std::floor(wait)) * 1e9);
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            while (sem_clockwait(&L.wake, CLOCK_MONOTONIC, &until) != 0) {
                if (errno != EINTR) {
                    timedOut = true;
                    break;
                }
            }
        }
        // An exchange, not a store: it reads the producer's "true", so whatever the producer
        // published before setting it is visible below.
        L.wakePending.exchange(false, std::memory_order_acq_rel);
        bool anything = false;
        LiveEvent e;
        while (L.events.pop(e)) {
            anything = true;
            try {
                switch (e.kind) {
                case LiveEvent::Kind::ConcurrentSkipped:
                    ADX_LOG("CONCURRENT INPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case LiveEvent::Kind::ConcurrentResumed:
                    platform::Log::writeLine(
                        textFormat("RESUMED AFTER CONCURRENT INPUT - %d BLOCKS SKIPPED", int(e.count)));
                    break;
                case LiveEvent::Kind::CleanupRequested: {
                    ADX_LOG("Cleanup Started");
                    std::weak_ptr<int> alive = lifetime_;
                    platform::dispatch::asyncMain([this, alive] {
                        if (alive.lock())
                            finaliseCeaseMonitoringAudio(false);
                    });
                    ADX_LOG("Cleanup Finalised");
                    break;
                }
                case LiveEvent::Kind::FramesTooMany:
                    ADX_LOG("Number of input frames from microphone is not N, got [%u]", unsigned(e.count));
                    break;
                case LiveEvent::Kind::FramesTooFew:
                    ADX_LOG("Number of input frames from microphone is not the same as N, got  [%u]",
                            unsigned(e.count));
                    break;
                case LiveEvent::Kind::AllZero:
                    ADX_LOG("Silent input from packet %.0f: all-zero blocks are recorded", e.packet);
                    break;
                case LiveEvent::Kind::Duplicate:
                    platform::Log::writeLine(textFormat(
                        "Duplicated Microphone Input Data Block Detected - not skipped. Packet: %.0f", e.packet));
                    break;
                case LiveEvent::Kind::Channels:
                    ADX_LOG("***** No of Channels: %d", int(e.count));
                    break;
                case LiveEvent::Kind::QueueLength:
                    platform::Log::writeLine(
                        textFormat("Queue for audio Analysis Background Queue is now %ld", long(e.count)));
                    break;
                case LiveEvent::Kind::QueueBackToZero:
                    platform::Log::writeLine("Queue for audio Analysis Background Queue is back to zero");
                    break;
                case LiveEvent::Kind::RealTimeOverrun:
                    platform::Log::writeLine(textFormat("REAL TIME THREAD PROCESSING TIME %.3f Exceeds Audio Interval %f",
                                                        e.value, L.blockInterval));
                    platform::Log::writeLine(textFormat("Packet Count: %.0f  \tTimestamps:\n%s", e.packet,
                                                        "'Start Block. Before check of atomic property'"));
                    break;
                case LiveEvent::Kind::RingFull:
                    ADX_LOG("The analysis queue is full: slice of packet %.0f dropped (%ld so far)", e.packet,
                            long(e.count));
                    break;
                }
            } catch (...) {
                // A log line that cannot be made is not worth the thread.
            }
        }
        if (std::uint64_t dropped = L.droppedEvents.exchange(0))
            ADX_LOG("%llu engine log lines were not said (their ring was full)", (unsigned long long)dropped);

        const bool pending = L.written.load(std::memory_order_acquire) != L.stamped.load(std::memory_order_acquire);
        anything = anything || pending;
        sleepIdle = timedOut && !anything;
        if (pending)
            handOnLiveBlocks();
        if (L.stopFeeder.load() && L.events.empty() &&
            L.stamped.load(std::memory_order_relaxed) == L.written.load(std::memory_order_acquire))
            return;
    }
}

// Dates the blocks written since the last hand-over and wakes the engine queue for them.
void RozeManager::handOnLiveBlocks() noexcept {
    LiveState& L = *live_;
    std::lock_guard lock(L.handOnM);
    const std::uint64_t w = L.written.load(std::memory_order_acquire);
    std::uint64_t s = L.stamped.load(std::memory_order_relaxed);
    if (s == w)
        return;
    const platform::Date now = platform::Date::now();
    const double nowReal = realSeconds();
    // A clock held still or driven by the recording stands at the block's start.
    const double speed = platform::Clock::isManual() || platform::Clock::isDriven() ? 0.0 : platform::Clock::speed();
    for (; s != w; ++s) {
        LiveSlot& slot = L.slots[s % kLiveSlots];
        // Never earlier than the block before: two readings of the clocks are not taken at one
        // instant.
        slot.date = std::max(now.addingTimeInterval(-(nowReal - slot.capturedAt) * speed), L.lastDate);
        L.lastDate = slot.date;
    }
    L.stamped.store(w, std::memory_order_seq_cst);
    if (!L.drainScheduled.exchange(true, std::memory_order_seq_cst)) {
        try {
            backgroundQueue_->async([this] { drainLiveBlocks(); });
        } catch (...) {
            L.drainScheduled.store(false);
        }
    }
}

void RozeManager::stopFeeder() {
    LiveState& L = *live_;
    if (!L.feederStarted)
        return;
    L.stopFeeder.store(true);
    sem_post(&L.wake);
    if (L.feeder.joinable())
        L.feeder.join();
    L.feederStarted = false;
}

// ---------------------------------------------------------------------------------------
// The engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::drainLiveBlocks() {
    frame::AdxAssertionHandler::install();
    LiveState& L = *live_;
    // The packets of a batch reach the delegate's queue with one wake-up, not one a block.
    platform::dispatch::WakeUpBatch batch;
    L.drainScheduled.store(false, std::memory_order_seq_cst);
    const std::uint64_t upTo = L.stamped.load(std::memory_order_seq_cst);
    for (std::uint64_t c = L.consumed.load(std::memory_order_relaxed); c < upTo; ++c) {
        try {
            processLiveSlot(c);
        } catch (const std::exception& e) {
            ADX_LOG("Block %llu failed: %s", (unsigned long long)c, e.what());
        } catch (...) {
            ADX_LOG("Block %llu failed", (unsigned long long)c);
        }
        L.consumed.store(c + 1, std::memory_order_release);
    }
}

void RozeManager::processLiveSlot(std::uint64_t index) {
    LiveState& L = *live_;
    LiveSlot& slot = L.slots[index % kLiveSlots];
    const double lastInput = L.lastInputProcessingTime.load(std::memory_order_relaxed);
    if (lastInput > L.blockInterval / 2)
        ADX_LOG("LAST REAL TIME THREAD ELAPSED %.3f Exceeds 50%% of Audio Interval %f", lastInput, L.blockInterval);
    std::int64_t state = monitorState_.load();
    // A block heard before the stop was asked is written like any other; the last is the final.
    if (state == monitorStopRequested && index + 1 < L.finalIndex.load())
        state = monitorRunning;
    if (slot.generation != L.generation.load() || (state != monitorRunning && state != monitorStopRequested)) {
        backgroundThreadQueueCount_.fetch_sub(1);
        return;
    }
    InputPacket p;
    p.samples = slot.samples.data();
    p.frameCount = kLiveFrames;
    p.maxFrames = kLiveFrames;
    p.packetCount = slot.packetCount;
    p.startDate = slot.date;
    p.currentElapsedTime = slot.timeIntoRecording;
    p.intervalBetweenPackets = L.blockInterval;
    p.inputMonitorState = state;
    p.recordedCommandPlaying = slot.commandPlaying;
    p.frequencyCurrentlyPlaying = slot.frequencyPlaying;
    p.monitorSampleRate = L.monitoringRate;
    p.recordingSampleRate = L.recordingRate;
    p.targettedFrequencyRangeMinimumBin = L.minBin;
    p.targettedFrequencyRangeMaximumBin = L.maxBin;
    p.hasOutputFile = !L.recordingPath.empty();
    p.preInitialisedFFT = L.fft.get();
    p.lowPassFilter = L.lowPass.get();
    p.numberOfPacketsQueued = backgroundThreadQueueCount_.load();
    // The recording never waits for the analysis: far behind, a block is only written.
    const std::uint64_t waiting = L.written.load(std::memory_order_acquire) - index;
    p.analyse = waiting <= L.analysisBacklogLimit;
    if (slot.droppedBefore > 0)
        placeDroppedSilence(slot.droppedBefore, p);
    audioProcessingRoutineForInputPacket(p);
    if (!p.analyse) {
        L.notAnalysedBlocks.fetch_add(1, std::memory_order_relaxed);
        ++L.notAnalysedUnreported;
    }
    // Told once the analysis has caught up, and every few seconds while it stays behind.
    if (L.notAnalysedUnreported > 0 &&
        (waiting <= 1 || slot.timeIntoRecording - L.notAnalysedReportedAt >= kNotAnalysedReportSeconds ||
         state == monitorStopRequested)) {
        flushNotAnalysed();
        L.notAnalysedReportedAt = slot.timeIntoRecording;
    }
}

void RozeManager::flushRefusedBlocks() {
    LiveState& L = *live_;
    if (!(L.refusedUnreported > 0))
        return;
    reportSoundMissing(L.refusedUnreported, platform::audio::LostSoundCause::WriterRefused,
                       "the recording refused blocks while its lock was busy");
    L.refusedUnreported = 0;
}

void RozeManager::flushNotAnalysed() {
    LiveState& L = *live_;
    if (L.notAnalysedUnreported == 0)
        return;
    reportNotAnalysed(double(L.notAnalysedUnreported) * L.blockInterval);
    L.notAnalysedUnreported = 0;
}

// Frames the real-time callback dropped for want of room: written as silence at their place
// (at the recording's rate), and told as sound missing.
void RozeManager::placeDroppedSilence(std::uint64_t frames, const InputPacket& p) {
    LiveState& L = *live_;
    const double seconds = double(frames) / L.monitoringRate;
    if (L.writer && p.recordingSampleRate > 0) {
        auto left = static_cast<std::uint64_t>(std::llround(seconds * p.recordingSampleRate));
        while (left > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kLiveFrames));
            if (!L.writer->writeNewAudio(L.silence.data(), n, 1))
                break;
            left -= n;
        }
    }
    ADX_LOG("%.2f s of input were dropped before the recording (the engine queue was full): recorded as silence",
            seconds);
    reportSoundMissing(seconds, platform::audio::LostSoundCause::Overflow,
                       "the engine queue was full and the audio thread could not wait");
}

// The input block on a thread that may wait (the sound server holds the sound meanwhile) waits
// for the engine queue to make room rather than drop the block; true once there is room.
bool RozeManager::waitForLiveRoom(std::uint64_t written) noexcept {
    LiveState& L = *live_;
    if (!platform::audio::IOUnit::inputThreadMayWait())
        return false;
    // Bounded: a queue that takes nothing for that long is not coming back for this block.
    const double giveUp = realSeconds() + kSecondsInputMayWaitForRoom;
    while (written - L.consumed.load(std::memory_order_acquire) >= kLiveSlots) {
        const std::int64_t state = monitorState_.load();
        if ((state != monitorRunning && state != monitorStopRequested) || realSeconds() > giveUp)
            return false;
        L.wakeFeeder();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void RozeManager::audioProcessingRoutineForInputPacket(const InputPacket& p) {
    LiveState& L = *live_;
    // On every path the block leaves the queue count and the timing list.
    struct Leave {
        RozeManager& m;
        LiveState& l;
        ~Leave() {
            l.timingCount = 0;
            m.backgroundThreadQueueCount_.fetch_sub(1);
        }
    } leave{*this, L};

    L.timingStart = realSeconds();
    if (!L.timingCreated) {
        L.timingCreated = true;
        L.slowProcessor = !isFastProcessor(p.packetCount);
    }
    if (p.packetCount < 1.1) {
        L.partialFrameTracker = 0;
        L.resampleOverrunCounter = 0;
    }
    L.mark("Start of Block.");
    if (!p.hasOutputFile || !p.samples || p.frameCount == 0 || p.frameCount > p.maxFrames ||
        p.frameCount > kLiveFrames)
        return;

    const bool isFinal = p.inputMonitorState == monitorStopRequested;
    if (isFinal) {
        monitorState_.store(monitorFinalWritten);
        ADX_LOG("isFinalPacket = YES");
    }

    const float* toWrite = p.samples;
    if (p.recordedCommandPlaying) {
        // The command being played is heard by the microphone: the recording keeps the room's
        // level, not the command's.
        float mean = 0;
        float deviation = 0;
        standardDeviationAndMeanOfVector(p.samples, p.frameCount, mean, deviation);
        const float limit = (p.frequencyCurrentlyPlaying ? 0.25f : 1.0f) * deviation;
        for (std::uint32_t i = 0; i < p.frameCount; ++i)
            L.clipped[i] = std::clamp(p.samples[i], -limit, limit);
        toWrite = L.clipped.data();
    }
    const bool accepted = writeAudioDataToFile(
        toWrite, p.packetCount, p.frameCount, static_cast<float>(p.recordingSampleRate),
        static_cast<float>(p.monitorSampleRate), p.lowPassFilter, L.writeBuffer.data(), &L.partialFrameTracker,
        L.timingStart, isFinal, false);
    if (isFinal)
        ADX_LOG("Final Write Completed. Status: %d", accepted ? 1 : 0);
    if (L.writer)
        reportRecordingLosses(*L.writer, false);
    if (!accepted) {
        // A block the recording refused is missing from it (a file that stopped taking data is
        // told on its own): told with the next block it takes, or at the end.
        if (L.writer && !L.writer->encoderFailure())
            L.refusedUnreported += p.intervalBetweenPackets;
        return;
    }
    flushRefusedBlocks();
    if (!p.analyse)
        return;
    if (const double delay = L.analysisDelayForTesting.load(std::memory_order_relaxed); delay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));

    L.mark("After writeAudioDataToFile");
    RozeAnalysisPacket& packet = L.analysisPacket;
    std::memcpy(packet.audioData(), p.samples, p.frameCount * sizeof(float));
    packet.setNumFrames(p.frameCount);
    packet.setDateTimeStamp(p.startDate);
    packet.setTimeIntoRecording(p.currentElapsedTime);
    packet.setPacketCount(p.packetCount);
    L.mark("After RozeAnalysisPacket Creation");
    if (p.preInitialisedFFT)
        audioAnalysisControlRoutineForPacket(packet, p.intervalBetweenPackets, p.targettedFrequencyRangeMinimumBin,
                                             p.targettedFrequencyRangeMaximumBin, L.analysisWorking.data(),
                                             *p.preInitialisedFFT, p.monitorSampleRate);
    L.mark("After audioAnalysisControlRoutineForPacket");

    const double elapsed = realSeconds() - L.timingStart;
    if (elapsed > p.intervalBetweenPackets + 1e-6) {
        TimingList list;
        for (std::size_t i = 0; i < L.timingCount; ++i)
            list.emplace_back(L.timing[i].first, L.timing[i].second);
        const std::string slowest = getLargestTimeInterval(list);
        if (!L.slowProcessor && slowest.find("writeAudioDataToFile - After down scaling with LibResample") !=
                                    std::string::npos) {
            L.resampleOverrunCounter += 1;
            if (p.numberOfPacketsQueued >= 6 && p.currentElapsedTime > 0 &&
                L.resampleOverrunCounter / p.currentElapsedTime > 2.0 && isFastProcessor(p.packetCount)) {
                auto& store = platform::UserDefaults::standard();
                store.setBool(std::string(settings_keys::kIsFastProcessorOverrideSetting), false);
                store.synchronize();
                L.slowProcessor = true;
                ADX_LOG("Have Reset");
            }
        }
        platform::Log::writeLine(
            textFormat("BackgroundQueue PROCESSING TIME %.3f Exceeds Audio Interval %f Thread Priority: %f Packet "
                       "Count: %.0f   %s",
                       elapsed, p.intervalBetweenPackets, 0.5, p.packetCount, slowest.c_str()));
    }
}

// ---------------------------------------------------------------------------------------
// The write step
// ---------------------------------------------------------------------------------------

bool RozeManager::writeAudioDataToFile(const float* samples, double packetCount, std::uint32_t numberOfFrames,
                                       float recordingSampleRate, float monitorSampleRate,
                                       NVLowpassFilter* lowPassFilter, float* workingBuffer,
                                       float* partialFrameTracker, double startTimeStamp, bool isFinalPacket,
                                       bool releaseMemoryObjects) {
    LiveState& L = *live_;
    if (releaseMemoryObjects) {
        if (L.resampler) {
            resample_close(L.resampler);
            L.resampler = nullptr;
        }
        L.resampleInFill = 0;
        return false;
    }
    const bool sessionStart = packetCount < 1.1;
    if (!L.fastProcessorTaken || sessionStart) {
        L.fastProcessorTaken = true;
        L.fastProcessor = isFastProcessor(packetCount);
        ADX_LOG("Fast Processor: %s", L.fastProcessor ? "YES" : "NO");
    }
    AudioFileWriter* writer = L.writer.get();
    if (!writer || !samples || numberOfFrames == 0 || numberOfFrames > kLiveFrames || !workingBuffer ||
        !(recordingSampleRate > 0) || !(monitorSampleRate > 0))
        return false;

    const double r = double(monitorSampleRate) / double(recordingSampleRate);
    if (std::fabs(r - 1.0) < 0.01)
        return writer->writeNewAudio(samples, numberOfFrames, 1);

    // A whole ratio of 2 or more is decimated on a slow processor; anything else (a fraction,
    // a rise in rate) goes through the converter, whatever the processor.
    const auto wholeRatio = static_cast<std::uint32_t>(std::trunc(r + 0.1));
    const bool decimate = !L.fastProcessor && wholeRatio >= 2 && r - wholeRatio <= 0.01 && lowPassFilter &&
                          partialFrameTracker;
    if (!decimate) {
        if (sessionStart) {
            L.resampleInFill = 0;
            L.factor = double(recordingSampleRate) / double(monitorSampleRate);
            if (L.resampler) {
                resample_close(L.resampler);
                L.resampler = nullptr;
            }
            if (L.factor > 0)
                L.resampler = resample_open(1, L.factor, L.factor);
            if (!L.resampler) {
                postAssertTrap(__func__, __LINE__, "Logic Error");
                return false;
            }
        }
        if (!L.resampler)
            return false;
        if (L.resampleInFill + numberOfFrames > kWriteBufferSamples) {
            ADX_LOG("Converter input backlog of %d samples dropped", int(L.resampleInFill));
            L.resampleInFill = 0;
        }
        std::memcpy(L.resampleIn.data() + L.resampleInFill, samples, numberOfFrames * sizeof(float));
        L.resampleInFill += static_cast<std::int32_t>(numberOfFrames);
        L.mark("writeAudioDataToFile - After adding input data to buffer");
        int used = 0;
        const int produced =
            resample_process(L.resampler, L.factor, L.resampleIn.data(), L.resampleInFill, isFinalPacket ? 1 : 0,
                             &used, L.resampleOut.data(), static_cast<int>(kWriteBufferSamples));
        if (used > 0 && used <= L.resampleInFill) {
            std::memmove(L.resampleIn.data(), L.resampleIn.data() + used,
                         std::size_t(L.resampleInFill - used) * sizeof(float));
            L.resampleInFill -= used;
        }
        L.mark("writeAudioDataToFile - After down scaling with LibResample");
        bool result = true;
        if (produced < 0) {
            ADX_LOG("The rate converter failed (%d)", produced);
            result = false;
        } else if (produced > 0) {
            result = writer->writeNewAudio(L.resampleOut.data(), static_cast<std::uint32_t>(produced), 1);
        }
        if (isFinalPacket && L.resampler) {
            resample_close(L.resampler);
            L.resampler = nullptr;
            L.resampleInFill = 0;
        }
        return result;
    }

    // Integer decimation behind a low-pass at the recording's Nyquist frequency.
    if (sessionStart) {
        std::fill(L.decimation.begin(), L.decimation.begin() + kDecimationHistory, 0.0f);
        L.decimationFactor = wholeRatio;
    }
    const std::uint32_t D = std::max<std::uint32_t>(L.decimationFactor, 1);
    float* sequence = L.decimation.data();
    std::memcpy(sequence + kDecimationHistory, samples, numberOfFrames * sizeof(float));
    const float corner = recordingSampleRate * 0.5f;
    if (lowPassFilter->cornerFrequency() != corner)
        lowPassFilter->setCornerFrequency(corner);
    if (lowPassFilter->Q() != 0.8f)
        lowPassFilter->setQ(0.8f);
    lowPassFilter->filterContiguousData(sequence + kDecimationHistory, numberOfFrames, 0);
    std::uint32_t n = numberOfFrames / D;
    for (std::uint32_t j = 0; j < n; ++j)
        workingBuffer[j] = sequence[std::size_t(j) * D];
    *partialFrameTracker += float(numberOfFrames % D) / float(D);
    if (*partialFrameTracker > 0.98f) {
        *partialFrameTracker = std::max(0.0f, *partialFrameTracker - 1.0f);
        if (n > 0) {
            workingBuffer[n] = workingBuffer[n - 1];
            ++n;
        }
    }
    L.mark("writeAudioDataToFile - After filtering and down scaling");
    // The history is the block's last filtered samples, so every output comes from the
    // low-passed signal.
    std::memcpy(sequence, sequence + numberOfFrames, kDecimationHistory * sizeof(float));
    (void)startTimeStamp;
    return writer->writeNewAudio(workingBuffer, n, 1);
}

} // namespace audio
