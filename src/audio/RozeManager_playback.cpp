// File playback, its control on the main thread: opening the file, the start, pause, resume,
// seek and the end of the replay. The output block, its helper thread and the engine queue
// that takes the played blocks are in RozeManager_playbackBlocks.cpp; the state both share is
// in RozeManager_playbackState.h.

#include "audio/RozeManager_playbackState.h"

#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/TextFormat.h"
#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace audio {

namespace {

void postStatusMessage(const std::string& text) {
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioModelNotificationStatusMessage),
                                                       text);
}

void postAssertTrap(const char* function, long line, const char* message) {
    const std::string place = textFormat("[%s Line %ld]", function, line);
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                       textFormat("Assert Trap at '%s':~: %s", place.c_str(), message));
}

constexpr const char* kOutputDidNotStart = "The sound output could not be started, so the recording cannot be played.";

} // namespace

RozeManager::PlaybackState* RozeManager::makePlaybackState() {
    return new PlaybackState();
}

void RozeManager::PlaybackStateDeleter::operator()(PlaybackState* state) const {
    // The engine goes while a replay plays: the I/O engine outlives it and must not call a
    // block that reaches into it.
    if (state->blockInstalled) {
        if (std::shared_ptr<Novocaine> engine = state->engineWithBlock.lock()) {
            engine->pause();
            engine->setOutputBlock(nullptr);
        }
        state->blockInstalled = false;
    }
    if (state->helperStarted) {
        state->stopHelper.store(true);
        sem_post(&state->wake);
        if (state->helper.joinable())
            state->helper.join();
    }
    delete state;
}

double RozeManager::playbackLabelRate() const {
    return playback_->labelRate.load();
}

std::uint64_t RozeManager::playbackCallbacksSkipped() const {
    return playback_->skippedTotal.load();
}

// ---------------------------------------------------------------------------------------
// Opening and starting
// ---------------------------------------------------------------------------------------

frame::AdxCallOutcome RozeManager::setAudioFilePathToPlayback(const std::string& path) {
    frame::AdxCallOutcome outcome;
    // The reader is read by a running output callback without a lock: it is never replaced
    // under a replay or a voice command that plays.
    if (playback_->active.load() || primaryState_.load() == monitorReplaying ||
        secondaryState_.load() == commandPlaying) {
        ADX_LOG("Playback already in progress (state %ld/%ld): %s not opened", long(primaryState_.load()),
                long(secondaryState_.load()), path.c_str());
        outcome.message = "Another recording is playing.";
        return outcome;
    }
    isAnalyseAudioPlaybackRequired_.store(false);
    auto reader = std::make_unique<AudioFileReader>();
    try {
        outcome = reader->openAudioFileURL(path);
    } catch (const std::exception& e) {
        outcome = frame::AdxCallOutcome{};
        outcome.message = textFormat("Error: %s Opening file URL %s", e.what(), path.c_str());
    }
    if (!outcome.isOK) {
        ADX_LOG("%s", outcome.message.value_or("The file could not be opened").c_str());
        setFileReader(nullptr);
        return outcome;
    }
    setFileReader(std::move(reader));
    return outcome;
}

