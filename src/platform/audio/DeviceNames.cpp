/*
 * Matches a device name the owner gave against the ports at hand, and words the answer when it
 * fits none or several. Ports first become entries, each with the name shown and the server's own
 * name where there is one. lookUp then compares the given name with these, and its result decides
 * whether unknown() or ambiguous() has something to say. isRefusal() and isAmbiguity() later
 * recognise such messages by their opening words alone, so those openings must stay in step.
 */
#include "platform/audio/DeviceNames.h"

#include <algorithm>

namespace platform::audio {
namespace {

const char* deviceWord(DeviceNames::Kind kind, bool plural) {
    if (kind == DeviceNames::Kind::Input)
        return plural ? "microphones" : "microphone";
    return plural ? "sound outputs" : "sound output";
}

// Ends just before the given name, so that isAmbiguity() recognises what ambiguous() writes
// whatever the name was.
std::string ambiguityStart(DeviceNames::Kind kind) {
    return std::string(DeviceNames::optionName(kind)) + ": the name '";
}

// One line of a list of names: the name shown (told apart), and the server's own beside it.
std::string listed(const std::vector<DeviceNames::Entry>& entries, std::size_t i) {
    const std::string shown = DeviceNames::distinctName(entries, i);
    std::string line = "\n  '" + shown + "'";
    // The own name is added only where it differs from the one shown; lookUp accepts either.
    if (!entries[i].own.empty() && entries[i].own != shown)
        line += " (or '" + entries[i].own + "')";
    return line;
}

std::string otherWords(DeviceNames::Kind kind) {
    return kind == DeviceNames::Kind::Input
               ? "\nOr: default (the system's microphone), or file:PATH (a recording in the microphone's place)."
               : "\nOr: default (the system's output), none, or file:PATH.wav (a WAV file).";
}

} // namespace

DeviceNames::Entry DeviceNames::entryOf(const AudioPortDescription& port) {
    const std::string prefix = kServerUIDPrefix;
    // rfind with position 0 tests only the start of the UID. A UID without the prefix leaves the
    // own name empty, which the other methods take as "has none".
    return {port.portName, port.UID.rfind(prefix, 0) == 0 ? port.UID.substr(prefix.size()) : std::string()};
}

// Keeps the order of the ports, so an index found among the entries is also the index of the port.
std::vector<DeviceNames::Entry> DeviceNames::entriesOf(const std::vector<AudioPortDescription>& ports) {
    std::vector<Entry> entries;
    entries.reserve(ports.size());
    for (const auto& p : ports)
        entries.push_back(entryOf(p));
    return entries;
}

// Prefers the server's own name because several devices may share the one shown, which lookUp
// could not settle.
std::string DeviceNames::storedName(const AudioPortDescription& port) {
    Entry e = entryOf(port);
    return e.own.empty() ? e.shown : e.own;
}

// Adds a suffix only where a shown name occurs more than once. For "Mic", "Line", "Mic" without
// own names, index 2 ends with alike = 2 and position = 2 and gives "Mic (2)"; index 0 gives "Mic
// (1)", and "Line" stays as it is. An index past the end gives an empty string.
std::string DeviceNames::distinctName(const std::vector<Entry>& entries, std::size_t index) {
    if (index >= entries.size())
        return {};
    const Entry& e = entries[index];
    std::size_t alike = 0, position = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].shown != e.shown)
            continue;
        ++alike;
        // The position freezes at the entry asked for, while alike goes on counting to the end of
        // the list.
        if (i <= index)
            position = alike;
    }
    if (alike < 2)
        return e.shown;
    // The server's own name says which device it is however the list is ordered next time; a
    // number is all there is without one.
    return e.shown + " (" + (e.own.empty() ? std::to_string(position) : e.own) + ")";
}

// Ends in one of three ways: an index, two or more candidates, or neither when nothing fits or the
// given name is empty.
DeviceNames::Lookup DeviceNames::lookUp(const std::vector<Entry>& entries, const std::string& given) {
    Lookup found;
    if (given.empty())
        return found;
    // The name shown first, the server's own after, so that a description that happens to be
    // another device's own name still means what the owner saw.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (distinctName(entries, i) == given) {
            found.index = i;
            return found;
        }
    // Should two entries carry the same own name, the earlier one is taken.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].own.empty() && entries[i].own == given) {
            found.index = i;
            return found;
        }
    // A name shown by several: which of them is meant is not said.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].shown == given)
            found.candidates.push_back(i);
    if (found.candidates.size() == 1) {
        found.index = found.candidates.front();
        found.candidates.clear();
    }
    return found;
}

// An ambiguous name and an unknown one look the same here; callers that must tell them apart need
// lookUp.
std::optional<std::size_t> DeviceNames::find(const std::vector<Entry>& entries, const std::string& given) {
    return lookUp(entries, given).index;
}

bool DeviceNames::isRefusal(const std::string& message) {
    for (const Kind kind : {Kind::Input, Kind::Output}) {
        // Must match the opening that unknown() writes, word for word, or its messages are no
        // longer recognised.
        const std::string start = std::string(optionName(kind)) + ": there is no ";
        if (message.rfind(start, 0) == 0)
            return true;
    }
    return isAmbiguity(message);
}

bool DeviceNames::isAmbiguity(const std::string& message) {
    // The message does not come with its kind, so both openings are tried.
    for (const Kind kind : {Kind::Input, Kind::Output})
        if (message.rfind(ambiguityStart(kind), 0) == 0)
            return true;
    return false;
}

std::string DeviceNames::unknown(Kind kind, const std::string& given, const std::vector<Entry>& entries) {
    const bool input = kind == Kind::Input;
    std::string text = std::string(optionName(kind)) + ": there is no " + deviceWord(kind, false) + " named '" + given +
                       "'.";
    if (entries.empty()) {
        text += input ? " No microphone is there now." : " No sound output is there now.";
    } else {
        text += std::string(" The ") + deviceWord(kind, true) + " are:";
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += listed(entries, i);
    }
    return text + otherWords(kind);
}

// Lists the candidates first, then the rest. With three microphones and candidates 0 and 2, the
// text says the name "fits 2 microphones", lists those two, and puts entry 1 under "The other
// microphones are:". Each is listed by its distinct name, which can be given back as it stands.
std::string DeviceNames::ambiguous(Kind kind, const std::string& given, const std::vector<Entry>& entries,
                                   const std::vector<std::size_t>& candidates) {
    std::string text = ambiguityStart(kind) + given + "' fits " + std::to_string(candidates.size()) + " " +
                       deviceWord(kind, true) + "; give the one you mean by a name of its own:";
    for (const std::size_t i : candidates)
        if (i < entries.size())
            text += listed(entries, i);
    // When the candidates are all the entries there are, the second heading would stand over an
    // empty list.
    if (candidates.size() < entries.size()) {
        text += std::string("\nThe other ") + deviceWord(kind, true) + " are:";
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (std::find(candidates.begin(), candidates.end(), i) == candidates.end())
                text += listed(entries, i);
    }
    return text + otherWords(kind);
}

} // namespace platform::audio
