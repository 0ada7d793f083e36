/*
 * Turns the sound devices PortAudio reports, or a sound server's list when there is one, into
 * session ports, and keeps the rate, the chosen input and the loss state behind them. Each lookup
 * asks for the endpoint list again under m_, with the preferred PortAudio device first, so the
 * front of the list serves as the default choice. Functions ending in Locked expect the caller to
 * hold m_. A dying stream marks the device lost; it stays lost until setActive(true) finds no unit
 * open, restarts PortAudio and sees an input again. Listeners hear of both changes after m_ is
 * released.
 */
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/SoundLibraryMessages.h"

#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ClockPacedStream.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/PortAudioDevice_playback.h"
#include "platform/audio/PortAudioDevice_unit.h"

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
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char holds for bytes above 127 in a UTF-8 device name.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isDefaultName(const std::string& name) {
    return name.empty() || name == "default";
}

} // namespace

// ---- The device -------------------------------------------------------------------------------

std::shared_ptr<PortAudioDevice> PortAudioDevice::make(const std::string& inputName, const std::string& outputName,
                                                       std::string* error) {
    // Owned by a shared_ptr from the start, because makeIOUnit() calls shared_from_this().
    auto device = std::make_shared<PortAudioDevice>(inputName, outputName);
    std::string problems;
    {
        std::lock_guard lock(device->m_);
        if (!device->paStarted_)
            problems = "the sound system (PortAudio) could not start";
        else
            problems = device->resolveNamesLocked();
    }
    if (!problems.empty())
        ADX_LOG("Audio devices: %s", problems.c_str());
    // The device is returned even with problems; the caller tells by the text, which is empty when
    // all went well.
    if (error)
        *error = problems;
    return device;
}

// useServer_ follows the input name alone: a default input sets it even when the output is named.
// A failed PortAudio start does not throw; it leaves paStarted_ false, which make() and
// setActive() look at.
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
    // Comes before Pa_Initialize(), which probes the host's sound systems and can set their
    // libraries printing.
    routeSoundLibraryMessagesToLog();
    PaError e = Pa_Initialize();
    if (e != paNoError) {
        ADX_LOG("PortAudio could not start: %s", Pa_GetErrorText(e));
        return;
    }
    paStarted_ = true;
}

// Pa_Terminate() must pair with a successful Pa_Initialize(); paStarted_ keeps that pairing, so a
// second call or one after a failed start does nothing.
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
    // With playback discarded, the output side skips this block and gets the placeholder port
    // below, even when PortAudio did not start.
    if (input || !discardOutput_) {
        if (!paStarted_)
            return list;
        // An engaged result is final, even an empty list; only nullopt falls through to
        // PortAudio's own devices.
        if (auto server = serverEndpointsLocked(input))
            return *server;
        int count = Pa_GetDeviceCount();
        PaDeviceIndex systemDefault = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const std::string& wanted = input ? inputName_ : outputName_;
        int defaultIndex = -1;
        // A negative count, PortAudio's way of reporting an error, runs neither loop and gives an
        // empty list. The name must match exactly; of several devices with the same name the last
        // one wins.
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) <= 0)
                continue;
            if (!isDefaultName(wanted) && wanted == info->name)
                defaultIndex = i;
        }
        // A configured name that matches nothing falls back to the system default here without a
        // word.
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
            // The default device counts as built in unless its name says Bluetooth, so a default
            // called "USB Mic" gets the built-in type, while the same device not being default
            // gets the USB type.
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
            // The host API is part of the UID because one device can appear under several of them:
            // "ALSA:Mic" and "OSS:Mic" stay apart.
            e.port.UID = std::string(api && api->name ? api->name : "audio") + ":" + name;
            // Capped at two, the most the client formats of a unit can have.
            e.port.channels = std::min(channels, 2);
            // With devices 0, 1 and 2 and default 1, the list comes out as 1, 0, 2.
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

// A selected input that is no longer listed yields the first endpoint instead of nothing; the
// selection itself stays, and applies again once the port is back.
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
    // A server that did not answer the last time is asked again at once: the owner may have
    // started it since.
    serverLink_->retryAtOnce();
    {
        std::lock_guard lock(m_);
        // Restarting waits until no unit is open, since Pa_Terminate() closes every stream still
        // open. While a unit is open, a lost device stays lost and activation fails.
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
    // Only recovery from a loss is announced, not a late first start of PortAudio. The lock is
    // released by now, so a listener may call back into the device.
    if (recovered)
        notifyMediaServicesReset();
    return {};
}

// Accepts any UID unchecked; one that matches no port takes effect as the first endpoint in
// inputEndpointLocked().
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
        // A side with no endpoint, or one without a PortAudio index, sets no limit; with neither
        // side present every rate passes once PortAudio runs.
        if (!e || e->index < 0)
            return true;
        PaStreamParameters p{};
        p.device = e->index;
        p.channelCount = 1;
        p.sampleFormat = paFloat32;
        p.suggestedLatency = e->latency;
        // Each direction is asked alone, in mono float, so a rate passes only if both sides take
        // it separately.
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
    // Success either way: the caller learns the rate in force from sampleRate().
    return {};
}

// The request is ignored; the latency estimates below count on kFramesPerBuffer.
std::error_code PortAudioDevice::setPreferredBufferFrames(double) {
    return {};
}

// An open stream's own latency wins. Before that it is an estimate, the larger of the device's
// suggested latency and the capture buffer's length, or 0 without a PortAudio device.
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

// Having a server object is not enough: it must also name a default source. Runs without m_.
bool PortAudioDevice::serverAnswers() {
    auto server = serverLink_->server();
    return server && server->defaultSourceName().has_value();
}

// Later reports of the same loss return early, so listeners are told once until setActive() clears
// lost_. Without the server, whatever cause the stream gave becomes DeviceGone.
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
// Shared by all devices of the process; atomic, so it can be changed while other threads read it.
std::atomic<double> gStallReopenSeconds{PortAudioDevice::kStallReopenSeconds};
std::mutex gLateQuestionHookM;
std::function<void()> gLateQuestionHook;
} // namespace

void PortAudioDevice::setBeforeLateQuestionForTesting(std::function<void()> hook) {
    std::lock_guard lock(gLateQuestionHookM);
    gLateQuestionHook = std::move(hook);
}

void PortAudioDevice::Unit::beforeLateQuestion() {
    std::function<void()> hook;
    {
        std::lock_guard lock(gLateQuestionHookM);
        // Copied under the lock and called outside it, so a hook that blocks or replaces itself
        // does not hold up or deadlock the setter.
        hook = gLateQuestionHook;
    }
    if (hook)
        hook();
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
