// Live monitoring: the start and the stop of a run. The input block and the feeder are in
// RozeManager_liveInput.cpp, the engine queue in RozeManager_liveQueue.cpp, the write of the
// recording in RozeManager_liveWrite.cpp; what could not be kept is told through
// RozeManager_lostSound.cpp.

#include "audio/RozeManager_liveState.h"

namespace audio {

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
    {
        std::lock_guard lock(finishFailureM_);
        lastRecordingFinishFailure_.reset();
    }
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
    const std::uint64_t perHandOff = platform::audio::periodsPerCaptureWake();
    L.blocksPerHandOff.store(realSpeed ? perHandOff : 1, std::memory_order_relaxed);
    L.handOffWait.store(2.0 * double(perHandOff) * L.blockInterval, std::memory_order_relaxed);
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
            // Stopped first: a file that failed is as long as what it kept.
            L.writer->stop();
            durationOfLastRecordingFile_.store(L.writer->getDuration());
            std::lock_guard lock(finishFailureM_);
            lastRecordingFinishFailure_ = L.writer->finishFailure();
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

} // namespace audio
