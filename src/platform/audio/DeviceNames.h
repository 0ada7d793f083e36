#pragma once
// The names --audio-input and --audio-output take for a sound device. An owner knows a
// microphone by the name the program shows (Monitor Set-up's rows, the output's name), which on
// a sound server is the source's or sink's description ("Headset Microphone"); a script may
// know the server's own name ("alsa_input.usb-..."). Both name the device. A name that names
// none is refused with the names there are, and nothing in a message speaks of what the owner
// did not give.
//
// Plain rules: no sound system is asked here (PortAudioDevice lists the devices).

#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

class DeviceNames {
public:
    enum class Kind { Input, Output };

    struct Entry {
        std::string shown; // the name the program shows
        std::string own;   // the sound server's own name; "" where the name shown is the only one
    };

    // The entry `given` names: the name shown first, the server's own after, so that a
    // description that happens to be another device's own name still means what the owner saw.
    static std::optional<std::size_t> find(const std::vector<Entry>& entries, const std::string& given);

    // The refusal of `given`: what is not there, the names that are (shown, with the server's
    // own beside it), and the words the option takes besides ("default", "none", a file).
    static std::string unknown(Kind kind, const std::string& given, const std::vector<Entry>& entries);

    // Whether `message` begins with a refusal made by unknown(): the sound system runs, and a
    // device named is not there.
    static bool isRefusal(const std::string& message);

    // The option's name, as the owner typed it.
    static const char* optionName(Kind kind) { return kind == Kind::Input ? "--audio-input" : "--audio-output"; }
};

} // namespace platform::audio
