/*
 * Plays rendered periods through a PortAudio stream that exists from the first sound until a
 * stretch of silence. offer() copies periods into a ring queue and, when a sound comes while
 * closed, moves the state to Opening and wakes the helper thread in run(), which opens the stream;
 * the stream's callback then drains the queue through consume(). The producer publishes samples by
 * advancing written_, the callback frees room by advancing read_, so neither takes a lock. Until
 * start() has sized the queue, offer() ignores what it is given.
 */
#include "platform/audio/PortAudioDevice_playback.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace platform::audio {
namespace {

// run() compares this with the nowNs values handed to offer(), so both must count from the same
// clock.
std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

void OnDemandPlayback::start(const PaStreamParameters& params, double sampleRate, std::uint32_t framesPerBuffer) {
    // The fields below include plain ones the helper and the callback read, so an earlier run must
    // have ended first.
    stop();
    params_ = params;
    sampleRate_ = sampleRate;
    framesPerBuffer_ = framesPerBuffer;
    channels_ = std::max(1, params.channelCount);
    // Counted in samples, not frames: 2 s of stereo at 48,000 Hz is 192,000 floats.
    queue_.assign(static_cast<std::size_t>(kQueueSeconds * sampleRate) * static_cast<std::size_t>(channels_), 0.0f);
    written_.store(0);
    read_.store(0);
    startAt_.store(0);
    pendingStart_.store(0);
    reopenAt_.store(0);
    fresh_.store(false);
    consuming_.store(false);
    leadIn_ = 0;
    state_.store(Closed);
    lastSoundNs_.store(0);
    lastOfferNs_ = 0;
    burstFrames_ = 0;
    lastBurst_.store(0);
    wakePending_.store(false);
    // Permits left over from an earlier run would only wake the new helper for nothing.
    while (wake_.try_acquire()) {
    }
    stopping_.store(false);
    helper_ = std::thread([this] { run(); });
}

void OnDemandPlayback::stop() {
    if (!helper_.joinable())
        return;
    // Set before the wake, so that a helper roused from any of its waits finds it.
    stopping_.store(true, std::memory_order_release);
    wake_.release();
    helper_.join();
}

void OnDemandPlayback::offer(const float* samples, std::uint32_t frames, std::uint64_t nowNs) noexcept {
    if (queue_.empty() || !samples)
        return;
    // Periods that come within a fraction of a period of each other came in one host period.
    const auto periodNs = static_cast<std::uint64_t>(1e9 * frames / sampleRate_);
    // With 1,024 frames at 48,000 Hz a period lasts 21.3 ms, so periods less than 5.3 ms apart
    // count as one burst: three of them make 3,072 frames. The sum is published only when the next
    // burst begins, as only then is it complete.
    if (lastOfferNs_ != 0 && nowNs - lastOfferNs_ < periodNs / 4) {
        burstFrames_ += frames;
    } else {
        if (burstFrames_ > 0)
            lastBurst_.store(burstFrames_, std::memory_order_relaxed);
        burstFrames_ = frames;
    }
    lastOfferNs_ = nowNs;

    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    const bool sound = std::any_of(samples, samples + n, [](float s) { return s != 0.0f; });
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    if (sound) {
        lastSoundAt_.store(w, std::memory_order_relaxed);
        lastSoundNs_.store(nowNs, std::memory_order_release);
    }
    if (state_.load(std::memory_order_acquire) == Closed) {
        // Silence while closed is not queued, so written_ stands still until a sound comes.
        if (!sound)
            return;
        // The sound queued from here on is what the stream plays.
        pendingStart_.store(w, std::memory_order_relaxed);
        // The exchange publishes pendingStart_ along with the new state. It fails if the helper
        // has just set Reopening, and then reopenAt_ counts instead. wakePending_ limits the
        // wake-ups to one until the helper takes up the request.
        int closed = Closed;
        if (state_.compare_exchange_strong(closed, Opening, std::memory_order_acq_rel) &&
            !wakePending_.exchange(true, std::memory_order_acq_rel))
            wake_.release();
    }
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t capacity = queue_.size();
    // A period is queued whole or not at all; overwriting would change samples the callback may be
    // reading.
    if (w + n - r > capacity)
        return; // the playback has fallen far behind: this period is not heard
    const std::size_t at = static_cast<std::size_t>(w % capacity);
    // The part past the end wraps to the front: with 192,000 samples of room and a write at
    // 190,464, a period of 2,048 puts 1,536 at the end and 512 at the start.
    const std::size_t first = std::min(n, capacity - at);
    std::memcpy(queue_.data() + at, samples, first * sizeof(float));
    std::memcpy(queue_.data(), samples + first, (n - first) * sizeof(float));
    // Advanced only after both copies, so the callback never sees an index ahead of its samples.
    written_.store(w + n, std::memory_order_release);
}

int OnDemandPlayback::paCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                 PaStreamCallbackFlags, void* userData) {
    auto* self = static_cast<OnDemandPlayback*>(userData);
    // PortAudio counts frames, the queue samples.
    self->consume(static_cast<float*>(output), static_cast<std::size_t>(frames) * self->channels_);
    return paContinue;
}

