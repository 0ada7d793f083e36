// File playback: opening the file, the start, the output block on the audio I/O thread, the
// hand-off of the played blocks to the engine queue (re-analysis or time stamps only), pause,
// resume, seek and the end of the replay.

#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeAnalysisMath.h"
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
#include "platform/audio/SpscRing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <vector>

namespace audio {

namespace {

// Said by the helper thread for the output block, which may not log.
struct PlaybackEvent {
    enum class Kind : std::uint8_t {
        ConcurrentSkipped,
        ConcurrentResumed,
        EndOfFile,
        TimeDrift,
        BothChannelsZero,
        OneChannelZero,
        ChannelsDiffer,
        DuplicateStereo,
        AllZero,
        Duplicate,
        RingFull,
        BlockTooLarge,
        NotAnalysable,
        UnknownSpeed,
    };
    Kind kind = Kind::AllZero;
    std::int64_t count = 0;
    double a = 0;
    double b = 0;
    double c = 0;
    std::uint64_t run = 0;
};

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

// One played block on its way from the output block to the engine queue. The output block
// fills it and publishes it; the engine queue reads it and hands it back.
struct PlaybackSlot {
    std::array<float, RozeManager::kMaximumAnalysisFrames> samples{};
    std::uint32_t frames = 0;
    double analysisPacketCount = 0;
    double currentTime = 0;
    double interval = 0;
    platform::Date date;
    bool analyse = false;
    std::uint64_t run = 0;
};

struct RozeManager::PlaybackState {
    // ---- The hand-off ----------------------------------------------------------------------
    // A ring of slots and two counters that only grow. The output block fills slot `written`
    // and publishes it with a release store of `written`; the engine queue acquires it,
    // handles the slot and hands it back with a release store of `consumed`, which the
    // output block acquires before it reuses the slot.
    std::unique_ptr<PlaybackSlot[]> slots{new PlaybackSlot[kPlaybackSlots]};
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> consumed{0};
    platform::audio::SpscRing<PlaybackEvent, 256> events;
    std::atomic<std::uint64_t> droppedEvents{0};
    sem_t wake;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> stopHelper{false};
    std::atomic<bool> drainScheduled{false};
    std::thread helper;
    bool helperStarted = false;

    // ---- One replay: set on the main thread before the output block is installed --------
    std::atomic<std::uint64_t> run{0};
    std::atomic<bool> active{false};
    platform::Date startDate;
    double outputRate = 32000;
    std::atomic<double> labelRate{0};
    std::uint32_t minBin = 1;
    std::uint32_t maxBin = 2;
    std::unique_ptr<platform::dsp::RealFFT> fft;
    // The speed-2 reads: two blocks of the largest callback, sized at the start.
    std::vector<float> scratch;
    std::uint32_t readChannels = 1;
    // The I/O engine that holds the output block, while it does (main thread).
    std::weak_ptr<Novocaine> engineWithBlock;
    bool blockInstalled = false;

    // ---- The output block (audio I/O thread only) --------------------------------------------
    double packetCount = 0;
    double interval = 0;
    std::int64_t skipped = 0;
    std::int64_t reportStep = 1;
    bool finalRead = false;
    bool endNotified = false;
    double currentTime = 0;
    bool notStereoReported = false;
    std::uint32_t lastChecksum = 0;
    double analysisPacketCount = 0;
    std::atomic<std::uint64_t> skippedTotal{0};

    // ---- The engine queue ------------------------------------------------------------------------
    RozeAnalysisPacket analysisPacket{static_cast<std::int32_t>(kMaximumAnalysisFrames)};
    std::array<float, kMaximumAnalysisFrames> working{};

    PlaybackState() { sem_init(&wake, 0, 0); }
    ~PlaybackState() { sem_destroy(&wake); }

    void say(const PlaybackEvent& e) noexcept {
        if (!events.push(e))
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
        wakeHelper();
    }
    // One wake-up for whatever was published since the helper last woke: the helper clears
    // the flag before it looks at the rings, so nothing published after that is missed.
    void wakeHelper() noexcept {
        if (!wakePending.exchange(true, std::memory_order_acq_rel))
            sem_post(&wake);
    }
};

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

// ---------------------------------------------------------------------------------------
// The output block (audio I/O thread): no allocation, no lock, no wait
// ---------------------------------------------------------------------------------------

void RozeManager::playbackOutputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    PlaybackState& P = *playback_;
    const std::uint64_t run = P.run.load(std::memory_order_acquire);
    P.packetCount += 1;
    P.interval = P.outputRate > 0 ? double(numFrames) / P.outputRate : 0.0;

