#pragma once
// The names of a sound device: the one the owner sees and gives, the one the choice is kept by.
//
// An owner knows a microphone by the name the program shows (Monitor Set-up's rows, the
// output's name), which on a sound server is the source's or sink's description ("Headset
// Microphone"); a script may know the server's own name ("alsa_input.usb-..."). Both name the
// device for --audio-input and --audio-output. Two devices the server describes alike (two
// identical USB microphones) are told apart wherever they are shown: the description followed
// by the server's own name ("USB Microphone (alsa_input.usb-...)"), or by a number where there
// is no own name; that whole name names the device too. The description alone, shared, names
// none of them: it is refused with the names there are, as a name that names nothing is.
//
// A choice is kept by the server's own name, which is unique and stays with the device; a
// device without one (a sound card listed without a sound server) is kept by the name shown.
//
// Plain rules: no sound system is asked here (PortAudioDevice lists the devices).

#include "platform/audio/AudioSessionTypes.h"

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

    // The prefix of a sound server's port UID; the rest is the server's own name of the device.
    static constexpr const char* kServerUIDPrefix = "server:";
    // The names of a port: its name shown, and the server's own where it is a server's.
    static Entry entryOf(const AudioPortDescription& port);
    static std::vector<Entry> entriesOf(const std::vector<AudioPortDescription>& ports);
    // The name a choice of `port` is kept by: the server's own, else the name shown.
    static std::string storedName(const AudioPortDescription& port);

    // The name entry `index` is shown by among `entries`: its own name shown where no other
    // entry shows the same, else that name followed by what tells it apart.
    static std::string distinctName(const std::vector<Entry>& entries, std::size_t index);

    // What `given` names among `entries`: the entry shown by that distinct name, or of that own
    // name, or the one entry shown by that name; `candidates` holds the entries that share the
    // name given when it fits several (and `index` is empty).
    struct Lookup {
        std::optional<std::size_t> index;
        std::vector<std::size_t> candidates;
    };
    static Lookup lookUp(const std::vector<Entry>& entries, const std::string& given);
    // The entry `given` names, if exactly one.
    static std::optional<std::size_t> find(const std::vector<Entry>& entries, const std::string& given);

    // The refusal of `given`: what is not there, the names that are (shown, with the server's
    // own beside it), and the words the option takes besides ("default", "none", a file).
    static std::string unknown(Kind kind, const std::string& given, const std::vector<Entry>& entries);
    // The refusal of `given` that fits several devices (`candidates`): which, by names that tell
    // them apart, and the names there are.
    static std::string ambiguous(Kind kind, const std::string& given, const std::vector<Entry>& entries,
                                 const std::vector<std::size_t>& candidates);

    // Whether `message` begins with a refusal made by unknown() or ambiguous(): the sound system
    // runs, and a device named is not there, or not one alone.
    static bool isRefusal(const std::string& message);
    // Whether `message` begins with a refusal made by ambiguous(): the command line itself does
    // not say which device is meant.
    static bool isAmbiguity(const std::string& message);

    // The option's name, as the owner typed it.
    static const char* optionName(Kind kind) { return kind == Kind::Input ? "--audio-input" : "--audio-output"; }
};

} // namespace platform::audio
