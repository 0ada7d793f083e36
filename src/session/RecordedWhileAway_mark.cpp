// The recordings folder known by the mark the program wrote on it: a random identifier in a hidden
// file of the folder, noted beside the summaries (on the data folder's own disk). A folder that
// holds the noted mark is the recordings folder whatever it holds, an emptied one too; one that
// holds none or another (a disk not mounted there, another disk, the mark removed by hand) is
// away, and that is said as the guess it is, with the way back (takeAsIs).

#include "session/RecordedWhileAway.h"

#include "frame/AppDelegateHub.h"
#include "platform/DataFolder.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace session {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRecordingName(const std::string& name) {
    return !name.empty() && name[0] != '.' && (endsWith(name, ".m4a") || endsWith(name, ".caf"));
}

std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The session a summary file names (".his", ".sob", "BASE[000].arl"), or nullopt.
std::optional<std::string> summaryBase(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return std::nullopt;
    if (endsWith(name, ".his") || endsWith(name, ".sob"))
        return name.substr(0, name.size() - 4);
    if (endsWith(name, ".arl")) {
        std::string base = name.substr(0, name.size() - 4);
        if (const auto bracket = base.rfind('['); bracket != std::string::npos)
            base.erase(bracket);
        return base;
    }
    return std::nullopt;
}

std::string newIdentifier() {
    std::random_device rd;
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", static_cast<unsigned>(rd() & 0xff));
    return text;
}

// The mark `name` of `folder`: its one line, or nullopt when there is no such file. A file that
// holds no line a mark can be is a mark all the same (another one): it is never taken for none.
std::optional<std::string> readMark(const platform::FolderHandle& folder, const std::string& name) {
    const auto text = platform::readWholeFile(folder, name, 4096);
    if (!text)
        return folder.exists(name) ? std::optional<std::string>("?") : std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.empty() ? std::string("?") : line;
}

bool writeMark(const platform::FolderHandle& folder, const std::string& name, const std::string& mark, bool replace,
               std::string* why) {
    return platform::writeWholeFile(folder, name, mark + "\n", 0600, replace, why);
}

// The mark written on `recordings` and noted in `summaries`: the one the folder holds (a note
// whose write a kill cut short), or a new one. False, with why.
bool markAndNote(const platform::FolderHandle& recordings, const platform::FolderHandle& summaries,
                 std::string* why) {
    auto mark = readMark(recordings, RecordedWhileAway::kMarkName);
    if (mark && *mark == "?") {
        // Unreadable: replaced by a new one, as the owner asked.
        mark.reset();
        if (!writeMark(recordings, RecordedWhileAway::kMarkName, newIdentifier(), true, why))
            return false;
        mark = readMark(recordings, RecordedWhileAway::kMarkName);
    }
    if (!mark) {
        const std::string made = newIdentifier();
        // Never over one written meanwhile: what is there then is read again and noted.
        if (!writeMark(recordings, RecordedWhileAway::kMarkName, made, false, why) && errno != EEXIST)
            return false;
        mark = readMark(recordings, RecordedWhileAway::kMarkName);
        if (!mark || *mark == "?") {
            if (why)
                *why = recordings.pathOf(RecordedWhileAway::kMarkName) + " cannot be read back";
            return false;
        }
    }
    if (!writeMark(summaries, RecordedWhileAway::kMarkNoteName, *mark, true, why))
        return false;
    ADX_LOG("The recordings folder %s holds the mark %s, noted in %s", recordings.path().c_str(), mark->c_str(),
            summaries.pathOf(RecordedWhileAway::kMarkNoteName).c_str());
    return true;
}

} // namespace

