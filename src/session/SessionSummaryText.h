#pragma once
// The parts of a session's summary that list what happened to its sound: the microphone
// changes and the stretches the capture could not get. A flapping device must not make an end
// line or a headless summary run on, so a list shows its first few entries and says how many
// more there were; and each part reads as a sentence of its own after the counts before it.
//
// Plain rules, no state: tested without a session.

#include <cstddef>
#include <string>
#include <vector>

namespace session {

class SessionSummaryText {
public:
    // Entries a list shows before "… and N more".
    static constexpr std::size_t kShownEntries = 5;

    struct MissingStretch {
        std::string at;       // time of day it began, "HH:mm:ss"
        double seconds = 0;   // how long
        std::string cause;    // why, in the owner's words; empty: not said
    };

    // "a; b; c" for a short list, "a; b; c; d; e … and 3 more" for a long one.
    static std::string boundedList(const std::vector<std::string>& entries, std::size_t shown = kShownEntries);
    // "Route changes: HH:mm:ss what; ..." or empty.
    static std::string routeChanges(const std::vector<std::string>& changes);
    // "Sound missing: 12.4 s (10.0 s at 05:12:01, why; 2.4 s at 05:20:13, why)" or empty.
    static std::string missingSound(const std::vector<MissingStretch>& stretches);
    // Appends `part` to a summary of " Label: n" counts, so that the end line reads
    // "Barks: 5. Route changes: ...": one space before the first part, ". " between parts.
    static void appendPart(std::string& summary, const std::string& part);
    // Appends `sentence` to a message that reads as a sentence (a failure's words): ". " between
    // them, or only a space when the message ends with its own full stop.
    static void appendSentence(std::string& message, const std::string& sentence);
};

} // namespace session