void OnDemandPlayback::consume(float* out, std::size_t samples) noexcept {
    if (!consuming_.load(std::memory_order_acquire)) {
        std::memset(out, 0, samples * sizeof(float));
        return;
    }
    if (fresh_.exchange(false, std::memory_order_acq_rel)) {
        // A new stream: PortAudio's thread has no name of its own (a system call, nothing
        // allocated); what was queued before this opening's first sound is not played.
        pthread_setname_np(pthread_self(), "tessivon.play");
        const std::uint64_t from = startAt_.load(std::memory_order_relaxed);
        read_.store(from, std::memory_order_release);
        // Silence first, so that the sound stays the reserve behind what the capture hands over.
        const std::uint64_t queued = written_.load(std::memory_order_acquire) - from;
        const std::uint64_t reserve = reserveSamples_.load(std::memory_order_relaxed);
        // With a reserve of 36,288 samples and 8,192 already queued, 28,096 samples of silence
        // come first, over several callbacks if need be.
        leadIn_ = reserve > queued ? reserve - queued : 0;
    }
    if (leadIn_ > 0) {
        const std::size_t quiet = static_cast<std::size_t>(std::min<std::uint64_t>(leadIn_, samples));
        std::memset(out, 0, quiet * sizeof(float));
        leadIn_ -= quiet;
        out += quiet;
        samples -= quiet;
    }
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::size_t capacity = queue_.size();
    // When the queue runs short the rest of the buffer is silence and read_ moves only by what was
    // taken, so late samples are delayed, not skipped. The lead-in is not repeated within a
    // stream.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(w - r, samples));
    const std::size_t at = static_cast<std::size_t>(r % capacity);
    const std::size_t first = std::min(take, capacity - at);
    std::memcpy(out, queue_.data() + at, first * sizeof(float));
    std::memcpy(out + first, queue_.data(), (take - first) * sizeof(float));
    std::memset(out + take, 0, (samples - take) * sizeof(float));
    read_.store(r + take, std::memory_order_release);
}

