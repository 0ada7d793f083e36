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
    // The names of a list as the owner may give them: the one shown, and the server's own.
    auto namesOf = [](const std::vector<Endpoint>& list) {
        std::vector<DeviceNames::Entry> names;
        for (const auto& e : list)
            names.push_back(DeviceNames::entryOf(e.port));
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
        bool ambiguous = false;
        // The names either refusal lists: the same devices, whichever refusal it is.
        std::vector<DeviceNames::Entry> sources;
        if (server && serverLists_) {
            for (const auto& s : serverLists_->sources)
                sources.push_back({s.description, s.name});
            // A sink's monitor too, by either name: the room may be heard through it.
            const auto found = DeviceNames::lookUp(sources, inputName_);
            if (found.index) {
                namedSource_ = serverLists_->sources[*found.index].name;
                // The capture is held to it as to a source the owner picked.
                selectedInputUID_ = kServerUIDPrefix + *namedSource_;
                serverLists_.reset();
            } else if (!found.candidates.empty()) {
                // Two microphones described alike: taking either would be a guess.
                ambiguous = true;
                refuse(DeviceNames::ambiguous(DeviceNames::Kind::Input, inputName_, sources, found.candidates));
            }
        }
        if (!namedSource_) {
            useServer_ = false;
            const auto own = endpointsLocked(true);
            if (!ambiguous) {
                const auto names = namesOf(own);
                const auto found = DeviceNames::lookUp(names, inputName_);
                if (!found.candidates.empty())
                    refuse(DeviceNames::ambiguous(DeviceNames::Kind::Input, inputName_, names, found.candidates));
                else if (!found.index)
                    // The names the owner can see: the server's microphones where a server answers.
                    refuse(DeviceNames::unknown(DeviceNames::Kind::Input, inputName_,
                                                !sources.empty() ? sources : server ? namesOf(*server) : names));
            }
        }
    }

    if (!isDefaultName(outputName_) && outputName_ != "none") {
        const auto outputs = endpointsLocked(false);
        const auto names = namesOf(outputs);
        const auto found = DeviceNames::lookUp(names, outputName_);
        if (!found.candidates.empty()) {
            refuse(DeviceNames::ambiguous(DeviceNames::Kind::Output, outputName_, names, found.candidates));
        } else if (!found.index) {
            refuse(DeviceNames::unknown(DeviceNames::Kind::Output, outputName_, names));
        } else if (!names[*found.index].own.empty()) {
            namedSink_ = names[*found.index].own;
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
