// The courier: an ordinary thread that carries what the audio I/O thread reports (level
// advice, odd slices, the ends of a tone or a command's playback) on to the log and the main
// queue, and writes a voice command's recorded blocks to its file, waiting for the writer
// where the audio I/O thread may not.

#include "audio/RozeManager_voiceState.h"

#include "platform/Dispatch.h"

#include <cerrno>
#include <pthread.h>
#include <vector>

namespace audio {

RozeManager::VoiceState* RozeManager::makeVoiceState() {
    return new VoiceState();
}

void RozeManager::VoiceStateDeleter::operator()(VoiceState* state) const {
    // The engine is going: blocks that still point at it leave the shared I/O engine first
    // (setting a block waits for a callback that holds the old one).
    if (state->recordingBlockInstalled.load())
        if (std::shared_ptr<Novocaine> engine = state->engine(state->recordingEngine))
            engine->setInputBlock(nullptr);
    if (state->playbackBlockInstalled.load())
        if (std::shared_ptr<Novocaine> engine = state->engine(state->playbackEngine))
            engine->setOutputBlock(nullptr);
    delete state;
}

// ---------------------------------------------------------------------------------------
// The courier
// ---------------------------------------------------------------------------------------

void RozeManager::ensureCourier() {
    VoiceState& V = *voice_;
    std::lock_guard lock(V.courierM);
    if (V.courier.joinable())
        return;
    V.alive = lifetime_;
    V.stopCourier.store(false);
    V.courier = std::thread([this, &V] { courierLoop(V); });
}

void RozeManager::reportFromInputBlock(const AudioThreadReport& report) noexcept {
    VoiceState& V = *voice_;
    if (!V.inputReports.push(report))
        V.droppedReports.fetch_add(1, std::memory_order_relaxed);
    V.wakeCourier();
}

void RozeManager::reportFromOutputBlock(const AudioThreadReport& report) noexcept {
    VoiceState& V = *voice_;
    if (!V.outputReports.push(report))
        V.droppedReports.fetch_add(1, std::memory_order_relaxed);
    V.wakeCourier();
}

void RozeManager::courierLoop(VoiceState& V) {
    pthread_setname_np(pthread_self(), "roze.courier");
    std::vector<AudioThreadReport> batch;
    batch.reserve(64);
    for (;;) {
        while (sem_wait(&V.wake) != 0 && errno == EINTR) {
        }
        V.wakePending.exchange(false, std::memory_order_acq_rel);
        batch.clear();
        AudioThreadReport r;
        while (V.inputReports.pop(r))
            batch.push_back(r);
        while (V.outputReports.pop(r))
            batch.push_back(r);
        V.writeRecordedBlocks();
        if (std::uint64_t dropped = V.droppedReports.exchange(0))
            ADX_LOG("%llu reports of the audio thread were lost (their ring was full)", (unsigned long long)dropped);
        if (!batch.empty()) {
            try {
                deliverReports(batch);
            } catch (const std::exception& e) {
                ADX_LOG("Reports of the audio thread not delivered: %s", e.what());
            } catch (...) {
                ADX_LOG("Reports of the audio thread not delivered");
            }
        }
        if (V.stopCourier.load() && V.inputReports.empty() && V.outputReports.empty() && V.recordedBlocks.empty())
            return;
    }
}

// Courier thread: says what is to be said here and moves the rest, in order, to the main queue.
void RozeManager::deliverReports(const std::vector<AudioThreadReport>& reports) {
    std::vector<AudioThreadReport> forMain;
    for (const AudioThreadReport& r : reports) {
        switch (r.kind) {
        case AudioThreadReport::Kind::OddSlice:
            // A slice shorter than 1,024 frames is a normal tail (the last of a delivery); it
            // was recorded like any other.
            ADX_LOG("Number of input frames from microphone is not the same as N, got [%u]", unsigned(r.count));
            break;
        case AudioThreadReport::Kind::PlaybackChannels:
            ADX_LOG("***** No of Channels: %d", int(r.count));
            break;
        case AudioThreadReport::Kind::VoicePlaybackEnded:
            ADX_LOG("Playback Finished");
            forMain.push_back(r);
            break;
        case AudioThreadReport::Kind::LevelAdvice:
        case AudioThreadReport::Kind::ToneEnded:
            forMain.push_back(r);
            break;
        }
    }
    if (forMain.empty())
        return;
    std::weak_ptr<int> alive = voice_->alive;
    platform::dispatch::asyncMain([this, alive, forMain = std::move(forMain)] {
        if (!alive.lock())
            return;
        for (const AudioThreadReport& r : forMain) {
            switch (r.kind) {
            case AudioThreadReport::Kind::LevelAdvice:
                if (RozeManagerDelegate* d = delegate()) {
                    try {
                        d->levelAdjustmentForVoiceMessage(r.value);
                    } catch (...) {
                        ADX_LOG("Delegate levelAdjustmentForVoiceMessage failed");
                    }
                }
                break;
            case AudioThreadReport::Kind::VoicePlaybackEnded:
                // Only the end of the playback that is still on: an older one was ended already.
                if (voice_->playbackActive.load() && r.generation == voice_->playbackGeneration.load())
                    finalisePlaybackOfVoiceCommand();
                break;
            case AudioThreadReport::Kind::ToneEnded:
                if (isFrequencyCurrentlyPlaying() && r.generation == toneGenerationForCourier())
                    finalisePlayFrequency();
                break;
            default:
                break;
            }
        }
    });
}

} // namespace audio
