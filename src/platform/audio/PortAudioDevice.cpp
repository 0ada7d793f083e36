#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/SoundLibraryMessages.h"

#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ClockPacedStream.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/PortAudioDevice_playback.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <portaudio.h>
#include <pthread.h>
#include <thread>

namespace platform::audio {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isDefaultName(const std::string& name) {
    return name.empty() || name == "default";
}

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// ---- The unit ---------------------------------------------------------------------------------

class PortAudioDevice::Unit final : public IOUnit {
public:
    Unit(AudioSessionPlatform& session, std::shared_ptr<PortAudioDevice> device)
        : IOUnit(session), device_(std::move(device)), paced_("tessivon.audio"),
          playback_(std::make_unique<OnDemandPlayback>(device_->m_)) {}
    ~Unit() override { uninitialize(); }

protected:
    OSStatus openStream(const StreamConfig& config) override {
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
        serverSource_.clear();
        if (in && in->port.UID.rfind(kServerUIDPrefix, 0) == 0)
            serverSource_ = in->port.UID.substr(std::char_traits<char>::length(kServerUIDPrefix));
        outChannels_ = config.outputChannels;
        scratch_.assign(static_cast<std::size_t>(kScratchFrames) * std::max(1, config.outputChannels), 0.0f);
        period_ = config.framesPerBuffer / config.sampleRate;
        framesPerBuffer_ = config.framesPerBuffer;
        sampleTime_ = 0;
        threadNamed_ = false;

        PaStreamParameters inParams{}, outParams{};
        bool paIn = in.has_value();
        bool paOut = out && !discardOutput_;
        // Capturing and playing through the sound server: the capture runs alone and the
        // playback opens only while there is something to hear.
        deferOutput_ = paIn && paOut && out->port.UID.rfind(kServerUIDPrefix, 0) == 0;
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
        }
        if (deferOutput_)
            device_->openOutputLatency_ = deferredParams_.suggestedLatency;
        return kNoErr;
    }

    OSStatus startStream() override {
        lastPeriodNs_.store(steadyNanoseconds());
        awaitingMove_.store(false);
        dropFrames_.store(0);
        if (!stream_) {
            bool started =
                paced_.start(period_, [this](std::uint64_t, double) { onPeriod(nullptr, nullptr, framesPerBuffer_); });
            return started ? kNoErr : kSessionErrorUnspecified;
        }
        if (deferOutput_)
            playback_->start(deferredParams_, streamConfig().sampleRate, framesPerBuffer_);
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
        startWatchdog();
        // The stream opened on the server's default source; the owner's choice may be another.
        if (!serverSource_.empty() && !device_->moveCaptureToSource(serverSource_))
            ADX_LOG("The capture stream could not be moved to '%s'; it records from the server's default source",
                    serverSource_.c_str());
        return kNoErr;
    }

    OSStatus stopStream() override {
        if (!stream_) {
            paced_.stop();
            return kNoErr;
        }
        stopWatchdog();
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
        return kNoErr;
    }

    void closeStream() override {
        if (!stream_)
            return;
        std::lock_guard lock(device_->m_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        --device_->openUnits_;
        device_->openInputLatency_ = 0;
        device_->openOutputLatency_ = 0;
    }

private:
    static constexpr std::uint32_t kScratchFrames = 4 * kFramesPerBuffer;

    static int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* userData) {
        auto* unit = static_cast<Unit*>(userData);
        if (!unit->threadNamed_) {
            // PortAudio's thread has no name of its own; this one shows it in the process's
            // accounts (a system call on the calling thread, nothing allocated).
            unit->threadNamed_ = true;
            pthread_setname_np(pthread_self(), "tessivon.io");
        }
        unit->onPeriod(static_cast<const float*>(input), static_cast<float*>(output),
                       static_cast<std::uint32_t>(frames));
        return paContinue;
    }

