// PortAudioDevice: the names the launch gives for the microphone and the sound output, looked up
// among the sound server's sources and sinks (by the name the program shows or the server's
// own) and then among PortAudio's own devices.

#include "platform/audio/PortAudioDevice.h"

#include "platform/Log.h"
#include "platform/audio/DeviceNames.h"

#include <cstdlib>

namespace platform::audio {
namespace {

bool isDefaultName(const std::string& name) {
    return name.empty() || name == "default";
}

} // namespace

std::string PortAudioDevice::resolveNamesLocked() {
    const std::size_t prefix = std::char_traits<char>::length(kServerUIDPrefix);
    // The names of a list as the owner may give them: the one shown, and the server's own.
    auto namesOf = [prefix](const std::vector<Endpoint>& list) {
        std::vector<DeviceNames::Entry> names;
        for (const auto& e : list)
            names.push_back({e.port.portName,
                             e.port.UID.rfind(kServerUIDPrefix, 0) == 0 ? e.port.UID.substr(prefix) : std::string()});
        return names;
    };
    std::string problems;
    auto refuse = [&problems](const std::string& text) {
        if (!problems.empty())
            problems += "\n";
        problems += text;
    };

    if (!isDefaultName(inputName_)) {
        // The server first: its names are the ones the program shows.
        useServer_ = true;
        const auto server = serverEndpointsLocked(true);
        if (server && serverLists_) {
            std::vector<DeviceNames::Entry> sources;
            for (const auto& s : serverLists_->sources)
                sources.push_back({s.description, s.name});
            // A sink's monitor too, by either name: the room may be heard through it.
            if (const auto found = DeviceNames::find(sources, inputName_)) {
                namedSource_ = serverLists_->sources[*found].name;
                // The capture is held to it as to a source the owner picked.
                selectedInputUID_ = kServerUIDPrefix + *namedSource_;
                serverLists_.reset();
            }
        }
        if (!namedSource_) {
            useServer_ = false;
            const auto own = endpointsLocked(true);
            if (!DeviceNames::find(namesOf(own), inputName_)) {
                // The names the owner can see: the server's microphones where a server answers.
                refuse(DeviceNames::unknown(DeviceNames::Kind::Input, inputName_,
                                            server ? namesOf(*server) : namesOf(own)));
            }
        }
    }

    if (!isDefaultName(outputName_) && outputName_ != "none") {
        const auto outputs = endpointsLocked(false);
        const auto names = namesOf(outputs);
        const auto found = DeviceNames::find(names, outputName_);
        if (!found) {
            refuse(DeviceNames::unknown(DeviceNames::Kind::Output, outputName_, names));
        } else if (!names[*found].own.empty()) {
            namedSink_ = names[*found].own;
            // Playback streams open on the server's default sink unless the client names another:
            // this process's streams go to the sink named here.
            if (!serverLists_ || serverLists_->defaultSink != *namedSink_)
                setenv("PULSE_SINK", namedSink_->c_str(), 1);
            serverLists_.reset();
        }
    }
    return problems;
}

} // namespace platform::audio
