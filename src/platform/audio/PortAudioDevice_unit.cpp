// PortAudioDevice's I/O unit: opening, starting and stopping the stream, and the I/O thread's
// period. The watchdog is in PortAudioDevice_watch.cpp.

#include "platform/audio/PortAudioDevice_unit.h"

#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <pthread.h>

namespace platform::audio {

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double secondsSince(std::uint64_t then, std::uint64_t now) {
    return now > then ? static_cast<double>(now - then) * 1e-9 : 0.0;
}

PortAudioDevice::Unit::Unit(AudioSessionPlatform& session, std::shared_ptr<PortAudioDevice> device)
    : IOUnit(session), device_(std::move(device)), paced_("tessivon.audio"),
      playback_(std::make_unique<OnDemandPlayback>(device_->m_)) {}

PortAudioDevice::Unit::~Unit() {
    uninitialize();
}

OSStatus PortAudioDevice::Unit::openStream(const StreamConfig& config) {
    std::lock_guard lock(device_->m_);
    if (!device_->paStarted_ || device_->lost_) {
        setErrorDetail("the sound system is not available");
        return kSessionErrorMediaServicesFailed;
    }
    std::optional<Endpoint> in, out;
    if (config.inputChannels > 0) {
        in = device_->inputEndpointLocked();
        if (!in) {
            setErrorDetail("there is no capture device");
            return kUnitErrFailedInitialization;
        }
    }
    if (config.outputChannels > 0) {
        out = device_->outputEndpointLocked();
        if (!out) {
            setErrorDetail("there is no playback device");
            return kUnitErrFailedInitialization;
        }
    }
    discardOutput_ = out && out->index < 0;
    chosenSource_.clear();
    heardSource_.clear();
    onServer_ = in && in->port.UID.rfind(kServerUIDPrefix, 0) == 0;
    if (onServer_) {
        // The server's default source is what the port list puts first; a source the owner
        // picked is held to, the default is followed.
        heardSource_ = in->port.UID.substr(std::char_traits<char>::length(kServerUIDPrefix));
        descriptions_[heardSource_] = in->port.portName;
        if (device_->selectedInputUID_ == in->port.UID)
            chosenSource_ = heardSource_;
    }
    outChannels_ = config.outputChannels;
    scratch_.assign(static_cast<std::size_t>(kScratchFrames) * std::max(1, config.outputChannels), 0.0f);
    silence_.assign(static_cast<std::size_t>(kScratchFrames) * std::max(1, config.inputChannels), 0.0f);
    period_ = config.framesPerBuffer / config.sampleRate;
    framesPerBuffer_ = config.framesPerBuffer;
    sampleTime_ = 0;
    threadNamed_ = false;

    PaStreamParameters inParams{}, outParams{};
    bool paIn = in.has_value();
    bool paOut = out && !discardOutput_;
    // Capturing and playing through the sound server: the capture runs alone and the
    // playback opens only while there is something to hear. A capture on the server is always
    // the server's own stream, whatever the playback goes to.
    deferOutput_ = paIn && paOut && (onServer_ || out->port.UID.rfind(kServerUIDPrefix, 0) == 0);
    // Room for several periods each way, whatever the device's own default: a capture and
    // playback stream waits until both sides have a period, and with the sound server's
    // short default buffers (about 35 ms) the side that is ready keeps waking the wait
    // while the other has no room yet, which spins the I/O thread for most of each period.
    const double buffered = streamBufferSeconds(config.framesPerBuffer, config.sampleRate);
    if (paIn) {
        inParams.device = in->index;
        inParams.channelCount = config.inputChannels;
        inParams.sampleFormat = paFloat32;
        inParams.suggestedLatency =
            std::max(in->latency, captureBufferSeconds(config.framesPerBuffer, config.sampleRate));
    }
    if (paOut) {
        outParams.device = out->index;
        outParams.channelCount = config.outputChannels;
        outParams.sampleFormat = paFloat32;
        outParams.suggestedLatency = std::max(out->latency, buffered);
    }
    deferredParams_ = outParams;
    if (deferOutput_)
        paOut = false;
    if (!paIn && !paOut)
        return kNoErr; // playback to nowhere, paced by the platform clock
    if (paIn && onServer_) {
        serverConfig_ = {};
        serverConfig_.source = chosenSource_;
        serverConfig_.keepOnSource = !chosenSource_.empty();
        serverConfig_.holdTo = chosenSource_;
        serverConfig_.rate = config.sampleRate;
        serverConfig_.channels = config.inputChannels;
        serverConfig_.framesPerBuffer = config.framesPerBuffer;
        streamIn_.reset();
        streamOut_.reset();
        streamRate_ = config.sampleRate;
        return openServerCapture();
    }
    // Kept for opening the stream again should it stall while the server lives on.
    streamIn_ = paIn ? std::optional(inParams) : std::nullopt;
    streamOut_ = paOut ? std::optional(outParams) : std::nullopt;
    streamRate_ = config.sampleRate;
    PaError e = Pa_OpenStream(&stream_, paIn ? &inParams : nullptr, paOut ? &outParams : nullptr, config.sampleRate,
                              config.framesPerBuffer, paClipOff, &Unit::paCallback, this);
    if (e != paNoError) {
        stream_ = nullptr;
        setErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(e));
        return e == paInvalidSampleRate ? kUnitErrFormatNotSupported : kUnitErrFailedInitialization;
    }
    ++device_->openUnits_;
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) {
        device_->openInputLatency_ = paIn ? info->inputLatency : 0.0;
        device_->openOutputLatency_ = paOut ? info->outputLatency : 0.0;
        inputLatency_.store(paIn ? info->inputLatency : 0.0);
    }
    if (deferOutput_)
        device_->openOutputLatency_ = deferredParams_.suggestedLatency;
    return kNoErr;
}