    // On the I/O thread: no allocation, no lock.
    void onPeriod(const float* in, float* out, std::uint32_t frames) noexcept {
        std::uint64_t now = steadyNanoseconds();
        lastPeriodNs_.store(now, std::memory_order_relaxed);
        // A capture opened again after a stall starts on the server's default source: what it
        // hears there, and what it had buffered by the time it was moved, is not the session's.
        if (awaitingMove_.load(std::memory_order_acquire))
            return;
        if (dropFrames_.load(std::memory_order_relaxed) > 0) {
            dropFrames_.fetch_sub(frames, std::memory_order_relaxed);
            return;
        }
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

    void startWatchdog() {
        std::lock_guard lock(watchM_);
        watchStop_ = false;
        reopenings_ = 0;
        watchdog_ = std::thread([this] {
            std::unique_lock lock(watchM_);
            while (!watchStop_) {
                watchCv_.wait_for(lock, std::chrono::milliseconds(200));
                if (watchStop_)
                    break;
                double quiet = static_cast<double>(steadyNanoseconds() - lastPeriodNs_.load()) * 1e-9;
                if (quiet <= kStallSeconds) {
                    if (reopenings_ > 0 && lastPeriodNs_.load() > reopenedAtNs_) {
                        ADX_LOG("The stream runs again after being opened %d time(s)", reopenings_);
                        reopenings_ = 0;
                    }
                    continue;
                }
                // A stream can stall while the sound server lives on: its device suspended
                // for a while, or the stream itself taken away. Only a server that no longer
                // answers has been lost; otherwise the stream is opened again, and again while
                // it stays quiet, up to a limit: a session that hears nothing for that long
                // ends rather than go on recording nothing.
                const std::uint64_t now = steadyNanoseconds();
                const bool givenUp = reopenings_ > 0 &&
                                     static_cast<double>(now - stallStartedNs_) * 1e-9 > stallReopenSeconds();
                lock.unlock();
                const bool answers = !givenUp && !watchStopRequested() && device_->serverAnswers();
                const bool reopened = answers && reopenStalledStream(quiet);
                lock.lock();
                if (reopened || watchStop_)
                    continue;
                if (givenUp)
                    ADX_LOG("No audio period for %.0f s, though the stream was opened %d time(s): it has died",
                            static_cast<double>(now - stallStartedNs_) * 1e-9 + kStallSeconds, reopenings_);
                else
                    ADX_LOG("No audio period for %.1f s: the stream has died", quiet);
                lock.unlock();
                // Opened again only while the server answered: given up, it still did.
                device_->streamDied(givenUp || answers ? MediaServicesLoss::InputSilent
                                                       : MediaServicesLoss::ServerGone);
                return;
            }
        });
    }

    bool watchStopRequested() {
        std::lock_guard lock(watchM_);
        return watchStop_;
    }

    // On the watchdog's thread, while the stream gives no period.
    bool reopenStalledStream(double quiet) {
        if (reopenings_ == 0) {
            ADX_LOG("No audio period for %.1f s though the sound server answers: the stream is opened again", quiet);
            stallStartedNs_ = steadyNanoseconds();
        }
        ++reopenings_;
        std::int64_t bufferedFrames = 0;
        {
            std::lock_guard lock(device_->m_);
            if (stream_) {
                Pa_AbortStream(stream_);
                Pa_CloseStream(stream_);
                stream_ = nullptr;
                --device_->openUnits_;
            }
            threadNamed_ = false;
            awaitingMove_.store(!serverSource_.empty());
            PaError e = Pa_OpenStream(&stream_, streamIn_ ? &*streamIn_ : nullptr, streamOut_ ? &*streamOut_ : nullptr,
                                      streamRate_, framesPerBuffer_, paClipOff, &Unit::paCallback, this);
            if (e == paNoError) {
                ++device_->openUnits_;
                e = Pa_StartStream(stream_);
                if (e != paNoError) {
                    Pa_CloseStream(stream_);
                    --device_->openUnits_;
                }
            }
            if (e != paNoError) {
                stream_ = nullptr;
                awaitingMove_.store(false);
                ADX_LOG("The stalled stream could not be opened again: %s", Pa_GetErrorText(e));
                return false;
            }
            // What may wait in the buffers (the stream's own and the server's) when it is
            // moved: counted in frames, so that a slow reader drains it all the same.
            if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_))
                bufferedFrames = static_cast<std::int64_t>(4 * info->inputLatency * streamRate_) + framesPerBuffer_;
            reopenedAtNs_ = steadyNanoseconds();
            lastPeriodNs_.store(reopenedAtNs_);
        }
        if (!serverSource_.empty()) {
            const bool moved = device_->moveCaptureToSource(serverSource_);
            if (!moved)
                ADX_LOG("The capture stream could not be moved to '%s'; it records from the server's default source",
                        serverSource_.c_str());
            dropFrames_.store(moved ? bufferedFrames : 0, std::memory_order_relaxed);
            awaitingMove_.store(false, std::memory_order_release);
        }
        return true;
    }

    void stopWatchdog() {
        {
            std::lock_guard lock(watchM_);
            watchStop_ = true;
            watchCv_.notify_all();
        }
        if (watchdog_.joinable())
            watchdog_.join();
    }

    std::shared_ptr<PortAudioDevice> device_;
    std::string serverSource_; // the sound server's source the capture reads, empty: not a server's
    PaStream* stream_ = nullptr;
    ClockPacedStream paced_;
    bool discardOutput_ = false;
    bool deferOutput_ = false; // the playback is the on-demand stream's
    PaStreamParameters deferredParams_{};
    std::unique_ptr<OnDemandPlayback> playback_;
    int outChannels_ = 0;
    double period_ = 0;
    std::uint32_t framesPerBuffer_ = kFramesPerBuffer;
    double sampleTime_ = 0;
    bool threadNamed_ = false; // I/O thread only, once the stream runs
    std::vector<float> scratch_;
    std::optional<PaStreamParameters> streamIn_, streamOut_; // what the stream was opened with
    double streamRate_ = 0;
    int reopenings_ = 0; // the watchdog's, in the stall under way
    std::uint64_t reopenedAtNs_ = 0;
    std::uint64_t stallStartedNs_ = 0;
    std::atomic<std::uint64_t> lastPeriodNs_{0};
    std::atomic<bool> awaitingMove_{false};   // a reopened capture's periods are not delivered
    std::atomic<std::int64_t> dropFrames_{0}; // then so many frames more are not
    std::mutex watchM_;
    std::condition_variable watchCv_;
    bool watchStop_ = false;
    std::thread watchdog_;
};

