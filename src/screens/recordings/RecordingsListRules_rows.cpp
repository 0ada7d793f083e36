// The words and marks of a row of the recordings list: the note under a session's name (missing
// sound, damage, a session cut off before its history was written, the packaged sample) and the
// list's key of every mark a row can carry. The rest of the list's rules are in
// RecordingsListRules.cpp.
#include "screens/recordings/RecordingsListRules.h"

#include "session/AdxStatusObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace screens::recordings {

namespace {

// Whole seconds of sound before a recording's damage; 0 at its start.
long long damagedAfter(const session::AdxSessionRecordingFileInfo& info) {
    return info.damagedAfter ? std::llround(*info.damagedAfter) : 0;
}

// A length as a clock shows it: "0:45", "12:03", "1:02:03".
std::string clockLength(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

bool cutOff(const session::AdxSessionRecordingFileInfo& info) {
    return info.isUnfinalised && !info.isOldLayout();
}

} // namespace

std::vector<KeyLine> listKey(bool cloud) {
    std::vector<KeyLine> lines{{"FILE_PICKER_LEGEND_PROTECTED_RECORDINGS", 0, 0, 0},
                               {"FILE_PICKER_LEGEND_WRITEABLE_DOCUMENTS", 0.7, 0, 0}};
    if (cloud) {
        lines.push_back({"FILE_PICKER_LEGEND_PROTECTED_ICLOUD", 0, 0.3, 0.3});
        lines.push_back({"FILE_PICKER_LEGEND_WRITEABLE_ICLOUD", 0.4, 0, 0.2});
    }
    lines.push_back({"FILE_PICKER_LEGEND_RECORDED_WHILE_AWAY", 0.8, 0.4, 0.0});
    // The mark of a session not whole, in the colour of the line under its name.
    lines.push_back({"FILE_PICKER_LEGEND_NOT_WHOLE", 0.6, 0.25, 0.0});
    lines.push_back({"FILE_PICKER_LEGEND_SAMPLES", 0, 0, 0.8});
    return lines;
}

std::string rowNote(const session::AdxSessionRecordingFileInfo& info) {
    std::string note;
    if (cutOff(info)) {
        note = "This session was cut off before it ended (the program was killed, or the power cut): its history, "
               "status and analysis were never written. ";
        note += info.secondsRecorded && *info.secondsRecorded > 0
                    ? "Its recording, " + clockLength(*info.secondsRecorded) + " of sound, is kept"
                    : std::string("Its recording is kept");
        note += "; its replay plays the sound without the history.";
    }
    if (info.secondsMissing && *info.secondsMissing > 0) {
        const long long missing = std::llround(*info.secondsMissing);
        note = std::to_string(missing) + (missing == 1 ? " second" : " seconds") + " of this session are missing: " +
               (info.isDamaged ? "its recording is damaged, and a reader gets less than its history tells."
                               : "its recording holds less than its history tells (the program was stopped, or the "
                                 "power cut, before they reached the disk).");
    }
    if (info.isDamaged && damagedAfter(info) > 0)
        note += std::string(note.empty() ? "" : " ") + "Its recording is damaged after " +
                std::to_string(damagedAfter(info)) +
                " seconds (as a power cut or a failing disk leaves it): it is kept as it is.";
    else if (info.isDamaged)
        note += std::string(note.empty() ? "" : " ") +
                "Its recording cannot be read from its start: the first part is damaged; what follows is kept.";
    return note;
}

std::string rowNoteLine(const session::AdxSessionRecordingFileInfo& info) {
    std::string line;
    if (cutOff(info)) {
        if (info.isDamaged)
            return "Cut off: no history, and damaged at its start";
        return info.secondsRecorded && *info.secondsRecorded > 0
                   ? "Cut off after " + clockLength(*info.secondsRecorded) + ": its history was never written"
                   : "Cut off: its history was never written";
    }
    const long long missing = info.secondsMissing ? std::llround(*info.secondsMissing) : 0;
    if (missing > 0)
        line = std::to_string(missing) + (missing == 1 ? " second" : " seconds") + " missing";
    if (info.isDamaged && damagedAfter(info) > 0)
        line += (line.empty() ? "Damaged after " : ", and damaged after ") + std::to_string(damagedAfter(info)) +
                (line.empty() ? " seconds: kept as it is" : " seconds");
    else if (info.isDamaged)
        line += line.empty() ? "Damaged at its start: the sound after it is kept" : ", and damaged at its start";
    else if (missing > 0)
        line += missing == 1 ? ": it never reached the disk" : ": they never reached the disk";
    return line;
}

std::string sampleRowLine(const session::AdxSessionRecordingFileInfo& info) {
    std::string line = info.fromPackagedSample ? session::AdxStatusObject::kPackagedSampleWords : "";
    if (info.rebuiltFromRecording)
        line += (line.empty() ? "" : "; ") + std::string(session::AdxStatusObject::kRebuiltWords);
    return line;
}

namespace {

// Where a character begins in UTF-8 (a line never breaks inside one).
bool startsCharacter(const std::string& text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::size_t nextCharacter(const std::string& text, std::size_t at) {
    do
        ++at;
    while (!startsCharacter(text, at));
    return at;
}

// A line is measured without the spaces it ends with: they stand at the break, unseen.
std::string withoutTrailingSpaces(std::string line) {
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The end of the longest line from `from` that fits (at least one character: a field too
// narrow for any still shows the name, a character a line).
std::size_t longestFitting(const std::string& name, std::size_t from, const std::string& after,
                           const std::function<bool(const std::string&)>& fits) {
    std::size_t end = nextCharacter(name, from);
    for (std::size_t next = end; next < name.size();) {
        next = nextCharacter(name, next);
        if (!fits(withoutTrailingSpaces(name.substr(from, next - from)) + after))
            break;
        end = next;
    }
    return end;
}

} // namespace

std::vector<std::string> nameLines(const std::string& name, const std::function<bool(const std::string&)>& fits,
                                   int mostLines) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    const int most = std::max(1, mostLines);
    while (true) {
        const std::string rest = name.substr(from);
        if (fits(withoutTrailingSpaces(rest)) || rest.empty()) {
            lines.push_back(rest);
            return lines;
        }
        if (static_cast<int>(lines.size()) + 1 == most) {
            // The last line there is room for: as much as fits with the mark that more follows.
            const std::size_t end = longestFitting(name, from, std::string(kNameCutShort), fits);
            lines.push_back(end >= name.size() ? rest
                                               : withoutTrailingSpaces(name.substr(from, end - from)) +
                                                     std::string(kNameCutShort));
            return lines;
        }
        const std::size_t end = longestFitting(name, from, "", fits);
        // Back to the last place a reader expects a break: after a space, else after a mark that
        // parts a name's pieces (a date's '-', a '_', a '.').
        std::size_t at = end;
        if (end < name.size() && name[end] != ' ') {
            const auto lastAfter = [&](std::string_view marks) {
                for (std::size_t k = end; k > from + 1; --k)
                    if (marks.find(name[k - 1]) != std::string_view::npos)
                        return k;
                return std::size_t{0};
            };
            if (const std::size_t space = lastAfter(" "))
                at = space;
            else if (const std::size_t mark = lastAfter("-_.,)"))
                at = mark;
        }
        // Spaces at the break stay on the line that ends there.
        while (at < name.size() && name[at] == ' ')
            ++at;
        lines.push_back(name.substr(from, at - from));
        from = at;
    }
}

std::vector<std::string> notWholeSessionsLines(const SessionsNotWhole& sessions) {
    std::vector<std::string> lines;
    // One session by its name, more by their count: the rows say the rest.
    const auto say = [&](const std::vector<std::string>& names, const std::string& one, const std::string& more) {
        if (names.size() == 1)
            lines.push_back("Your session " + names.front() + " " + one);
        else if (names.size() > 1)
            lines.push_back(std::to_string(names.size()) + " sessions " + more);
    };
    say(sessions.cutOff, "was cut off before it ended; its recording is kept, and its row says more.",
        "were cut off before they ended; their recordings are kept, and their rows say more.");
    say(sessions.missingSound, "lost its last seconds to a stop or a power cut; its row says how many.",
        "lost their last seconds to a stop or a power cut; their rows say how many.");
    say(sessions.damaged, "has a damaged recording, kept as it is; its row says where.",
        "have damaged recordings, kept as they are; their rows say where.");
    return lines;
}

} // namespace screens::recordings
