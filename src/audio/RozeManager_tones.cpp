// Synthesised tones (the corrective whistles and the test beeps) and pretend monitoring.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "frame/AdxAssertionHandler.h"
#include "platform/Log.h"
#include "platform/audio/AudioSessionTypes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace audio {

namespace {

// The square form's level: the sine of one radian, as the whistles were always voiced.
const double kSquareLevel = std::sin(1.0);
constexpr double kMainShare = 1.0 - RozeManager::kToneCompanionShare;

// One tone, owned by its output block and touched only by the audio I/O thread.
struct ToneRender {
    double frequency = 0;
    double duration = 0;
    double volume = 0;
    bool square = false;
    std::uint64_t generation = 0;
    std::uint64_t framesPlayed = 0;
    bool finished = false;
    // Phases in -1 ... 1: sin(2 pi p) runs two periods per turn of p, so p advances by
    // frequency / rate per frame for a tone at `frequency`.
    double mainPhase = 0;
    double companionPhase = 0;
};

// Back into -1 ... 1 by whole turns, keeping the overshoot: dropping it would detune the tone.
double wrapPhase(double p) {
    if (p > 1.0 || p < -1.0)
        p -= 2.0 * std::floor((p + 1.0) / 2.0);
    return p;
}

// Fills one output block; true when the tone's duration has passed at the start of this block
// (the first such block only). The time is counted in frames played, which is the output's
// own clock.
bool renderTone(ToneRender& t, double rate, float* data, std::uint32_t frames, std::uint32_t channels) noexcept {
    if (!(rate > 0)) {
        std::fill(data, data + std::size_t(frames) * channels, 0.0f);
        return false;
    }
    bool ended = false;
    if (!t.finished && double(t.framesPlayed) / rate > t.duration) {
        t.finished = true;
        ended = true;
    }
    const double step = t.frequency / rate;
    const double companionStep = RozeManager::kToneCompanionRatio * t.frequency / rate;
    const double level = RozeManager::kToneGain * t.volume;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = std::sin(twoPi * t.mainPhase);
        const double main = t.square ? (s > 0 ? kSquareLevel : -kSquareLevel) : s;
        const double companion = std::sin(twoPi * t.companionPhase);
        // Loud whistles go past full scale: they are limited there, which keeps their pitch.
        const double mixed = level * (kMainShare * main + RozeManager::kToneCompanionShare * companion);
        const float sample = static_cast<float>(std::clamp(mixed, -1.0, 1.0));
        for (std::uint32_t c = 0; c < channels; ++c)
            data[std::size_t(i) * channels + c] = sample;
        t.mainPhase = wrapPhase(t.mainPhase + step);
        t.companionPhase = wrapPhase(t.companionPhase + companionStep);
    }
    t.framesPlayed += frames;
    return ended;
}

} // namespace

struct RozeManager::ToneState {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> blockInstalled{false};
    // The I/O engine the block was installed on (set by a start on the main thread or the
    // default global queue, read by the end on the main thread).
    mutable std::mutex engineM;
    std::weak_ptr<Novocaine> engineSlot;
    void setEngine(const std::shared_ptr<Novocaine>& e) {
        std::lock_guard lock(engineM);
        engineSlot = e;
    }
    std::shared_ptr<Novocaine> engine() const {
        std::lock_guard lock(engineM);
        return engineSlot.lock();
    }
};

RozeManager::ToneState* RozeManager::makeToneState() {
    return new ToneState();
}

void RozeManager::ToneStateDeleter::operator()(ToneState* state) const {
    // A tone still playing when the engine goes leaves the shared I/O engine first.
    if (state->blockInstalled.load())
        if (std::shared_ptr<Novocaine> engine = state->engine())
            engine->setOutputBlock(nullptr);
    delete state;
}

std::uint64_t RozeManager::toneGenerationForCourier() const {
    return tone_->generation.load();
}

// ---------------------------------------------------------------------------------------
// Tones
// ---------------------------------------------------------------------------------------