bool RozeManager::playbackAudioFileWithStartingDateStamp(const platform::Date& startDate) {
    PlaybackState& P = *playback_;
    // A start while anything else runs is refused, not taken for a broken engine.
    if (primaryState_.load() != monitorIdle || P.active.load()) {
        ADX_LOG("Logic Error - state: %d", int(primaryState_.load()));
        return false;
    }
    backgroundThreadQueueCount_.store(0);
    isBluetoothInUse_.store(false);

    AudioFileReader* reader = fileReader();
    if (!reader) {
        ADX_LOG("No file has been opened for playback");
        return false;
    }
    if (reader->numChannels() != 1) {
        ADX_LOG("Playback refused: the file has %u channels", reader->numChannels());
        postStatusMessage(platform::localizedString("APPLICATION_ERROR_STEREO_INPUT"));
        return false;
    }

    RozeAudioSession& wrapper = RozeAudioSession::sharedInstance();
    RozeAudioSession::ActivationRequest r;
    r.category = std::string(platform::audio::kCategoryPlayback);
    r.categoryOptions = 0;
    r.audioSessionMode = std::string(platform::audio::kModeDefault);
    r.inputEnabled = false;
    r.inputChannels = 0;
    r.outputEnabled = true;
    r.outChannels = 1;
    r.initialTargetSampleRate = 32000;
    r.requiredSamplesPerCall = 1024;
    r.createAudioUnits = true;
    r.useBluetoothWhenAvailable = true;
    if (wrapper.setAudioSessionActiveForCategory(r) != RozeAudioSession::audioSessionStatus_OK) {
        const std::string message = wrapper.errorMessage().value_or(kOutputDidNotStart);
        ADX_LOG("%s", message.c_str());
        postStatusMessage(message);
        return false;
    }

    auto& session = platform::audio::AudioSessionPlatform::sharedInstance();
    const double rate = session.sampleRate();
    if (!(rate > 0) || !std::isfinite(rate)) {
        ADX_LOG("The audio session has no rate (%f): playback not started", rate);
        abandonPlaybackStart(std::string(kOutputDidNotStart));
        return false;
    }
    setFilterSamplingRate(static_cast<float>(rate));
    monitoringSampleRate_.store(rate);

    if (std::optional<std::string> moved = wrapper.checkAudioSessionCurrentRouteIsTheSame(); moved && !moved->empty()) {
        ADX_LOG("%s", moved->c_str());
        abandonPlaybackStart(*moved);
        return false;
    }
    const platform::audio::AudioRouteDescription route = session.currentRoute();
    if (!route.outputs.empty() && route.outputs.front().isBluetooth())
        isBluetoothInUse_.store(true);

    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (!engine) {
        abandonPlaybackStart(std::string(kOutputDidNotStart));
        return false;
    }

    setPrimaryState(monitorReplaying);
    setSecondaryState(secondaryIdle);
    // The blocks of an earlier replay may still be on the engine queue, with the transform
    // and band about to be replaced.
    runOnEngineQueueAndWait([] {});

    // The analysis block: the first power of two at or above the callback's length, no longer
    // than the analysis takes.
    const double n = std::round(rate * session.IOBufferDuration());
    unsigned log2n = n >= 2 ? static_cast<unsigned>(std::ceil(std::log2(n))) : 10u;
    log2n = std::clamp(log2n, 6u, 10u);
    const std::uint32_t frames = 1u << log2n;
    P.fft = std::make_unique<platform::dsp::RealFFT>(log2n);

    // The samples arrive at the output rate, so the packets are labelled, analysed and given
    // their band at that rate, one rate for the whole run.
    P.minBin = 1;
    P.maxBin = 2;
    if (RozeManagerDelegate* d = delegate()) {
        std::uint32_t minBin = 1;
        std::uint32_t maxBin = 2;
        try {
            if (d->getTargettedFrequencyRangeForSampleRate(rate, frames, minBin, maxBin)) {
                P.minBin = minBin;
                P.maxBin = maxBin;
            }
        } catch (...) {
            ADX_LOG("Delegate getTargettedFrequencyRangeForSampleRate failed");
        }
    }

    P.run.fetch_add(1);
    P.startDate = startDate;
    P.outputRate = rate;
    P.labelRate.store(rate);
    P.readChannels = std::max<std::uint32_t>(1, reader->numChannels());
    P.scratch.assign(2 * Novocaine::kScratchSamples * P.readChannels, 0.0f);
    P.packetCount = 0;
    P.interval = 0;
    P.skipped = 0;
    P.reportStep = 1;
    P.finalRead = false;
    P.endNotified = false;
    P.currentTime = 0;
    P.notStereoReported = false;
    P.lastChecksum = 0;
    P.analysisPacketCount = 0;
    concurrentBlocks_.store(0);
    if (!P.helperStarted) {
        P.helperStarted = true;
        P.stopHelper.store(false);
        P.helper = std::thread([this] { playbackHelperLoop(); });
    }
    P.active.store(true);

    // The file read is set up here, not by the first output block on the audio I/O thread.
    prepareToReadAudioDataFromFile(static_cast<float>(rate));
    const bool wasRunning = engine->playing();
    if (wasRunning)
        reader->play();
    engine->setOutputBlock([this](float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
        playbackOutputBlock(data, numFrames, numChannels);
    });
    P.engineWithBlock = engine;
    P.blockInstalled = true;
    if (!wasRunning) {
        reader->play();
        engine->play();
    }
    if (!engine->playing()) {
        // Nothing would ever be played: a replay that seemed to run would never end.
        ADX_LOG("The audio I/O engine did not start: playback not started");
        abandonPlaybackStart(std::string(kOutputDidNotStart));
        return false;
    }
    return true;
}