OSStatus PortAudioDevice::Unit::openServerCapture() {
    std::string error;
    serverCapture_ = ServerCapture::open(serverConfig_, &Unit::serverPeriod, &Unit::serverWake, this, &error);
    if (!serverCapture_ && !serverConfig_.source.empty()) {
        // The chosen source is not there: the default one is opened and held silent until it is
        // back.
        ADX_LOG("The capture could not be opened on '%s' (%s); it is opened on the server's default source",
                serverConfig_.source.c_str(), error.c_str());
        if (onServer_ && !chosenSource_.empty())
            microphoneUnplugged("could not be opened");
        ServerCapture::Config fallback = serverConfig_;
        fallback.source.clear();
        fallback.keepOnSource = false;
        serverCapture_ = ServerCapture::open(fallback, &Unit::serverPeriod, &Unit::serverWake, this, &error);
    }
    if (!serverCapture_) {
        setErrorDetail("sound server: " + error);
        return kUnitErrFailedInitialization;
    }
    ++device_->openUnits_;
    // The session sees how deep the capture is buffered; the watchdog, how late its sound comes.
    device_->openInputLatency_ = serverCapture_->depth();
    device_->openOutputLatency_ = deferOutput_ ? deferredParams_.suggestedLatency : 0.0;
    inputLatency_.store(serverCapture_->latency());
    return kNoErr;
}

bool PortAudioDevice::Unit::serverPeriod(void* self, const float* in, std::uint32_t frames) noexcept {
    // The server holds the sound for this thread: a period the session has no room for is
    // handed back and offered again, and nothing is lost.
    IOUnit::markInputThreadMayWait();
    auto* unit = static_cast<Unit*>(self);
    unit->onPeriod(in, nullptr, frames);
    if (!IOUnit::takeInputPeriodHeld())
        return true;
    unit->sampleTime_ -= frames;
    return false;
}

void PortAudioDevice::Unit::serverWake(void* self) noexcept {
    // Takes no lock: a wake-up lost costs a tick.
    auto* unit = static_cast<Unit*>(self);
    unit->serverChanged_.store(true);
    unit->watchCv_.notify_all();
}

OSStatus PortAudioDevice::Unit::startStream() {
    lastPeriodNs_.store(steadyNanoseconds());
    overflow_.reset();
    lastAdcEnd_ = 0;
    holding_ = false;
    unplugged_ = false;
    unpluggedFrames_ = 0;
    suspendedSinceNs_ = 0;
    quietSaid_ = false;
    heldUpSeconds_ = 0;
    lateHandedOn_ = -1;
    lateGiven_ = -1;
    heldUpLost_ = 0;
    soundEndedAt_ = 0;
    if (!stream_ && !serverCapture_) {
        bool started =
            paced_.start(period_, [this](std::uint64_t, double) { onPeriod(nullptr, nullptr, framesPerBuffer_); });
        return started ? kNoErr : kSessionErrorUnspecified;
    }
    if (deferOutput_)
        playback_->start(deferredParams_, streamConfig().sampleRate, framesPerBuffer_);
    if (serverCapture_) {
        if (!serverCapture_->start()) {
            playback_->stop();
            setErrorDetail("sound server: the capture could not start");
            return kSessionErrorUnspecified;
        }
    } else {
        PaError e = paNoError;
        {
            std::lock_guard lock(device_->m_);
            e = Pa_StartStream(stream_);
        }
        if (e != paNoError) {
            playback_->stop();
            setErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(e));
            return kSessionErrorUnspecified;
        }
    }
    if (onServer_) {
        // The stream opens on the server's default source; the owner's choice may be another,
        // and what it hears there before it is moved is not the session's.
        if (!chosenSource_.empty())
            keepOnChosenSource();
        if (auto server = device_->serverLink_->server()) {
            watchServer_ = server;
            // The server's thread only raises the flag and wakes the watchdog, which asks the
            // server what changed. The wake-up takes no lock: one lost costs a tick.
            watchId_ = server->watchChanges([this] {
                serverChanged_.store(true);
                watchCv_.notify_all();
            });
        }
        serverChanged_.store(true);
    }
    startWatchdog();
    return kNoErr;
}