bool RozeManager::playFrequency(double hertz, double forDuration, double atVolumeLevel, bool withSquareWaveForm) {
    const std::int64_t state = primaryState_.load();
    if (state != monitorIdle && state != monitorListening)
        return false;
    if (!std::isfinite(hertz) || !std::isfinite(forDuration) || !std::isfinite(atVolumeLevel)) {
        ADX_LOG("Tone refused: %f Hz for %f s at volume %f", hertz, forDuration, atVolumeLevel);
        return false;
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (!engine)
        return false;
    ensureCourier();

    const bool alone = state == monitorIdle;
    if (alone)
        setPrimaryState(monitorTone);
    else
        setSecondaryState(tonePlaying);
    // Puts the state back as it was: the caller treats false as a tone that did not play.
    auto restore = [&] {
        if (alone)
            setPrimaryState(monitorIdle);
        else
            setSecondaryState(secondaryIdle);
    };

    if (alone) {
        RozeAudioSession::ActivationRequest r;
        r.category = std::nullopt;
        r.categoryOptions = 0;
        r.audioSessionMode = std::string(platform::audio::kModeDefault);
        r.inputEnabled = false;
        r.outputEnabled = true;
        r.outChannels = 1;
        r.initialTargetSampleRate = 48000;
        r.requiredSamplesPerCall = 1024;
        r.createAudioUnits = true;
        r.useBluetoothWhenAvailable = true;
        auto& session = RozeAudioSession::sharedInstance();
        if (session.setAudioSessionActiveForCategory(r) != RozeAudioSession::audioSessionStatus_OK) {
            ADX_LOG("setAudioSessionActive Failed: %s", session.errorMessage().value_or(std::string()).c_str());
            restore();
            return false;
        }
        engine = novocaineAudioController();
    }

    if (!engine->hasAudioUnit() || !engine->outputBusUsed()) {
        // Beside a session that listens without a speaker the tone would never sound, so
        // never end, and its caller would wait for ever.
        ADX_LOG("No audio output: tone not played");
        restore();
        return false;
    }

    ToneState& T = *tone_;
    ToneRender tone;
    tone.frequency = hertz;
    tone.duration = forDuration;
    tone.volume = atVolumeLevel;
    tone.square = withSquareWaveForm;
    tone.generation = T.generation.fetch_add(1) + 1;
    isFrequencyCurrentlyPlaying_.store(true);

    Novocaine* io = engine.get();
    engine->setOutputBlock([this, tone, io](float* data, std::uint32_t numFrames, std::uint32_t numChannels) mutable {
        if (renderTone(tone, io->samplingRate(), data, numFrames, numChannels))
            reportFromOutputBlock({AudioThreadReport::Kind::ToneEnded, 0, 0, tone.generation});
    });
    T.setEngine(engine);
    T.blockInstalled.store(true);
    if ((alone || bPretendMonitoring_.load()) && !engine->playing())
        engine->play();
    if (!engine->playing()) {
        // Without a running engine the tone would never end and its caller would wait for ever.
        ADX_LOG("The audio I/O engine did not start: tone not played");
        engine->setOutputBlock(nullptr);
        T.blockInstalled.store(false);
        T.generation.fetch_add(1);
        isFrequencyCurrentlyPlaying_.store(false);
        if (alone) {
            engine->disposeOfAudioUnits();
            engine->stopAudioUnitsAndDeactivateAudioSession();
        }
        restore();
        return false;
    }
    return true;
}

void RozeManager::finalisePlayFrequency() {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Enter");
    ToneState& T = *tone_;
    isFrequencyCurrentlyPlaying_.store(false);
    std::shared_ptr<Novocaine> engine = T.engine();
    if (!engine)
        engine = novocaineAudioController();
    if (engine)
        engine->setOutputBlock(nullptr);
    T.blockInstalled.store(false);
    if (primaryState_.load() == monitorTone) {
        setPrimaryState(monitorIdle);
        if (engine) {
            engine->pause();
            engine->disposeOfAudioUnits();
            engine->stopAudioUnitsAndDeactivateAudioSession();
        }
        resetnovocaineAudioControllerForNextUseAfterPlaybackOnly();
    } else {
        setSecondaryState(secondaryIdle);
    }
    notifyActionComplete(kActionPlayFrequency);
}

// ---------------------------------------------------------------------------------------
// Pretend monitoring
// ---------------------------------------------------------------------------------------

bool RozeManager::pretendMonitoring() {
    ADX_LOG("Entered");
    if (primaryState_.load() != monitorIdle) {
        ADX_LOG("Exit");
        return false;
    }
    setPrimaryState(monitorListening);
    bPretendMonitoring_.store(true);

    auto& session = RozeAudioSession::sharedInstance();
    bool active = session.isActive();
    if (!active) {
        RozeAudioSession::ActivationRequest r;
        r.category = std::nullopt;
        r.categoryOptions = platform::audio::kCategoryOptionAllowBluetooth;
        r.audioSessionMode = std::string(platform::audio::kModeDefault);
        r.inputEnabled = true;
        r.inputChannels = 1;
        r.outputEnabled = true;
        r.outChannels = 1;
        r.initialTargetSampleRate = 48000;
        r.requiredSamplesPerCall = 1024;
        r.createAudioUnits = true;
        r.useBluetoothWhenAvailable = true;
        active = session.setAudioSessionActiveForCategory(r) == RozeAudioSession::audioSessionStatus_OK;
        if (!active)
            ADX_LOG("setAudioSessionActive Failed: %s", session.errorMessage().value_or(std::string()).c_str());
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (active && engine) {
        engine->play();
        if (!engine->playing())
            ADX_LOG("The audio I/O engine did not start: pretend monitoring not started");
    }
    const bool started = active && engine && engine->playing();
    if (!started) {
        // Left in the monitoring state, every later activity would be refused.
        bPretendMonitoring_.store(false);
        setPrimaryState(monitorIdle);
    }
    ADX_LOG("Exit");
    return started;
}

void RozeManager::endPretendMonitoring() {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Entered");
    if (!bPretendMonitoring_.load()) {
        // Stopping the I/O engine here would cut a real monitoring session short.
        ADX_LOG("Pretend monitoring is not on");
        return;
    }
    if (std::shared_ptr<Novocaine> engine = novocaineAudioController()) {
        engine->pause();
        engine->setInputBlock(nullptr);
        engine->setOutputBlock(nullptr);
        engine->disposeOfAudioUnits();
        engine->stopAudioUnitsAndDeactivateAudioSession();
    }
    // A tone playing beside it has lost its block: it ends here, without a report.
    tone_->blockInstalled.store(false);
    tone_->generation.fetch_add(1);
    isFrequencyCurrentlyPlaying_.store(false);
    if (secondaryState_.load() != secondaryIdle)
        setSecondaryState(secondaryIdle);
    setPrimaryState(monitorIdle);
    bPretendMonitoring_.store(false);
    ADX_LOG("Exit");
}

} // namespace audio
