// PortAudioDevice on a sound server: the server's sources and sinks as the ports, the capture
// stream moved to the chosen source, a source's microphones, the default sink's volume.

#include "platform/audio/PortAudioDevice.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <portaudio.h>
#include <thread>

namespace platform::audio {
namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::optional<std::vector<PortAudioDevice::Endpoint>> PortAudioDevice::serverEndpointsLocked(bool input) const {
    if (!useServer_ || !paStarted_)
        return std::nullopt;
    // PortAudio reaches the server through ALSA's "pulse" or "pipewire" device (or a default
    // that is one of them).
    int streamIndex = -1;
    double latency = 0;
    for (int i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || !info->name || (input ? info->maxInputChannels : info->maxOutputChannels) <= 0)
            continue;
        const std::string name = info->name;
        if (name == "pulse" || name == "pipewire" || (name == "default" && streamIndex < 0)) {
            streamIndex = i;
            latency = input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
        }
    }
    if (streamIndex < 0)
        return std::nullopt;

    const double now = steadySeconds();
    if (!serverLists_ || now - serverLists_->takenAt > kServerListSeconds) {
        serverLists_.reset();
        auto server = serverLink_->server();
        if (!server)
            return std::nullopt;
        auto sources = server->sources();
        auto sinks = server->sinks();
        auto defaultSource = server->defaultSourceName();
        auto defaultSink = server->defaultSinkName();
        if (!sources || !sinks || !defaultSource || !defaultSink)
            return std::nullopt;
        serverLists_ = ServerLists{std::move(*sources), std::move(*sinks), *defaultSource, *defaultSink, now};
        serverSeen_ = true;
    }

    std::vector<Endpoint> list;
    // The default leads the list, unless the launch named another: that one is the route's.
    const std::optional<std::string>& named = input ? namedSource_ : namedSink_;
    auto add = [&](Endpoint e, bool isDefault) {
        e.index = streamIndex;
        e.latency = latency;
        const bool leads = named ? e.port.UID == kServerUIDPrefix + *named : isDefault;
        if (leads)
            list.insert(list.begin(), std::move(e));
        else
            list.push_back(std::move(e));
    };
    if (input) {
        for (const auto& s : serverLists_->sources) {
            const bool isDefault = s.name == serverLists_->defaultSource;
            // A speaker's monitor is no microphone, unless the owner made it the server's
            // default source, or named it at the launch: then it is what the room is heard
            // through, and passing it over would leave no microphone, or a silent one chosen in
            // its place.
            if (s.isMonitor && !isDefault && s.name != namedSource_)
                continue;
            Endpoint e;
            if (s.bus == "bluetooth")
                e.port.portType = std::string(kPortBluetoothHFP);
            else if (isDefault)
                e.port.portType = std::string(kPortMicrophoneBuiltIn);
            else if (s.bus == "usb")
                e.port.portType = std::string(kPortUSBAudio);
            else
                e.port.portType = std::string(kPortMicrophoneWired);
            e.port.portName = s.description;
            e.port.UID = kServerUIDPrefix + s.name;
            e.port.channels = std::clamp(s.channels, 1, 2);
            // A source's ports are its microphones only when there is a choice among them.
            if (s.ports.size() > 1) {
                for (std::size_t k = 0; k < s.ports.size(); ++k) {
                    AudioDataSourceDescription ds;
                    ds.dataSourceID = static_cast<std::uint32_t>(k);
                    ds.dataSourceName = s.ports[k].description;
                    e.port.dataSources.push_back(std::move(ds));
                    if (s.ports[k].name == s.activePort)
                        e.port.selectedDataSource = s.ports[k].description;
                }
            }
            add(std::move(e), isDefault);
        }
    } else {
        for (const auto& s : serverLists_->sinks) {
            const bool isDefault = s.name == serverLists_->defaultSink;
            Endpoint e;
            if (s.bus == "bluetooth")
                e.port.portType = std::string(kPortBluetoothA2DP);
            else if (isDefault)
                e.port.portType = std::string(kPortBuiltInSpeaker);
            else if (s.bus == "usb")
                e.port.portType = std::string(kPortUSBAudio);
            else
                e.port.portType = std::string(kPortLineOut);
            e.port.portName = s.description;
            e.port.UID = kServerUIDPrefix + s.name;
            e.port.channels = std::clamp(s.channels, 1, 2);
            add(std::move(e), isDefault);
        }
    }
    return list;
}

int PortAudioDevice::moveCaptureToSource(const std::string& sourceName) {
    auto server = serverLink_->server();
    if (!server)
        return -1;
    // The stream appears on the server shortly after PortAudio starts it.
    int moved = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto on = server->ownCaptureStreamSources();
        if (!on)
            return -1;
        if (!on->empty()) {
            if (std::all_of(on->begin(), on->end(), [&](const auto& s) { return s == sourceName; }))
                return moved;
            const int n = server->moveOwnCaptureStreams(sourceName);
            if (n < 0)
                return -1;
            if (n > 0)
                ADX_LOG("The capture stream was moved from '%s' to '%s'", on->front().c_str(), sourceName.c_str());
            moved += n;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::error_code PortAudioDevice::selectDataSource(const std::string& portUID, const std::string& dataSourceName) {
    std::string sourceName, portName;
    {
        std::lock_guard lock(m_);
        if (portUID.rfind(kServerUIDPrefix, 0) != 0)
            return makeSessionError(kParamErr);
        sourceName = portUID.substr(std::char_traits<char>::length(kServerUIDPrefix));
        serverEndpointsLocked(true);
        if (serverLists_)
            for (const auto& s : serverLists_->sources)
                if (s.name == sourceName)
                    for (const auto& p : s.ports)
                        if (p.description == dataSourceName)
                            portName = p.name;
        if (portName.empty())
            return makeSessionError(kParamErr);
    }
    auto server = serverLink_->server();
    if (!server)
        return makeSessionError(kSessionErrorMediaServicesFailed);
    if (!server->setSourcePort(sourceName, portName))
        return makeSessionError(kSessionErrorUnspecified);
    std::lock_guard lock(m_);
    serverLists_.reset();
    return {};
}

std::optional<CaptureStartProblem> PortAudioDevice::whyCaptureCannotStart() {
    bool expectServer = false;
    {
        std::lock_guard lock(m_);
        if (!paStarted_)
            return CaptureStartProblem::SoundSystemMissing;
        // The system's sound goes through a server when PortAudio lists the server's own
        // device, whether or not the server has answered in this run.
        expectServer = useServer_ && serverSeen_;
        for (int i = 0, n = useServer_ ? Pa_GetDeviceCount() : 0; i < n && !expectServer; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            const std::string name = info && info->name ? info->name : "";
            expectServer = name == "pulse" || name == "pipewire";
        }
    }
    serverLink_->retryAtOnce();
    if (expectServer && !serverAnswers())
        return CaptureStartProblem::ServerSilent;
    std::lock_guard lock(m_);
    if (endpointsLocked(true).empty())
        return CaptureStartProblem::NoMicrophone;
    return CaptureStartProblem::MicrophoneRefused;
}

float PortAudioDevice::outputVolume() const {
    if (!useServer_ || discardOutput_)
        return 1.0f;
    return sinkVolume_.volume().value_or(1.0f);
}

} // namespace platform::audio