// ---- The device -------------------------------------------------------------------------------

std::shared_ptr<PortAudioDevice> PortAudioDevice::make(const std::string& inputName, const std::string& outputName,
                                                       std::string* error) {
    auto device = std::make_shared<PortAudioDevice>(inputName, outputName);
    std::string problems;
    {
        std::lock_guard lock(device->m_);
        if (!device->paStarted_) {
            problems = "the sound system (PortAudio) could not start";
        } else {
            auto named = [&](bool input, const std::string& name) {
                if (isDefaultName(name) || (!input && name == "none"))
                    return;
                for (const auto& e : device->endpointsLocked(input))
                    if (e.port.portName == name)
                        return;
                if (!problems.empty())
                    problems += "; ";
                problems += std::string("no ") + (input ? "capture" : "playback") + " device named '" + name + "'";
            };
            named(true, inputName);
            named(false, outputName);
        }
    }
    if (!problems.empty())
        ADX_LOG("Audio devices: %s", problems.c_str());
    if (error)
        *error = problems;
    return device;
}

PortAudioDevice::PortAudioDevice(const std::string& inputName, const std::string& outputName)
    : inputName_(inputName), outputName_(outputName), discardOutput_(outputName == "none"),
      useServer_(isDefaultName(inputName)) {
    std::lock_guard lock(m_);
    startPortAudio();
}

PortAudioDevice::~PortAudioDevice() {
    std::lock_guard lock(m_);
    stopPortAudio();
}