OSStatus PortAudioDevice::Unit::stopStream() {
    // Also after the watchdog gave the stream up (it is gone then): its thread is joined.
    stopWatchdog();
    if (watchServer_) {
        watchServer_->stopWatching(watchId_);
        watchServer_.reset();
        watchId_ = 0;
    }
    if (serverCapture_) {
        serverCapture_->stop();
        playback_->stop();
        reportMissingSound(true);
        reportOverflows(true);
        reportSilencedSound(true);
        reportUnplugged(true);
        holding_ = false;
        return kNoErr;
    }
    if (!stream_) {
        paced_.stop();
        return kNoErr;
    }
    // The watchdog has ended: what it found (a stall under way) is read without its lock.
    const bool stalled = reopenings_ > 0;
    {
        std::lock_guard lock(device_->m_);
        // A stop waits for a period under way; a dead stream may answer an error, which
        // changes nothing, but a stalled one never brings its period (a suspended source):
        // that one is aborted, or the stop would wait for ever.
        PaError e = stalled || device_->lost_ ? Pa_AbortStream(stream_) : Pa_StopStream(stream_);
        if (e != paNoError)
            ADX_LOG("PortAudio stop: %s", Pa_GetErrorText(e));
    }
    // The capture hands nothing over any more; the playback's lock is its own to take.
    playback_->stop();
    reportOverflows(true);
    reportSilencedSound(true);
    holding_ = false;
    return kNoErr;
}

void PortAudioDevice::Unit::closeStream() {
    if (serverCapture_) {
        serverCapture_.reset();
        std::lock_guard lock(device_->m_);
        --device_->openUnits_;
        device_->openInputLatency_ = 0;
        device_->openOutputLatency_ = 0;
        return;
    }
    if (!stream_)
        return;
    std::lock_guard lock(device_->m_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
    --device_->openUnits_;
    device_->openInputLatency_ = 0;
    device_->openOutputLatency_ = 0;
}

int PortAudioDevice::Unit::paCallback(const void* input, void* output, unsigned long frames,
                                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                                      void* userData) {
    auto* unit = static_cast<Unit*>(userData);
    if (!unit->threadNamed_) {
        // PortAudio's thread has no name of its own; this one shows it in the process's
        // accounts (a system call on the calling thread, nothing allocated).
        unit->threadNamed_ = true;
        pthread_setname_np(pthread_self(), "tessivon.io");
    }
    // Counted and placed as silence: the watchdog says it, once an episode is over.
    if (flags & paInputOverflow)
        unit->placeOverflowSilence(input ? time : nullptr, input != nullptr, static_cast<std::uint32_t>(frames));
    if (time && time->inputBufferAdcTime > 0 && unit->streamRate_ > 0)
        unit->lastAdcEnd_ = time->inputBufferAdcTime + static_cast<double>(frames) / unit->streamRate_;
    unit->onPeriod(static_cast<const float*>(input), static_cast<float*>(output), static_cast<std::uint32_t>(frames));
    return paContinue;
}

void PortAudioDevice::Unit::placeOverflowSilence(const PaStreamCallbackTimeInfo* time, bool input,
                                                 std::uint32_t frames) noexcept {
    std::uint32_t period = framesPerBuffer_ > 0 ? framesPerBuffer_ : frames;
    // Without an input, or a period the scratch cannot hold, the overflow is only counted.
    if (!input || period > kScratchFrames || silence_.empty())
        period = 0;
    const double adc = time ? time->inputBufferAdcTime : 0.0;
    overflow_.overflowed(adc, lastAdcEnd_, period, streamRate_, [this](std::uint32_t silent) noexcept {
        const std::uint64_t now = steadyNanoseconds();
        TimeStamp ts;
        ts.sampleTime = sampleTime_;
        ts.hostTime = now;
        ts.mediaTime = static_cast<double>(now) * 1e-9;
        sampleTime_ += silent;
        cycle(silence_.data(), outChannels_ > 0 ? scratch_.data() : nullptr, silent, ts);
    });
}

void PortAudioDevice::Unit::onPeriod(const float* in, float* out, std::uint32_t frames) noexcept {
    const std::uint64_t now = steadyNanoseconds();
    lastPeriodNs_.store(now, std::memory_order_relaxed);
    TimeStamp ts;
    ts.sampleTime = sampleTime_;
    ts.hostTime = now;
    ts.mediaTime = static_cast<double>(now) * 1e-9;
    sampleTime_ += frames;
    if (!out && (discardOutput_ || deferOutput_) && outChannels_ > 0 && frames <= kScratchFrames)
        out = scratch_.data();
    cycle(in, out, frames, ts);
    if (deferOutput_ && out)
        playback_->offer(out, frames, now);
}

} // namespace platform::audio
