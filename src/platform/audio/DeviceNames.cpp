#include "platform/audio/DeviceNames.h"

namespace platform::audio {

std::optional<std::size_t> DeviceNames::find(const std::vector<Entry>& entries, const std::string& given) {
    if (given.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].shown == given)
            return i;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].own.empty() && entries[i].own == given)
            return i;
    return std::nullopt;
}

bool DeviceNames::isRefusal(const std::string& message) {
    for (const Kind kind : {Kind::Input, Kind::Output}) {
        const std::string start = std::string(optionName(kind)) + ": there is no ";
        if (message.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

std::string DeviceNames::unknown(Kind kind, const std::string& given, const std::vector<Entry>& entries) {
    const bool input = kind == Kind::Input;
    std::string text = std::string(optionName(kind)) + ": there is no " + (input ? "microphone" : "sound output") +
                       " named '" + given + "'.";
    if (entries.empty()) {
        text += input ? " No microphone is there now." : " No sound output is there now.";
    } else {
        text += input ? " The microphones are:" : " The sound outputs are:";
        for (const auto& e : entries) {
            text += "\n  '" + e.shown + "'";
            if (!e.own.empty() && e.own != e.shown)
                text += " (or '" + e.own + "')";
        }
    }
    text += input ? "\nOr: default (the system's microphone), or file:PATH (a recording in the microphone's place)."
                  : "\nOr: default (the system's output), none, or file:PATH.wav (a WAV file).";
    return text;
}

} // namespace platform::audio