void RozeManager::stopPlaybackOutput() {
    PlaybackState& P = *playback_;
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController()) {
        engine->pause();
        // Returns once no callback holds the block: nothing more enters the ring.
        if (P.blockInstalled) {
            engine->setOutputBlock(nullptr);
            P.blockInstalled = false;
        }
        engine->disposeOfAudioUnits();
        engine->stopAudioUnitsAndDeactivateAudioSession();
    }
    if (AudioFileReader* reader = fileReader())
        reader->stop();
}

void RozeManager::abandonPlaybackStart(const std::optional<std::string>& message) {
    PlaybackState& P = *playback_;
    P.active.store(false);
    stopPlaybackOutput();
    // The file stays open, at its position: a later start may play it.
    readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);
    if (primaryState_.load() != monitorIdle)
        setPrimaryState(monitorIdle);
    if (secondaryState_.load() != secondaryIdle)
        setSecondaryState(secondaryIdle);
    if (message)
        postStatusMessage(*message);
}

// ---------------------------------------------------------------------------------------
// Pause, resume, seek
// ---------------------------------------------------------------------------------------

void RozeManager::pausePlayback() {
    if (primaryState_.load() != monitorReplaying || secondaryState_.load() != secondaryIdle)
        return;
    setSecondaryState(monitorReplayPaused);
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController())
        engine->pause();
    if (AudioFileReader* reader = fileReader())
        reader->pause();
}

void RozeManager::resumePlayback() {
    if (primaryState_.load() != monitorReplaying || secondaryState_.load() != monitorReplayPaused)
        return;
    setSecondaryState(secondaryIdle);
    if (AudioFileReader* reader = fileReader())
        reader->play();
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController()) {
        engine->play();
        if (!engine->playing())
            ADX_LOG("The audio I/O engine did not start again after the pause");
    }
}

bool RozeManager::seekAudioPosition(double seconds) {
    const std::int64_t secondary = secondaryState_.load();
    if (primaryState_.load() != monitorReplaying || (secondary != secondaryIdle && secondary != monitorReplayPaused))
        return false;
    AudioFileReader* reader = fileReader();
    if (!reader || !std::isfinite(seconds))
        return false;
    // A position outside the file is brought to its nearest end: past the end the replay
    // simply ends.
    const double duration = reader->currentFileDuration();
    const double target = std::clamp(seconds, 0.0, std::max(0.0, duration));
    if (target != seconds)
        ADX_LOG("Seek to %f seconds brought within the file (%f seconds)", seconds, duration);
    if (secondary == monitorReplayPaused) {
        reader->setCurrentTime(target);
        return true;
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (engine)
        engine->pause();
    reader->setCurrentTime(target);
    if (engine)
        engine->play();
    return true;
}

// ---------------------------------------------------------------------------------------
// The end
// ---------------------------------------------------------------------------------------

void RozeManager::ceasePlayback() {
    finalisePlayback();
}

void RozeManager::endOfPlayback() {
    // The platform has no background task to ask for: the end runs to completion here.
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kActivityInProgressTransientState),
                    "RozeManager:EOF Shutdown on Audio Input");
    store.synchronize();
    finalisePlayback();
}

void RozeManager::finalisePlayback() {
    if (!platform::dispatch::isMainThread())
        postAssertTrap(__func__, __LINE__, frame::kRequireMainThreadToExecute.data());
    PlaybackState& P = *playback_;
    // Only a replay is ended here (a voice command has its own end).
    if (primaryState_.load() == monitorIdle || !P.active.load())
        return;
    P.active.store(false);
    setPrimaryState(monitorIdle);
    setSecondaryState(secondaryIdle);
    stopPlaybackOutput();
    setFileReader(nullptr);
    ADX_LOG("Playback Finished");
    frame::ActivityInProgress::clearActivityInProgressSettings();
    resetnovocaineAudioControllerForNextUseAfterPlaybackOnly();
    readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);

    // The blocks still in the ring are handed on first; the filters go once no analysis can
    // use them; then the delegate hears that the replay is over.
    const std::uint64_t run = P.run.load();
    std::weak_ptr<int> alive = lifetime_;
    backgroundQueue_->async([this, alive, run] {
        if (!alive.lock())
            return;
        drainPlaybackBlocks();
        resetFilters();
        platform::dispatch::asyncMain([this, alive, run] {
            if (alive.lock())
                completePlayback(run);
        });
    });
}

void RozeManager::completePlayback(std::uint64_t run) {
    (void)run;
    notifyActionComplete(kActionPlayback);
}

} // namespace audio
