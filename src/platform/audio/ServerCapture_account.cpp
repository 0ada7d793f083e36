// ServerCapture on its own thread: handing the sound on, and the server's account of what never
// reached the stream, placed as silence where it is missing.

#include "platform/audio/ServerCapture.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <ctime>
#include <pulse/pulseaudio.h>

namespace platform::audio {
namespace {

// steady_clock and CLOCK_MONOTONIC are one clock here: questions are timed on either.
std::uint64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// Seconds an answer of the server may take before the question is given up and asked again (a
// server busy moving the stream may leave it unanswered): sound held for it waits meanwhile.
constexpr double kAnswerSeconds = 0.5;
// Seconds between a stream and the one opened in its place beyond which the server's clock is
// not believed (it was set meanwhile): no silence is placed for them.
constexpr double kLongestBetweenSeconds = 600.0;
// Seconds by which a source's first sound may come before the last of the one before it (a
// source hands on what it held when a stream joins it, a few seconds at most) before the
// server's clock is not believed: no sound is passed over for them.
constexpr double kLongestOverlapSeconds = 10.0;

} // namespace

std::int64_t ServerCapture::receivedFrames() const noexcept {
    return receivedFrames(pa_stream_readable_size(stream_));
}

std::int64_t ServerCapture::receivedFrames(std::size_t readable) const noexcept {
    // The fragment being read is still in the stream's queue until it is dropped.
    const auto queued = readable == static_cast<std::size_t>(-1) ? 0 : static_cast<std::int64_t>(readable / frameBytes_);
    return readFrames_ - static_cast<std::int64_t>(peekOffset_) + queued;
}

void ServerCapture::placeGap(std::int64_t at, std::int64_t frames) noexcept {
    // A place already handed on is past: the silence comes before what follows now.
    at = std::max(at, readFrames_);
    if (gapCount_ > 0 && gaps_[gapCount_ - 1].at >= at) {
        gaps_[gapCount_ - 1].frames += frames;
        return;
    }
    if (gapCount_ == gaps_.size()) {
        gaps_[gapCount_ - 1].frames += frames;
        return;
    }
    gaps_[gapCount_++] = {at, frames};
}

std::int64_t ServerCapture::placeBetween(std::int64_t at, double frames) noexcept {
    if (frames >= 1 && frames < kLongestBetweenSeconds * config_.rate) {
        const auto n = static_cast<std::int64_t>(std::llround(frames));
        placeGap(at, n);
        return n;
    }
    if (frames <= -1 && frames > -kLongestOverlapSeconds * config_.rate) {
        // The new sound begins before the old one ended: its first frames (or, where some are
        // handed on already, the next ones) are of a time already recorded, and are passed over.
        skipUntil_ = std::max({at, readFrames_, skipUntil_}) + static_cast<std::int64_t>(std::llround(-frames));
    }
    return 0;
}

void ServerCapture::pump() noexcept {
    if (!stream_)
        return;
    // Each call into the server's library costs a system call (it checks for a fork), and this
    // runs a dozen times a second for as long as the session: the queue's length is read once,
    // and what is read from it is counted off here. Nothing is added to the queue meanwhile:
    // sound arrives on this thread, between two callbacks.
    const std::size_t readable = pa_stream_readable_size(stream_);
    watch(receivedFrames(readable));
    if (holdReads_ || lateForTesting_.load(std::memory_order_relaxed)) {
        // Moved, the stream waits for the next source's first sound: once some has come, the
        // account asked now says when it began.
        if (holdReads_ && movedFrom_ > 0 && !accountOp_ && receivedFrames(readable) > startedAt_)
            askAccount();
        return;
    }
    // A period the reader had no room for goes first; while it is refused, nothing more is
    // read, and the server holds the sound.
    if (!offerPeriod()) {
        armTick(kRoomRetrySeconds);
        return;
    }
    const std::size_t channels = static_cast<std::size_t>(std::max(1, config_.channels));
    // A long silence is spread over a few wake-ups, so the session's hand-over is not flooded.
    auto budget = static_cast<std::int64_t>(kSilenceBurstSeconds * config_.rate);
    // Bytes still in the queue (unknown: read until the server says it is empty).
    std::size_t left = readable;
    auto countOff = [&left](std::size_t bytes) {
        if (left != static_cast<std::size_t>(-1))
            left -= std::min(left, bytes);
    };
    for (;;) {
        while (gapCount_ > 0 && gaps_[0].at <= readFrames_) {
            const std::int64_t n = std::min(gaps_[0].frames, budget);
            const auto took = static_cast<std::int64_t>(append(nullptr, static_cast<std::size_t>(n)));
            gaps_[0].frames -= took;
            budget -= took;
            if (took < n) {
                armTick(kRoomRetrySeconds);
                return;
            }
            if (gaps_[0].frames > 0)
                return;
            std::move(gaps_.begin() + 1, gaps_.begin() + static_cast<std::ptrdiff_t>(gapCount_), gaps_.begin());
            --gapCount_;
        }
        if (left != static_cast<std::size_t>(-1))
            backlogFrames_.store(static_cast<std::int64_t>(left / frameBytes_), std::memory_order_relaxed);
        if (left == 0)
            return;
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t frames = bytes / frameBytes_;
        if (frames <= peekOffset_) {
            pa_stream_drop(stream_);
            countOff(bytes);
            peekOffset_ = 0;
            continue;
        }
        auto take = static_cast<std::int64_t>(frames - peekOffset_);
        if (gapCount_ > 0)
            take = std::min(take, gaps_[0].at - readFrames_);
        const bool passedOver = readFrames_ < skipUntil_;
        if (passedOver)
            take = std::min(take, skipUntil_ - readFrames_);
        const bool foreign = readFrames_ < foreignUntil_;
        if (foreign)
            take = std::min(take, foreignUntil_ - readFrames_);
        const std::int64_t offered = take;
        if (passedOver) {
            // Of a time already recorded: nothing is handed on.
        } else if (!data) {
            // The server says sound is missing here: silence keeps the rest in its place, and the
            // account is asked what else it knows.
            take = static_cast<std::int64_t>(append(nullptr, static_cast<std::size_t>(take)));
            holeFrames_.fetch_add(take, std::memory_order_relaxed);
            askAccount();
        } else if (foreign) {
            // Another microphone's sound: silence in its place.
            take = static_cast<std::int64_t>(append(nullptr, static_cast<std::size_t>(take)));
            foreignFrames_.fetch_add(take, std::memory_order_relaxed);
        } else {
            take = static_cast<std::int64_t>(
                append(static_cast<const float*>(data) + peekOffset_ * channels, static_cast<std::size_t>(take)));
        }
        readFrames_ += take;
        // Following the default, the other source's stretch is said once all of it is silenced.
        if (foreign && readFrames_ >= foreignUntil_ && config_.holdTo.empty())
            elsewhere_.store(false, std::memory_order_release);
        peekOffset_ += static_cast<std::size_t>(take);
        if (peekOffset_ >= frames) {
            pa_stream_drop(stream_);
            countOff(bytes);
            peekOffset_ = 0;
        }
        if (take < offered) {
            armTick(kRoomRetrySeconds);
            return;
        }
    }
}

double ServerCapture::nextLookSeconds() const noexcept {
    return refused_ ? kRoomRetrySeconds : busy() ? kWatchSeconds : kQuietWatchSeconds;
}

void ServerCapture::noticed() noexcept {
    ++noticeSerial_;
}

void ServerCapture::watch(std::int64_t received) noexcept {
    if (!delivering_)
        return;
    const std::uint64_t now = monotonicNs();
    // A wake-up this late, though the tick comes at least every kQuietWatchSeconds: the reader
    // (the whole program, as like as not) was held up.
    if (lastWakeNs_ != 0 &&
        static_cast<double>(now - lastWakeNs_) * 1e-9 > ServerCaptureAccount::kHeldUpSeconds + kQuietWatchSeconds)
        heldUpSeen_ = true;
    lastWakeNs_ = now;
    if (watchFromNs_ == 0) {
        watchFromNs_ = now;
        watchFromReceived_ = received;
        watchFloor_ = 0;
    }
    // How far the stream's sound fell behind our clock since the last answer: a sawtooth a
    // fragment deep while all is well; more, and the server may be dropping or not giving it.
    const double lag = static_cast<double>(now - watchFromNs_) * 1e-9 * config_.rate -
                       static_cast<double>(received - watchFromReceived_);
    watchFloor_ = std::min(watchFloor_, lag);
    const bool behind = lag - watchFloor_ > account_.thresholdFrames() && !suspended_.load(std::memory_order_relaxed);
    if (heldUpSeen_ || behind)
        askAccount();
}

void ServerCapture::askAccount() noexcept {
    if (!stream_ || !delivering_)
        return;
    if (accountOp_) {
        // The answer under way may precede what this sign is about: another question follows.
        signSeen_ = true;
        return;
    }
    accountOp_ = pa_stream_update_timing_info(stream_, &ServerCapture::accountCallback, this);
    if (!accountOp_)
        return;
    accountSentNs_ = monotonicNs();
    accountSerial_ = noticeSerial_;
    askedHeldUp_ = heldUpSeen_;
    heldUpSeen_ = false;
    signSeen_ = false;
}

bool ServerCapture::busy() const noexcept {
    return suspended_.load(std::memory_order_relaxed) || suspensionSeen_ || holdReads_ ||
           accountOp_ != nullptr || gapCount_ > 0 || account_.awaitsConfirmation();
}

void ServerCapture::armTick(double seconds) noexcept {
    if (!tick_)
        return;
    tickDueUs_ = pa_rtclock_now() + static_cast<pa_usec_t>(seconds * 1e6);
    pa_context_rttime_restart(context_, tick_, tickDueUs_);
}

void ServerCapture::watchAfterSound() noexcept {
    // Sound comes a few times a second: while all is well, that is the watch, and the tick is
    // pushed past each wake-up, so it comes only once sound stops coming (a suspended source, a
    // server or reader held up). What it would ask now and then is asked from here.
    if (!delivering_ || busy() || refused_)
        return;
    // The account starts with the first sound: until an answer has seen some, where the stream's
    // sound ended is not known, and a stream that ends early could not be continued at its place.
    if (!account_.started() || static_cast<double>(monotonicNs() - accountSentNs_) * 1e-9 > kQuietAccountSeconds)
        askAccount();
    // The tick is pushed on only once it is due within half its period: a restart wakes the
    // loop (a write to its pipe and one more poll), which a dozen times a second costs more
    // than the watch it keeps. It still comes within kQuietWatchSeconds of the last sound.
    if (!busy() && tickDueUs_ < pa_rtclock_now() + static_cast<pa_usec_t>(kQuietWatchSeconds * 0.5e6))
        armTick(kQuietWatchSeconds);
}

void ServerCapture::onAccount(bool answered) noexcept {
    if (accountOp_) {
        pa_operation_unref(accountOp_);
        accountOp_ = nullptr;
    }
    // A question given up leaves the hold-up it followed to the next one.
    if (!answered)
        heldUpSeen_ = heldUpSeen_ || askedHeldUp_;
    // An account asked before the server's latest notice says nothing of what came after it.
    const bool settled = accountSerial_ == noticeSerial_;
    const bool suspendedNow = suspended_.load(std::memory_order_relaxed);
    const pa_timing_info* info = answered && delivering_ ? pa_stream_get_timing_info(stream_) : nullptr;
    bool tell = false;
    std::int64_t queuedAtAnswer = -1; // the last frame the server had queued when it answered
    std::int64_t movedGap = 0;        // silence placed for a move, not counted yet
    if (info && !info->write_index_corrupt) {
        const std::int64_t written = info->write_index / static_cast<std::int64_t>(frameBytes_);
        queuedAtAnswer = written;
        const double answeredAt =
            static_cast<double>(info->timestamp.tv_sec) + static_cast<double>(info->timestamp.tv_usec) * 1e-6;
        const double inSource = static_cast<double>(info->source_usec) * 1e-6;
        // When the last frame the server had queued was captured: its source still held what
        // came after it. A source may hold seconds, and hand them on in one lump.
        const double queuedSoundAt = answeredAt - inSource;
        const bool sawSuspension = suspendedNow || suspensionSeen_;
        // The account starts with the first sound (a source may take a moment to give any), or
        // at once where the server says the source is suspended.
        if (account_.started() || sawSuspension || written > startedAt_) {
            ServerCaptureAccount::Answer answer;
            answer.serverSeconds = answeredAt;
            answer.position = static_cast<double>(written) + inSource * config_.rate;
            answer.sentAt = static_cast<double>(accountSentNs_) * 1e-9;
            answer.receivedAt = static_cast<double>(monotonicNs()) * 1e-9;
            answer.suspended = sawSuspension;
            answer.heldUp = askedHeldUp_;
            if (!account_.started() && continueFrom_ > 0) {
                // The first sound of a stream opened in place of one that ended: the time between
                // the two, by the server's clock, comes first as silence (or, where the new sound
                // was captured before the old one ended, what overlaps is passed over). Both ends
                // are counted by when their sound was captured, not when the server queued it:
                // the two sources may hold very different stretches when asked.
                const double firstSoundAt = queuedSoundAt - static_cast<double>(written - startedAt_) / config_.rate;
                const double between = (firstSoundAt - continueFrom_) * config_.rate;
                betweenFrames_.fetch_add(placeBetween(startedAt_, between), std::memory_order_relaxed);
                continueFrom_ = 0;
                continuing_.store(false, std::memory_order_release);
                tell = true;
            }
            answeredAt_ = queuedSoundAt;
            answeredWritten_ = written;
            const ServerCaptureAccount::Loss loss = account_.observe(answer);
            if (loss.frames > 0 && loss.suspended) {
                // Where the source stopped giving: it still gives nothing, or it resumed there.
                placeGap(resumedAt_ >= 0 ? resumedAt_ : receivedFrames(), loss.frames);
                suspensionLost_ += loss.frames;
            } else if (loss.frames > 0) {
                // The server dropped the newest sound while its queue for the stream was full: the
                // sound after the gap is what it queued once the reader was back, a moment before
                // it answered.
                placeGap(written, loss.frames);
                droppedFrames_.fetch_add(loss.frames, std::memory_order_relaxed);
                tell = true;
            }
        }
        // Asked after a move, once the source the stream reads now has given sound (a source
        // may give its first only seconds after the stream joined it: the time until then is
        // part of the gap, and an answer before it says nothing of it), or is suspended: the
        // time between the last sound of the source the stream left and the first of the one it
        // reads now, which the server never gave, is silence at the move's place.
        const bool movedSettled = movedFrom_ > 0 && settled && (written > startedAt_ || suspendedNow);
        if (movedSettled) {
            const double between =
                (queuedSoundAt - static_cast<double>(written - startedAt_) / config_.rate - movedFrom_) * config_.rate;
            movedGap = placeBetween(startedAt_, between);
            tell = true;
            movedFrom_ = 0;
        }
        // Held to a source, the gap of a move is part of the other source's stretch (a stream
        // moved off `holdTo` reads elsewhere for good), said with it.
        if (movedGap > 0 && !config_.holdTo.empty() && elsewhere_.load(std::memory_order_relaxed)) {
            foreignFrames_.fetch_add(movedGap, std::memory_order_relaxed);
            movedGap = 0;
        }
        // Our own watch starts again from here: the account has what came before.
        watchFromNs_ = 0;
    }
    if (settled && awayFromHome_ && movedFrom_ <= 0) {
        awayFromHome_ = false;
        if (atHome()) {
            // Back where it was before the answer came: what the server queued meanwhile may be
            // the other source's, up to the last frame it had queued when it answered. Back on a
            // source of the same name with another index: it went away and came back.
            foreignUnplugged_.store(pa_stream_get_device_index(stream_) != home_, std::memory_order_release);
            foreignUntil_ = std::max(foreignUntil_, queuedAtAnswer >= 0 ? queuedAtAnswer : receivedFrames());
            elsewhere_.store(foreignUntil_ > readFrames_, std::memory_order_release);
            // The gap of the moves away and back is part of the other source's stretch.
            foreignFrames_.fetch_add(movedGap, std::memory_order_relaxed);
            movedGap = 0;
            tell = true;
        }
        rememberHome();
    }
    // Any other move's gap is the default microphone's change, or (held to a source) sound the
    // server left out.
    if (movedGap > 0)
        (config_.holdTo.empty() ? movedFrames_ : holeFrames_).fetch_add(movedGap, std::memory_order_relaxed);
    if (settled) {
        if (suspensionSeen_ && !suspendedNow) {
            // The suspension is over and all of it is counted: it is said as one stretch.
            suspensionSeen_ = false;
            if (suspensionLost_ > 0) {
                suspendedFrames_.fetch_add(suspensionLost_, std::memory_order_relaxed);
                suspensionLost_ = 0;
                tell = true;
            }
        }
        // The sound after a move waits for its gap.
        holdReads_ = movedFrom_ > 0;
        accountAskedNs_.store(accountSentNs_, std::memory_order_release);
        // A sign that came while the question was under way asks again; a loss to confirm
        // waits for the next look, so the answer that settles it is not this one again.
        if (signSeen_ || heldUpSeen_)
            askAccount();
    } else {
        askAccount();
    }
    pump();
    armTick(nextLookSeconds());
    if (tell && wake_)
        wake_(user_);
}

void ServerCapture::accountCallback(pa_stream*, int success, void* self) {
    static_cast<ServerCapture*>(self)->onAccount(success != 0);
}

void ServerCapture::tickCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* capture = static_cast<ServerCapture*>(self);
    if (!capture->delivering_) {
        capture->armTick(kQuietWatchSeconds);
        return;
    }
    const double sinceAsked = static_cast<double>(monotonicNs() - capture->accountSentNs_) * 1e-9;
    if (capture->accountOp_ && sinceAsked > kAnswerSeconds) {
        pa_operation_cancel(capture->accountOp_);
        capture->onAccount(false);
    }
    // Asked while something is under way (a suspension counted as it goes on, a loss to
    // confirm), and now and then while all is well; a sign asks at once (watch()).
    if (capture->suspended_.load(std::memory_order_relaxed) || capture->account_.awaitsConfirmation() ||
        sinceAsked > kQuietAccountSeconds)
        capture->askAccount();
    // A suspension sends no sound: its silence is handed on from here.
    capture->pump();
    capture->armTick(capture->nextLookSeconds());
}

} // namespace platform::audio