void PortAudioDevice::startPortAudio() {
    if (paStarted_)
        return;
    // Never try to launch a JACK server just to list the devices.
    setenv("JACK_NO_START_SERVER", "1", 0);
    routeSoundLibraryMessagesToLog();
    PaError e = Pa_Initialize();
    if (e != paNoError) {
        ADX_LOG("PortAudio could not start: %s", Pa_GetErrorText(e));
        return;
    }
    paStarted_ = true;
}

void PortAudioDevice::stopPortAudio() {
    if (!paStarted_)
        return;
    Pa_Terminate();
    paStarted_ = false;
}

bool PortAudioDevice::isUsable() const {
    std::lock_guard lock(m_);
    return paStarted_;
}

std::string PortAudioDevice::description() const {
    return "PortAudio: capture " + (isDefaultName(inputName_) ? std::string("default") : "'" + inputName_ + "'") +
           ", playback " + (isDefaultName(outputName_) ? std::string("default") : "'" + outputName_ + "'");
}

std::vector<PortAudioDevice::Endpoint> PortAudioDevice::endpointsLocked(bool input) const {
    std::vector<Endpoint> list;
    if (input || !discardOutput_) {
        if (!paStarted_)
            return list;
        if (auto server = serverEndpointsLocked(input))
            return *server;
        int count = Pa_GetDeviceCount();
        PaDeviceIndex systemDefault = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const std::string& wanted = input ? inputName_ : outputName_;
        int defaultIndex = -1;
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) <= 0)
                continue;
            if (!isDefaultName(wanted) && wanted == info->name)
                defaultIndex = i;
        }
        if (defaultIndex < 0)
            defaultIndex = systemDefault;
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            int channels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
            if (channels <= 0)
                continue;
            Endpoint e;
            e.index = i;
            e.latency = input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
            std::string name = info->name ? info->name : "?";
            std::string l = lower(name);
            bool bluetooth = l.find("bluez") != std::string::npos || l.find("bluetooth") != std::string::npos;
            bool usb = l.find("usb") != std::string::npos;
            if (i == defaultIndex && !bluetooth)
                e.port.portType = std::string(input ? kPortMicrophoneBuiltIn : kPortBuiltInSpeaker);
            else if (bluetooth)
                e.port.portType = std::string(input ? kPortBluetoothHFP : kPortBluetoothA2DP);
            else if (usb)
                e.port.portType = std::string(kPortUSBAudio);
            else
                e.port.portType = std::string(input ? kPortMicrophoneWired : kPortLineOut);
            e.port.portName = name;
            const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
            e.port.UID = std::string(api && api->name ? api->name : "audio") + ":" + name;
            e.port.channels = std::min(channels, 2);
            if (i == defaultIndex)
                list.insert(list.begin(), e);
            else
                list.push_back(e);
        }
        return list;
    }
    Endpoint none;
    none.port.portType = std::string(kPortBuiltInSpeaker);
    none.port.portName = "none";
    none.port.UID = "none";
    none.port.channels = 2;
    list.push_back(none);
    return list;
}

std::optional<PortAudioDevice::Endpoint> PortAudioDevice::inputEndpointLocked() const {
    auto list = endpointsLocked(true);
    if (selectedInputUID_)
        for (const auto& e : list)
            if (e.port.UID == *selectedInputUID_)
                return e;
    if (list.empty())
        return std::nullopt;
    return list.front();
}

std::optional<PortAudioDevice::Endpoint> PortAudioDevice::outputEndpointLocked() const {
    auto list = endpointsLocked(false);
    if (list.empty())
        return std::nullopt;
    return list.front();
}

std::vector<AudioPortDescription> PortAudioDevice::inputPorts() {
    std::lock_guard lock(m_);
    std::vector<AudioPortDescription> ports;
    for (auto& e : endpointsLocked(true))
        ports.push_back(e.port);
    return ports;
}

