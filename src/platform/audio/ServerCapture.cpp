#include "platform/audio/ServerCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <thread>

namespace platform::audio {
namespace {

// The server's ceiling for one stream's buffer.
constexpr std::uint32_t kServerMaxBytes = 4u * 1024u * 1024u;
constexpr double kOpenSeconds = 3.0;
// Seconds the end of a capture waits for the server's last account.
constexpr double kLastAnswerSeconds = 0.5;

std::atomic<double> gHeldSeconds{ServerCapture::kHeldSeconds};

} // namespace

std::atomic<bool> ServerCapture::lateForTesting_{false};

void ServerCapture::setLateForTesting(bool late) {
    lateForTesting_.store(late);
}

ServerCapture::Standing ServerCapture::standing(double waitSeconds) {
    Standing s;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ && delivering_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        const auto askedAt = std::chrono::steady_clock::now();
        const auto askedNs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(askedAt.time_since_epoch()).count());
        askAccount();
        const auto deadline = askedAt + std::chrono::duration<double>(waitSeconds);
        while (accountAskedNs_.load(std::memory_order_acquire) < askedNs && delivering_ &&
               std::chrono::steady_clock::now() < deadline && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(loop_);
        }
        s.answered = accountAskedNs_.load(std::memory_order_acquire) >= askedNs;
        if (const pa_timing_info* info = pa_stream_get_timing_info(stream_); info && !info->write_index_corrupt) {
            s.queued = info->write_index / static_cast<std::int64_t>(frameBytes_);
            s.sourceLatency = static_cast<double>(info->source_usec) * 1e-6;
        }
        s.received = receivedFrames();
        s.handedOn = readFrames_;
        s.suspended = suspended_.load(std::memory_order_relaxed);
        s.waitsForAccount = holdReads_;
    }
    pa_threaded_mainloop_unlock(loop_);
    return s;
}

double ServerCapture::heldSeconds() {
    return gHeldSeconds.load();
}

void ServerCapture::setHeldSeconds(double seconds) {
    gHeldSeconds.store(seconds > 0 ? seconds : kHeldSeconds);
}

std::unique_ptr<ServerCapture> ServerCapture::open(const Config& config, Deliver deliver, Wake wake, void* user,
                                                   std::string* error) {
    std::unique_ptr<ServerCapture> c(new ServerCapture());
    c->config_ = config;
    c->deliver_ = deliver;
    c->wake_ = wake;
    c->user_ = user;
    c->frameBytes_ = sizeof(float) * static_cast<std::size_t>(std::max(1, config.channels));
    c->period_.assign(static_cast<std::size_t>(config.framesPerBuffer) * std::max(1, config.channels), 0.0f);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) {
        *error = "the sound server's client could not start";
        return nullptr;
    }
    pa_threaded_mainloop_set_name(c->loop_, "tessivon.io");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Tessivon");
    if (!c->context_) {
        *error = "the sound server's client could not start";
        return nullptr;
    }
    pa_context_set_state_callback(c->context_, &ServerCapture::contextCallback, c.get());
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(c->loop_) < 0) {
        *error = std::string("the sound server does not answer: ") + pa_strerror(pa_context_errno(c->context_));
        return nullptr;
    }
    if (!c->waitForReady(error))
        return nullptr;
    return c;
}

bool ServerCapture::waitForReady(std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kOpenSeconds);
    pa_threaded_mainloop_lock(loop_);
    auto waitFor = [&](auto ready, auto broken) {
        while (!ready()) {
            if (broken() || std::chrono::steady_clock::now() > deadline)
                return false;
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(loop_);
        }
        return true;
    };
    if (!waitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                 [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); })) {
        *error = std::string("the sound server does not answer: ") + pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(std::lround(config_.rate));
    spec.channels = static_cast<std::uint8_t>(std::max(1, config_.channels));
    stream_ = pa_stream_new(context_, "Monitoring", &spec, nullptr);
    if (!stream_) {
        *error = std::string("the sound server refused the capture: ") + pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    pa_stream_set_read_callback(stream_, &ServerCapture::readCallback, this);
    pa_stream_set_suspended_callback(stream_, &ServerCapture::suspendedCallback, this);
    pa_stream_set_state_callback(stream_, &ServerCapture::stateCallback, this);
    pa_stream_set_moved_callback(stream_, &ServerCapture::movedCallback, this);
    pa_stream_set_overflow_callback(stream_, &ServerCapture::overflowCallback, this);
    pa_stream_set_underflow_callback(stream_, &ServerCapture::overflowCallback, this);
    const double bytesPerSecond = config_.rate * static_cast<double>(frameBytes_);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(std::min<double>(heldSeconds() * bytesPerSecond, kServerMaxBytes));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(fragmentPeriods() * config_.framesPerBuffer * frameBytes_);
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED;
    if (config_.keepOnSource && !config_.source.empty())
        flags |= PA_STREAM_DONT_MOVE;
    const char* device = config_.source.empty() ? nullptr : config_.source.c_str();
    if (pa_stream_connect_record(stream_, device, &attr, static_cast<pa_stream_flags_t>(flags)) < 0 ||
        !waitFor([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; },
                 [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); })) {
        *error = std::string("the sound server refused the capture: ") + pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return false;
    }
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
        latency_ = static_cast<double>(got->fragsize) / bytesPerSecond;
        depth_ = static_cast<double>(got->maxlength) / bytesPerSecond;
    }
    account_ = ServerCaptureAccount(config_.rate, latency_);
    onMoved(true);
    suspended_.store(pa_stream_is_suspended(stream_) == 1);
    // The stream is looked at now and then whether sound comes or not (a suspended source sends
    // none); the server is asked only when that look, or a notice, says so.
    tick_ = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(kQuietWatchSeconds * 1e6),
                                  &ServerCapture::tickCallback, this);
    pa_threaded_mainloop_unlock(loop_);
    return true;
}