RecordedWhileAway::Sight RecordedWhileAway::lookAt(const platform::FolderHandle& recordings,
                                                   const platform::FolderHandle& summaries,
                                                   const std::function<bool(const std::string&)>& keptElsewhere,
                                                   const std::function<bool(const std::string&)>& beingRecorded,
                                                   bool mayMark) {
    Sight sight;
    int error = 0;
    const auto listing = recordings.list(&error);
    if (!listing) {
        sight.why = std::string("it cannot be listed: ") + std::strerror(error ? error : EIO);
        return sight;
    }
    const auto mark = readMark(recordings, kMarkName);
    const auto note = readMark(summaries, kMarkNoteName);
    if (note && *note != "?") {
        sight.here = mark && *mark == *note;
        if (!sight.here) {
            sight.guess = true;
            sight.mark = mark ? Mark::Other : Mark::Missing;
        }
        return sight;
    }
    if (mark && *mark != "?") {
        // Written, and its note cut short (or lost): the folder is the one the program marked.
        std::string why;
        if (mayMark && !writeMark(summaries, kMarkNoteName, *mark, true, &why))
            ADX_LOG("The mark of %s is not noted: %s", recordings.path().c_str(), why.c_str());
        sight.here = true;
        return sight;
    }
    // No mark yet (a data folder from before marks, or a new one): the folder is taken as the
    // recordings folder, and marked, as the rule before marks took it (it holds a recording, or
    // the summaries name no session); but while sessions wait here for it, only when it is seen
    // with its sessions (it holds the recordings of most the summaries name), so that a bare
    // mount point holding a stray recording is not taken for the disk that holds the others, and
    // the sessions kept aside are not moved onto it.
    const auto recorded = [&](const std::string& base) { return beingRecorded && beingRecorded(base); };
    std::set<std::string> heldHere;
    for (const std::string& name : *listing)
        if (isRecordingName(name) && !recorded(withoutExtension(name)))
            heldHere.insert(withoutExtension(name));
    const auto summaryNames = summaries.list(&error);
    if (!summaryNames) {
        sight.why = "the summaries folder cannot be listed: " + std::string(std::strerror(error ? error : EIO));
        return sight;
    }
    std::set<std::string> named;
    for (const std::string& name : *summaryNames)
        if (const auto base = summaryBase(name); base && !(keptElsewhere && keptElsewhere(*base)) && !recorded(*base))
            named.insert(*base);
    std::size_t withRecording = 0;
    for (const std::string& base : named)
        withRecording += heldHere.count(base);
    bool waitAway = false;
    if (const auto data = platform::DataFolder::shared())
        if (const auto away = data->openFolderAt(folderPath(summaries.path())))
            for (const std::string& base : keptIn(*away).sessions)
                waitAway = waitAway || !recorded(base);
    const bool seenWithItsSessions =
        waitAway ? !heldHere.empty() && withRecording > named.size() - withRecording
                 : !heldHere.empty() || named.empty();
    if (seenWithItsSessions) {
        std::string why;
        if (mayMark && !markAndNote(recordings, summaries, &why))
            ADX_LOG("The recordings folder %s is not marked: %s", recordings.path().c_str(), why.c_str());
        sight.here = true;
        return sight;
    }
    sight.guess = true;
    sight.mark = Mark::NotYet;
    sight.heldHere = withRecording;
    sight.named = named.size();
    return sight;
}

std::string RecordedWhileAway::whyAway(const Sight& sight, const std::string& summaries) {
    switch (sight.mark) {
    case Mark::Missing:
        return "it does not hold the mark Tessivon wrote on it";
    case Mark::Other:
        return "it holds another mark than the one Tessivon wrote on it";
    case Mark::NotYet:
        if (sight.named == 0)
            return "it holds no mark yet and no recording, while sessions recorded away wait for it";
        return "it holds no mark yet, and " +
               (sight.heldHere == 0 ? std::string("none") : std::to_string(sight.heldHere) + " only") + " of the " +
               std::to_string(sight.named) + (sight.named == 1 ? " session" : " sessions") +
               " the summaries folder " + summaries + " names";
    case Mark::None:
        break;
    }
    return sight.why;
}

std::string RecordedWhileAway::awayText(const std::string& recordings, const Sight& sight,
                                        const std::string& summaries, const std::string& keptIn,
                                        std::size_t waiting) {
    std::string guess;
    switch (sight.mark) {
    case Mark::Missing:
        guess = ": is its disk not mounted there, or was the mark removed?";
        break;
    case Mark::NotYet:
        guess = ": is its disk not mounted there?";
        break;
    case Mark::Other:
        guess = ": is another disk mounted there?";
        break;
    case Mark::None:
        guess = ".";
        break;
    }
    std::string why = whyAway(sight, summaries);
    if (why.rfind("it ", 0) == 0)
        why.erase(0, 3);
    std::string words = "the recordings folder " + recordings + " " + why + guess +
                        " Nothing is removed.";
    if (!keptIn.empty()) {
        words += " A session you record now is kept in " + keptIn;
        if (waiting > 0)
            words += ", where " + (waiting == 1 ? std::string("1 session waits") : std::to_string(waiting) +
                                                                                         " sessions wait");
        words += ", and moved onto the recordings folder once it is back.";
    }
    return words;
}

bool RecordedWhileAway::takeAsIs(const platform::FolderHandle& recordings, const platform::FolderHandle& summaries,
                                 std::string* why) {
    int error = 0;
    if (!recordings.list(&error)) {
        if (why)
            *why = recordings.path() + " cannot be listed: " + std::strerror(error ? error : EIO);
        return false;
    }
    return markAndNote(recordings, summaries, why);
}

bool RecordedWhileAway::takeAsIs(frame::AppDelegateHub& hub, std::string* why) {
    const auto data = platform::DataFolder::shared();
    if (!data) {
        if (why)
            *why = "no data folder is held open";
        return false;
    }
    int error = 0;
    const auto recordings = data->openFolderAt(hub.appDirSessionRecordings(), &error);
    if (!recordings) {
        if (why)
            *why = hub.appDirSessionRecordings() + " cannot be opened: " + std::strerror(error ? error : ENOENT);
        return false;
    }
    const auto summaries = data->openFolderAt(hub.appDirSessionSummaries(), &error);
    if (!summaries) {
        if (why)
            *why = hub.appDirSessionSummaries() + " cannot be opened: " + std::strerror(error ? error : ENOENT);
        return false;
    }
    std::lock_guard fileSystemLock(hub.fileSystemSyncLock());
    return takeAsIs(*recordings, *summaries, why);
}

} // namespace session