std::vector<AudioPortDescription> PortAudioDevice::outputPorts() {
    std::lock_guard lock(m_);
    std::vector<AudioPortDescription> ports;
    for (auto& e : endpointsLocked(false))
        ports.push_back(e.port);
    return ports;
}

std::error_code PortAudioDevice::setActive(bool active) {
    if (!active)
        return {};
    bool recovered = false;
    {
        std::lock_guard lock(m_);
        if ((lost_ || !paStarted_) && openUnits_ == 0) {
            // Start afresh so that devices that came or went since are seen.
            stopPortAudio();
            startPortAudio();
            // Back only when the server offers devices again.
            if (paStarted_ && lost_ && Pa_GetDeviceCount() > 0 && !endpointsLocked(true).empty()) {
                lost_ = false;
                recovered = true;
            }
        }
        if (!paStarted_ || lost_)
            return makeSessionError(kSessionErrorMediaServicesFailed);
    }
    if (recovered)
        notifyMediaServicesReset();
    return {};
}

std::error_code PortAudioDevice::selectInput(const std::string& portUID) {
    std::lock_guard lock(m_);
    selectedInputUID_ = portUID;
    serverLists_.reset();
    return {};
}

double PortAudioDevice::sampleRate() const {
    std::lock_guard lock(m_);
    return rate_;
}

bool PortAudioDevice::rateSupportedLocked(double rate) const {
    if (!paStarted_)
        return false;
    auto check = [rate](const std::optional<Endpoint>& e, bool input) {
        if (!e || e->index < 0)
            return true;
        PaStreamParameters p{};
        p.device = e->index;
        p.channelCount = 1;
        p.sampleFormat = paFloat32;
        p.suggestedLatency = e->latency;
        return Pa_IsFormatSupported(input ? &p : nullptr, input ? nullptr : &p, rate) == paFormatIsSupported;
    };
    return check(inputEndpointLocked(), true) && check(outputEndpointLocked(), false);
}

std::error_code PortAudioDevice::setPreferredSampleRate(double rate) {
    std::lock_guard lock(m_);
    // The hardware keeps its rate when it cannot run at the one offered.
    if (rateSupportedLocked(rate))
        rate_ = rate;
    else
        ADX_LOG("The audio devices do not run at %.0f Hz; staying at %.0f Hz", rate, rate_);
    return {};
}

std::error_code PortAudioDevice::setPreferredBufferFrames(double) {
    return {};
}

double PortAudioDevice::inputLatency() const {
    std::lock_guard lock(m_);
    if (openInputLatency_ > 0)
        return openInputLatency_;
    auto e = inputEndpointLocked();
    return e && e->index >= 0 ? std::max(e->latency, captureBufferSeconds(kFramesPerBuffer, rate_)) : 0.0;
}

double PortAudioDevice::outputLatency() const {
    std::lock_guard lock(m_);
    if (openOutputLatency_ > 0)
        return openOutputLatency_;
    auto e = outputEndpointLocked();
    return e && e->index >= 0 ? std::max(e->latency, streamBufferSeconds(kFramesPerBuffer, rate_)) : 0.0;
}

bool PortAudioDevice::serverAnswers() {
    auto server = serverLink_->server();
    return server && server->defaultSourceName().has_value();
}

void PortAudioDevice::streamDied(MediaServicesLoss loss) {
    {
        std::lock_guard lock(m_);
        if (lost_)
            return;
        lost_ = true;
    }
    notifyMediaServicesLost(useServer_ ? loss : MediaServicesLoss::DeviceGone);
}

namespace {
std::atomic<double> gStallReopenSeconds{PortAudioDevice::kStallReopenSeconds};
}

double PortAudioDevice::stallReopenSeconds() {
    return gStallReopenSeconds.load();
}

void PortAudioDevice::setStallReopenSeconds(double seconds) {
    gStallReopenSeconds.store(seconds);
}

std::unique_ptr<IOUnit> PortAudioDevice::makeIOUnit(AudioSessionPlatform& session) {
    return std::make_unique<Unit>(session, shared_from_this());
}

} // namespace platform::audio