ServerCapture::~ServerCapture() {
    if (loop_) {
        pa_threaded_mainloop_lock(loop_);
        delivering_ = false;
        if (tick_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(tick_);
            tick_ = nullptr;
        }
        if (accountOp_) {
            pa_operation_cancel(accountOp_);
            pa_operation_unref(accountOp_);
            accountOp_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_)
        pa_context_unref(context_);
    if (loop_)
        pa_threaded_mainloop_free(loop_);
}

bool ServerCapture::cork(bool corked) {
    pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr);
    if (!op)
        return false;
    pa_operation_unref(op);
    return true;
}

bool ServerCapture::start() {
    pa_threaded_mainloop_lock(loop_);
    filled_ = 0;
    refused_ = false;
    gapCount_ = 0;
    holdReads_ = false;
    suspensionLost_ = 0;
    movedFrom_ = 0;
    skipUntil_ = 0;
    bool ok = false;
    if (stream_) {
        // No account runs across a pause: the time the stream was corked is no loss.
        account_.restart();
        startedAt_ = receivedFrames();
        suspensionSeen_ = suspended_.load(std::memory_order_relaxed);
        resumedAt_ = suspensionSeen_ ? -1 : startedAt_;
        heldUpSeen_ = askedHeldUp_ = signSeen_ = false;
        lastWakeNs_ = 0;
        watchFromNs_ = 0;
        delivering_ = true;
        ok = cork(false);
        askAccount();
        armTick(kWatchSeconds);
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

void ServerCapture::stop() {
    // The callbacks run with the loop's lock held: once it is ours, none runs, and none after
    // will deliver.
    pa_threaded_mainloop_lock(loop_);
    // The end of the capture: the server's account is asked once more, so a loss since its
    // latest answer is counted and its silence handed on before the last period. A server that
    // does not answer in time leaves it to the account before.
    if (delivering_ && stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        signSeen_ = false;
        askAccount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLastAnswerSeconds);
        while ((accountOp_ || signSeen_) && delivering_ && std::chrono::steady_clock::now() < deadline &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pa_threaded_mainloop_lock(loop_);
        }
    }
    delivering_ = false;
    // The sound handed on after the latest answer was captured after it, frame for frame.
    soundEndedAt_ =
        answeredAt_ > 0 ? answeredAt_ + static_cast<double>(readFrames_ - answeredWritten_) / config_.rate : 0.0;
    if (stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        cork(true);
    pa_threaded_mainloop_unlock(loop_);
}

bool ServerCapture::offerPeriod() noexcept {
    if (filled_ < config_.framesPerBuffer)
        return true;
    if (delivering_ && !deliver_(user_, period_.data(), config_.framesPerBuffer)) {
        // No room: the period stays, and what follows it stays with the server.
        refused_ = true;
        return false;
    }
    refused_ = false;
    filled_ = 0;
    return true;
}

std::size_t ServerCapture::append(const float* in, std::size_t frames) noexcept {
    const std::size_t channels = static_cast<std::size_t>(std::max(1, config_.channels));
    std::size_t taken = 0;
    if (!offerPeriod())
        return 0;
    while (taken < frames) {
        const std::size_t n = std::min<std::size_t>(frames - taken, config_.framesPerBuffer - filled_);
        float* to = period_.data() + filled_ * channels;
        if (in)
            std::memcpy(to, in + taken * channels, n * channels * sizeof(float));
        else
            std::fill(to, to + n * channels, 0.0f);
        filled_ += n;
        taken += n;
        if (!offerPeriod())
            break;
    }
    return taken;
}

void ServerCapture::onSuspended() noexcept {
    const bool now = pa_stream_is_suspended(stream_) == 1;
    if (now == suspended_.load(std::memory_order_relaxed))
        return;
    suspended_.store(now, std::memory_order_release);
    if (delivering_) {
        // The silence in its place is counted from the server's account. Whatever came before
        // this notice is the source's sound before the change; after a resumption the sound
        // waits until the account of the whole suspension is in, so its silence comes first.
        suspensionSeen_ = true;
        resumedAt_ = now ? -1 : receivedFrames();
        noticed();
        if (!now)
            holdReads_ = true;
        askAccount();
    }
    if (wake_)
        wake_(user_);
}

void ServerCapture::onState() noexcept {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        // A client cut off by the server has its connection failed before its streams.
        if (pa_context_get_state(context_) == PA_CONTEXT_READY)
            sourceGone_.store(true, std::memory_order_release);
        failed_.store(true, std::memory_order_release);
        if (wake_)
            wake_(user_);
    }
}

void ServerCapture::onMoved(bool opening) noexcept {
    if (!opening) {
        // The server does not hand on what the source left still held: the time between its
        // last sound and the next source's first is counted from the account asked after this
        // notice. A move that comes before that answer (or before the stream's first) carries
        // the sound of the source in between as its own.
        const std::int64_t received = receivedFrames();
        const double since = static_cast<double>(received - startedAt_) / config_.rate;
        if (continueFrom_ > 0)
            continueFrom_ += since;
        else if (movedFrom_ > 0)
            movedFrom_ += since;
        else if (account_.started() && answeredAt_ > 0)
            movedFrom_ = answeredAt_ + static_cast<double>(received - answeredWritten_) / config_.rate;
        noticed();
        // Another source, another latency: the account starts again there.
        account_.restart();
        startedAt_ = received;
        watchFromNs_ = 0;
    }
    if (config_.holdTo.empty()) {
        followMove(opening);
        return;
    }
    const char* device = pa_stream_get_device_name(stream_);
    const bool there = device && config_.holdTo == device;
    if (!there) {
        // The notice comes in order with the sound: what follows it is the other source's, and
        // so is all this stream gives from now on, back on `holdTo` or not (the other source's
        // latest sound comes after the notice of the way back, in a length nothing tells).
        elsewhere_.store(true, std::memory_order_release);
        foreignUntil_ = INT64_MAX;
        if (!opening)
            askAccount();
    } else if (opening) {
        elsewhere_.store(false, std::memory_order_release);
        foreignUntil_ = 0;
    }
    if (wake_)
        wake_(user_);
}

void ServerCapture::askAccountNow() {
    pa_threaded_mainloop_lock(loop_);
    heldUpSeen_ = true;
    askAccount();
    pa_threaded_mainloop_unlock(loop_);
}

void ServerCapture::overflowCallback(pa_stream*, void* self) {
    static_cast<ServerCapture*>(self)->askAccount();
}

void ServerCapture::rememberHome() noexcept {
    home_ = pa_stream_get_device_index(stream_);
    const char* name = pa_stream_get_device_name(stream_);
    std::strncpy(homeName_.data(), name ? name : "", homeName_.size() - 1);
    homeName_.back() = '\0';
}

bool ServerCapture::atHome() const noexcept {
    const char* name = pa_stream_get_device_name(stream_);
    return name && homeName_[0] != '\0' && std::strncmp(name, homeName_.data(), homeName_.size() - 1) == 0;
}

void ServerCapture::followMove(bool opening) noexcept {
    if (opening) {
        rememberHome();
        return;
    }
    // Following the default: the stream went where the server's default went. Whether that is
    // the session's microphone now or only was for a while (the default changed and changed
    // back, or the microphone was unplugged and plugged back, while the program was held up, the
    // other's sound still queued behind the notice) is known once a question asked after the
    // notice is answered: the sound waits till then.
    if (pa_stream_get_device_index(stream_) != home_)
        awayFromHome_ = true;
    if (awayFromHome_) {
        holdReads_ = true;
        noticed();
    }
    askAccount();
    if (wake_)
        wake_(user_);
}

void ServerCapture::movedCallback(pa_stream*, void* self) {
    static_cast<ServerCapture*>(self)->onMoved(false);
}

void ServerCapture::readCallback(pa_stream*, std::size_t, void* self) {
    auto* capture = static_cast<ServerCapture*>(self);
    capture->pump();
    capture->watchAfterSound();
}

void ServerCapture::suspendedCallback(pa_stream*, void* self) {
    static_cast<ServerCapture*>(self)->onSuspended();
}

void ServerCapture::stateCallback(pa_stream*, void* self) {
    static_cast<ServerCapture*>(self)->onState();
}

void ServerCapture::contextCallback(pa_context* c, void* self) {
    auto* capture = static_cast<ServerCapture*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
        capture->failed_.store(true, std::memory_order_release);
        if (capture->wake_)
            capture->wake_(capture->user_);
    }
}

} // namespace platform::audio