    if (concurrentBlocks_.load() > 0) {
        if (P.skipped % P.reportStep == 0) {
            P.say({PlaybackEvent::Kind::ConcurrentSkipped, P.skipped});
            P.reportStep *= 10;
        }
        ++P.skipped;
        P.skippedTotal.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (P.skipped > 0) {
        P.say({PlaybackEvent::Kind::ConcurrentResumed, P.skipped});
        P.skipped = 0;
        P.reportStep = 1;
    }
    if (!data || numChannels == 0)
        return;
    const std::size_t samples = std::size_t(numFrames) * numChannels;
    if (P.finalRead) {
        if (!P.endNotified) {
            P.endNotified = true;
            PlaybackEvent e{PlaybackEvent::Kind::EndOfFile};
            e.run = run;
            P.say(e);
        }
        std::fill(data, data + samples, 0.0f);
        return;
    }
    if (samples > Novocaine::kScratchSamples || std::size_t(numFrames) * 2 * P.readChannels > P.scratch.size()) {
        std::fill(data, data + samples, 0.0f);
        P.say({PlaybackEvent::Kind::BlockTooLarge, std::int64_t(numFrames)});
        return;
    }

    concurrentBlocks_.fetch_add(1);
    struct Leave {
        std::atomic<std::int64_t>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{concurrentBlocks_};

    const std::uint32_t speed = playbackSpeed_.load();
    const float rate = static_cast<float>(P.outputRate);
    std::uint32_t channelsRead = 1;
    double timeRead = P.currentTime;
    bool final = false;
    if (speed == 1) {
        readAudioDataFromFile(data, P.packetCount, numFrames, rate, &channelsRead, &timeRead, &final, false);
    } else if (speed == 2) {
        // Two blocks of the file into the scratch buffer, each output frame the mean of a pair.
        float* scratch = P.scratch.data();
        readAudioDataFromFile(scratch, P.packetCount, numFrames, rate, &channelsRead, &timeRead, &final, false);
        channelsRead = std::clamp<std::uint32_t>(channelsRead, 1, P.readChannels);
        const std::size_t half = std::size_t(numFrames) * channelsRead;
        if (!final) {
            std::uint32_t secondChannels = channelsRead;
            double discarded = 0;
            readAudioDataFromFile(scratch + half, P.packetCount + 1, numFrames, rate, &secondChannels, &discarded,
                                  &final, false);
        } else {
            std::fill(scratch + half, scratch + 2 * half, 0.0f);
        }
        for (std::uint32_t i = 0; i < numFrames; ++i)
            for (std::uint32_t c = 0; c < channelsRead; ++c)
                data[std::size_t(i) * channelsRead + c] = (scratch[std::size_t(2 * i) * channelsRead + c] +
                                                           scratch[std::size_t(2 * i + 1) * channelsRead + c]) *
                                                          0.5f;
    } else {
        // No such speed: silence, and nothing is passed on.
        std::fill(data, data + samples, 0.0f);
        P.say({PlaybackEvent::Kind::UnknownSpeed, std::int64_t(speed)});
        return;
    }
    if (channelsRead != numChannels) {
        if (channelsRead == 1 && numChannels >= 2) {
            // The mono block to every output channel, from the end backwards.
            for (std::uint32_t i = numFrames; i-- > 0;)
                for (std::uint32_t c = 0; c < numChannels; ++c)
                    data[std::size_t(i) * numChannels + c] = data[i];
        } else {
            roze::setTheNumberOfChannelsToRequired(numChannels, channelsRead, data, numFrames);
        }
    }
    if (final)
        P.finalRead = true;

    if (P.packetCount > 1.1 && std::fabs((timeRead - P.currentTime) - double(speed) * P.interval) > 0.001) {
        PlaybackEvent e{PlaybackEvent::Kind::TimeDrift};
        e.a = timeRead;
        e.b = timeRead - P.currentTime;
        e.c = P.interval;
        P.say(e);
    }
    P.currentTime = timeRead;

    // Silent and repeated blocks still sound, but are not passed on.
    std::uint32_t checksum = 0;
    if (numChannels == 2) {
        const std::uint32_t left = roze::calculateChecksumOfFloatArray(data, numFrames, 2);
        const std::uint32_t right = roze::calculateChecksumOfFloatArray(data + 1, numFrames, 2);
        if (left == 0 || right == 0) {
            P.say({left == 0 && right == 0 ? PlaybackEvent::Kind::BothChannelsZero
                                           : PlaybackEvent::Kind::OneChannelZero});
            return;
        }
        if (left != right && !P.notStereoReported) {
            P.notStereoReported = true;
            P.say({PlaybackEvent::Kind::ChannelsDiffer});
        }
        if (left == P.lastChecksum) {
            P.say({PlaybackEvent::Kind::DuplicateStereo});
            return;
        }
        checksum = left;
    } else {
        checksum = roze::calculateChecksumOfFloatArray(data, std::uint32_t(samples), 1);
        if (checksum == 0 || checksum == P.lastChecksum) {
            P.say({checksum == 0 ? PlaybackEvent::Kind::AllZero : PlaybackEvent::Kind::Duplicate});
            return;
        }
    }
    P.lastChecksum = checksum;

    const std::uint64_t w = P.written.load(std::memory_order_relaxed);
    if (w - P.consumed.load(std::memory_order_acquire) >= kPlaybackSlots) {
        P.say({PlaybackEvent::Kind::RingFull, 0, P.currentTime});
        return;
    }
    PlaybackSlot& slot = P.slots[w % kPlaybackSlots];
    slot.run = run;
    slot.frames = numFrames;
    slot.currentTime = P.currentTime;
    slot.interval = P.interval;
    slot.date = P.startDate.addingTimeInterval(P.currentTime);
    slot.analyse = isAnalyseAudioPlaybackRequired_.load();
    if (slot.analyse && numFrames > kMaximumAnalysisFrames) {
        P.say({PlaybackEvent::Kind::NotAnalysable, std::int64_t(numFrames)});
        slot.analyse = false;
    }
    if (slot.analyse) {
        if (numChannels == 1) {
            std::memcpy(slot.samples.data(), data, numFrames * sizeof(float));
        } else {
            const float scale = 1.0f / static_cast<float>(numChannels);
            for (std::uint32_t i = 0; i < numFrames; ++i) {
                float sum = 0;
                for (std::uint32_t c = 0; c < numChannels; ++c)
                    sum += data[std::size_t(i) * numChannels + c];
                slot.samples[i] = sum * scale;
            }
        }
        P.analysisPacketCount += 1;
        slot.analysisPacketCount = P.analysisPacketCount;
    }
    backgroundThreadQueueCount_.fetch_add(1);
    P.written.store(w + 1, std::memory_order_release);
    P.wakeHelper();
}

// ---------------------------------------------------------------------------------------
// The helper thread: says the events, schedules the end, wakes the engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::playbackHelperLoop() {
    pthread_setname_np(pthread_self(), "roze.playback");
    PlaybackState& P = *playback_;
    for (;;) {
        while (sem_wait(&P.wake) != 0 && errno == EINTR) {
        }
        // An exchange, not a store: it reads the producer's "true", so whatever the producer
        // published before setting it is visible below.
        P.wakePending.exchange(false, std::memory_order_acq_rel);
        PlaybackEvent e;
        while (P.events.pop(e)) {
            try {
                switch (e.kind) {
                case PlaybackEvent::Kind::ConcurrentSkipped:
                    ADX_LOG("CONCURRENT OUTPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case PlaybackEvent::Kind::ConcurrentResumed:
                    ADX_LOG("RESUMED AFTER CONCURRENT OUTPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case PlaybackEvent::Kind::EndOfFile: {
                    ADX_LOG("Playback Finished");
                    std::weak_ptr<int> alive = lifetime_;
                    const std::uint64_t run = e.run;
                    platform::dispatch::asyncMain([this, alive, run] {
                        if (alive.lock() && run == playback_->run.load())
                            endOfPlayback();
                    });
                    break;
                }
                case PlaybackEvent::Kind::TimeDrift:
                    ADX_LOG("Current Time: %f\tDifference: %f\tInterval: %f", e.a, e.b, e.c);
                    break;
                case PlaybackEvent::Kind::BothChannelsZero:
                    ADX_LOG("Both Channel Are All Zeroes Input Data Block Processing Skipped");
                    break;
                case PlaybackEvent::Kind::OneChannelZero:
                    ADX_LOG("One Channel Is All Zeroes Input Data Block Processing Skipped");
                    break;
                case PlaybackEvent::Kind::ChannelsDiffer:
                    platform::NotificationCenter::defaultCenter().post(
                        std::string(notifications::kAudioNotificationFatalInteruption),
                        std::string("Required Number of Channels = 2, Data is not mono converted to two channels"));
                    break;
                case PlaybackEvent::Kind::DuplicateStereo:
                    ADX_LOG("Duplicated File Input Data Block");
                    break;
                case PlaybackEvent::Kind::AllZero:
                    ADX_LOG("All Zero Input Data Block Skipped");
                    break;
                case PlaybackEvent::Kind::Duplicate:
                    ADX_LOG("Duplicated Input Data Block Skipped");
                    break;
                case PlaybackEvent::Kind::RingFull:
                    ADX_LOG("The analysis queue is full: played block at %f s not passed on", e.a);
                    break;
                case PlaybackEvent::Kind::BlockTooLarge:
                    ADX_LOG("An output block of %ld frames is larger than playback can fill: silence", long(e.count));
                    break;
                case PlaybackEvent::Kind::NotAnalysable:
                    ADX_LOG("A played block of %ld frames is too long to analyse: passed on unanalysed", long(e.count));
                    break;
                case PlaybackEvent::Kind::UnknownSpeed:
                    ADX_LOG("Playback speed %ld is not 1 or 2: silence", long(e.count));
                    break;
                }
            } catch (...) {
                // A log line that cannot be made is not worth the thread.
            }
        }
        if (std::uint64_t dropped = P.droppedEvents.exchange(0))
            ADX_LOG("%llu playback log lines were not said (their ring was full)", (unsigned long long)dropped);

        if (P.written.load(std::memory_order_seq_cst) != P.consumed.load(std::memory_order_acquire) &&
            !P.drainScheduled.exchange(true, std::memory_order_seq_cst)) {
            std::weak_ptr<int> alive = lifetime_;
            try {
                backgroundQueue_->async([this, alive] {
                    if (alive.lock())
                        drainPlaybackBlocks();
                });
            } catch (...) {
                P.drainScheduled.store(false);
            }
        }
        if (P.stopHelper.load() && P.events.empty())
            return;
    }
}

// ---------------------------------------------------------------------------------------
// The engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::drainPlaybackBlocks() {
    frame::AdxAssertionHandler::install();
    PlaybackState& P = *playback_;
    P.drainScheduled.store(false, std::memory_order_seq_cst);
    const std::uint64_t upTo = P.written.load(std::memory_order_seq_cst);
    for (std::uint64_t c = P.consumed.load(std::memory_order_relaxed); c < upTo; ++c) {
        try {
            processPlaybackSlot(c);
        } catch (const std::exception& e) {
            ADX_LOG("Played block %llu failed: %s", (unsigned long long)c, e.what());
        } catch (...) {
            ADX_LOG("Played block %llu failed", (unsigned long long)c);
        }
        backgroundThreadQueueCount_.fetch_sub(1);
        P.consumed.store(c + 1, std::memory_order_release);
    }
}

void RozeManager::processPlaybackSlot(std::uint64_t index) {
    PlaybackState& P = *playback_;
    PlaybackSlot& slot = P.slots[index % kPlaybackSlots];
    if (slot.run != P.run.load())
        return;
    const double labelRate = P.labelRate.load();
    if (!slot.analyse) {
        auto packet = std::make_shared<RozeSamplePacket>(labelRate, slot.frames);
        packet->setTimestamp(slot.date);
        packet->setCurrentTime(slot.currentTime);
        packet->setInterval(slot.interval);
        if (RozeManagerDelegate* d = delegate())
            d->packetForAudioNode(packet);
        return;
    }
    RozeAnalysisPacket& packet = P.analysisPacket;
    std::memcpy(packet.audioData(), slot.samples.data(), slot.frames * sizeof(float));
    packet.setNumFrames(slot.frames);
    packet.setDateTimeStamp(slot.date);
    packet.setTimeIntoRecording(slot.currentTime);
    packet.setPacketCount(slot.analysisPacketCount);
    if (P.fft)
        audioAnalysisControlRoutineForPacket(packet, slot.interval, P.minBin, P.maxBin, P.working.data(), *P.fft,
                                             labelRate);
}

} // namespace audio