// Sleeps while Closed, opens on Opening or Reopening, and looks for lasting silence while Open.
// Each wake-up reads the state afresh, so a surplus permit does no harm.
void OnDemandPlayback::run() {
    pthread_setname_np(pthread_self(), "tessivon.player");
    int failures = 0;
    while (!stopping_.load(std::memory_order_acquire)) {
        const int state = state_.load(std::memory_order_acquire);
        if (state == Opening || state == Reopening) {
            wakePending_.store(false, std::memory_order_release);
            startAt_.store(state == Opening ? pendingStart_.load(std::memory_order_relaxed)
                                            : reopenAt_.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
            if (openStream()) {
                failures = 0;
                state_.store(Open, std::memory_order_release);
            } else {
                if (++failures == 1)
                    ADX_LOG("The playback stream could not be opened; sounds are not heard until it can");
                // Back to Closed, so a later sound can ask again; a request made during the pause
                // is taken up when it ends.
                state_.store(Closed, std::memory_order_release);
                // Not again at once: every period of the sound would ask. Only stop() cuts
                // the pause short.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (!stopping_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                    (void)wake_.try_acquire_until(until);
            }
            continue;
        }
        if (state == Open) {
            (void)wake_.try_acquire_for(std::chrono::milliseconds(250));
            const std::uint64_t lastSound = lastSoundNs_.load(std::memory_order_acquire);
            const std::uint64_t now = steadyNs();
            // The first test keeps the unsigned difference from wrapping when a sound is stamped
            // later than `now`. Looking every 250 ms, the helper closes the stream roughly 3 to
            // 3.25 s after the last sound.
            if (now <= lastSound || static_cast<double>(now - lastSound) * 1e-9 <= kIdleSeconds)
                continue;
            closeStream();
            // A sound that came while the stream was being closed was queued for it: play it
            // from there in a new one.
            if (lastSoundNs_.load(std::memory_order_acquire) != lastSound) {
                reopenAt_.store(lastSoundAt_.load(std::memory_order_relaxed), std::memory_order_relaxed);
                int closed = Closed;
                // Fails when offer() has already moved Closed to Opening for a newer sound; that
                // request then stands.
                state_.compare_exchange_strong(closed, Reopening, std::memory_order_acq_rel);
            }
            continue;
        }
        wake_.acquire();
    }
    closeStream();
}

bool OnDemandPlayback::openStream() {
    // The stream fills its whole buffer as soon as it starts and then a host period at a time,
    // while the capture hands its periods over a host period at a time: the sound waits behind
    // both, and a few blocks more.
    const std::uint32_t burst = std::max(lastBurst_.load(std::memory_order_relaxed), framesPerBuffer_);
    const auto buffered = static_cast<std::uint32_t>(params_.suggestedLatency * sampleRate_);
    // For example, a burst of 2,048 frames, 0.25 s of latency at 48,000 Hz (12,000) and four
    // blocks of 1,024 make 18,144 frames, or 36,288 stereo samples.
    reserveSamples_.store(static_cast<std::uint64_t>(burst + buffered + kReserveBlocks * framesPerBuffer_) *
                              static_cast<std::uint64_t>(channels_),
                          std::memory_order_relaxed);
    // Both flags are set before the stream starts, since its callback may run before
    // Pa_StartStream returns.
    fresh_.store(true, std::memory_order_release);
    consuming_.store(true, std::memory_order_release);
    std::lock_guard lock(paMutex_);
    PaError e = Pa_OpenStream(&stream_, nullptr, &params_, sampleRate_, framesPerBuffer_, paClipOff,
                              &OnDemandPlayback::paCallback, this);
    if (e == paNoError) {
        e = Pa_StartStream(stream_);
        if (e != paNoError)
            Pa_CloseStream(stream_);
    }
    if (e != paNoError) {
        ADX_LOG("PortAudio playback: %s", Pa_GetErrorText(e));
        // closeStream() takes a null stream_ to mean that nothing is open.
        stream_ = nullptr;
        consuming_.store(false, std::memory_order_release);
        return false;
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_))
        openLatency_.store(info->outputLatency, std::memory_order_relaxed);
    opened_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void OnDemandPlayback::closeStream() {
    if (!stream_)
        return;
    // The old stream plays silence from here on, and with the state Closed before the slow
    // PortAudio calls, a sound arriving meanwhile can already ask for a new stream.
    consuming_.store(false, std::memory_order_release);
    state_.store(Closed, std::memory_order_release);
    std::lock_guard lock(paMutex_);
    // Only silence is left in its buffer: nothing to wait for.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
    openLatency_.store(0, std::memory_order_relaxed);
}

} // namespace platform::audio
