// The owner's words for what the start's scan found: this file only turns the findings into
// sentences and hands them on. What was set aside and put back, what could not be, the recordings
// kept damaged or cut short, and the owner's own files left in place. The recordings list's strip
// reads it (findingsText); the start's report hands it to the reporter the launcher sets (the
// terminal headless).

#include "session/AdxFileSystemModel.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/OwnerReporting.h"

#include <cmath>
#include <mutex>
#include <sys/stat.h>

namespace session {

using namespace inventory;

// One OwnerReporting serves the whole process, made on the first call: setFindingsReporter() puts
// the reporter into it and reportFindings() tells through it, so the two need no model object in
// common.
OwnerReporting& inventory::findingsReporting() {
    static auto* reporting = new OwnerReporting; // a scan may outlive the statics
    return *reporting;
}

namespace {

// The noun follows the count: 0 gives "0 files", 1 gives "1 file".
std::string files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The noun is chosen after rounding, so 0.6 and 1.4 both read "1 second" and 1.5 reads "2
// seconds".
std::string seconds(double n) {
    const long long whole = std::llround(n);
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}


// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    // The separator goes before each name but the first. With three names, k = 1 gets ", " and k =
    // 2, the last, gets " and ".
    for (std::size_t k = 0; k < names.size(); ++k)
        out += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return out;
}

// An empty sentence adds nothing, not even the space, so callers may pass whatever they have
// built.
void append(std::string& words, const std::string& sentence) {
    if (!sentence.empty())
        words += (words.empty() ? "" : " ") + sentence;
}

} // namespace

std::string AdxFileSystemModel::lengthWords(double n) {
    // Rounding comes before the unit is picked: 59.6 becomes 60 and reads "1 minute", not "60
    // seconds".
    const long long whole = std::llround(n);
    const auto unit = [](long long k, const char* one) {
        return std::to_string(k) + " " + one + (k == 1 ? "" : "s");
    };
    if (whole < 60)
        return unit(whole, "second");
    // A remainder of zero is left out: 120 reads "2 minutes", 150 reads "2 minutes 30 seconds".
    if (whole < 3600)
        return unit(whole / 60, "minute") + (whole % 60 ? " " + unit(whole % 60, "second") : "");
    // From an hour up the odd seconds are dropped, not rounded: 3659 reads "1 hour" and 7380 reads
    // "2 hours 3 minutes".
    const long long minutes = (whole % 3600) / 60;
    return unit(whole / 3600, "hour") + (minutes ? " " + unit(minutes, "minute") : "");
}

// Walks exactly two levels, the subfolders of the given folder and the files directly inside each.
// Although const, it can change the disk, since it may clear temporary copies on its way.
std::size_t AdxFileSystemModel::countSetAside(const std::string& folder) const {
    const auto data = dataFolder();
    // Each step feeds the next an optional, so an empty name, no data folder or a folder that
    // cannot be opened or listed ends in a count of 0, not an error.
    const auto relative = data && !folder.empty() ? data->relativeName(folder) : std::nullopt;
    const auto root = relative ? data->openFolder(*relative) : std::nullopt;
    const auto origins = root ? root->list() : std::nullopt;
    std::size_t held = 0;
    for (const std::string& origin : origins.value_or(std::vector<std::string>())) {
        const auto st = root->status(origin);
        // Only subfolders are entered, so a file lying directly in the given folder is not
        // counted.
        const auto inside = st && S_ISDIR(st->st_mode) ? root->openFolder(origin) : std::nullopt;
        for (const std::string& name :
             inside ? inside->list().value_or(std::vector<std::string>()) : std::vector<std::string>()) {
            // A set-aside copy cut short is no file set aside: it is cleared (the original was
            // still in its place), and never counted.
            if (platform::isTemporaryName(name)) {
                // While planRecordRefused() holds, the leftover copy stays on the disk; it is left
                // out of the count either way.
                if (!planRecordRefused())
                    platform::clearLeftTemporary(*inside, name);
                continue;
            }
            const auto file = inside->status(name);
            // Only regular files add to the count; a folder in here, or a name whose status cannot
            // be had, adds 0.
            held += file && S_ISREG(file->st_mode) ? 1 : 0;
        }
    }
    return held;
}

AdxFileSystemModel::StartFindings AdxFileSystemModel::startFindings() const {
    // The findings are copied out under the lock, so the caller can build its sentences from them
    // without holding m_.
    std::lock_guard lock(m_);
    return startFindings_;
}

// The second argument is the shortfall, not the length of what is there.
std::string AdxFileSystemModel::cutText(const std::string& session, double secondsMissing) {
    return "The recording of your session " + session + " holds " + seconds(secondsMissing) +
           " less than its history tells: the program was stopped, or the power cut, before they reached the "
           "disk. It is listed as it is, and nothing was removed.";
}

std::string AdxFileSystemModel::damagedText(const DamagedSession& damaged) {
    // The limit of 0.5 matches the rounding in seconds(): anything below it would read "after 0
    // seconds", so it is told as "at its start", while 0.5 itself reads "after 1 second".
    std::string words = "The recording of your session " + damaged.session + " is damaged " +
                        (damaged.damagedAt < 0.5 ? std::string("at its start") : "after " + seconds(damaged.damagedAt)) +
                        ", as a power cut or a failing disk leaves it: a reader gets " + seconds(damaged.readerGets) +
                        " of the " + seconds(damaged.told) + " its history tells";
    // The rounded values are compared, since those are what the owner reads. With 12.4 in the file
    // and 11.8 for the reader both say "12 seconds", and the clause is left out.
    if (std::llround(damaged.inFile) > std::llround(damaged.readerGets))
        words += ", and " + seconds(damaged.inFile) + " of sound are still in the file";
    return words + ". It is kept as it is, and nothing was removed.";
}

std::string AdxFileSystemModel::unfinishedText(const std::string& session, std::optional<double> secondsRecorded,
                                               bool damaged) {
    // An unknown length, or one of zero or less, leaves the length out. 90 seconds gives "Its
    // recording, 1 minute 30 seconds of sound, is kept". The phrase has no full stop because both
    // endings below carry it on with "and listed as it is".
    const std::string kept = secondsRecorded && *secondsRecorded > 0
                                 ? "Its recording, " + lengthWords(*secondsRecorded) + " of sound, is kept"
                                 : "Its recording is kept";
    if (damaged)
        return "Your session " + session +
               " was cut off before it ended (the program was killed, or the power cut): its history, status and "
               "analysis were never written, and its recording cannot be read from its start (the first part is "
               "damaged, as a power cut or a failing disk leaves it). " + kept +
               " and listed as it is, since the sound after the damage is still there; nothing was removed.";
    return "Your session " + session +
           " was cut off before it ended (the program was killed, or the power cut): its history, status and "
           "analysis were never written. " + kept +
           " and listed as it is; its replay plays the sound without the history. Nothing was removed.";
}

// Each kind of finding adds its own sentences, in a fixed order, and only when there is something
// of that kind, so findings with nothing in them give an empty string. Singular and plural are
// chosen apart at each place, so a change of wording must be read with one item and with several.
std::string AdxFileSystemModel::findingsText(const StartFindings& findings, bool withOwnersFiles) {
    std::string words;
    if (findings.held > 0) {
        std::string held = files(findings.held) + " that could not be matched with a session of yours (summaries " +
                           "whose recording was not found, a picture or track without its recording, a copy in the " +
                           "wrong folder, a recording that holds no sound) " + (findings.held == 1 ? "is" : "are") +
                           " set aside in " + findings.folder + ", in a folder named after the one " +
                           (findings.held == 1 ? "it" : "each") + " came from";
        // Files set aside just now are mentioned only inside this passage, as a part of the held
        // count; with held at 0 they are not told at all.
        if (findings.setAsideNow > 0)
            held += " (" + files(findings.setAsideNow) + " set aside just now)";
        held += ". Nothing was removed: what belongs to a session goes back by itself when the session's "
                "recording is found again (a disk mounted, a folder brought back), and what you do not want "
                "you may delete yourself.";
        append(words, held);
    }
    // This does not depend on held: files may have gone back and left nothing set aside.
    if (findings.putBackNow > 0)
        append(words, files(findings.putBackNow) + " set aside earlier in " + findings.folder + " went back to " +
                          (findings.putBackNow == 1 ? "its session" : "their sessions") +
                          ", whose recordings are found again.");
    if (!findings.notTheirSession.empty())
        append(words, "The summaries of " + listed(findings.notTheirSession) + " stay set aside in " +
                          findings.folder + ": a recording has that name now, but what it holds does not agree "
                          "with their history (its length, or the time in its name), so it is not shown as their "
                          "session. If they are that recording's, move them back yourself.");
    if (!findings.noSound.empty())
        append(words, std::string(findings.noSound.size() == 1 ? "The recording " : "The recordings ") +
                          listed(findings.noSound) +
                          " held no sound at all (the program was stopped before the first second reached the "
                          "disk), and " + (findings.noSound.size() == 1 ? "is" : "are") + " set aside, not removed.");
    if (!findings.damaged.empty())
        append(words, std::string(findings.damaged.size() == 1 ? "The recording " : "The recordings ") +
                          listed(findings.damaged) +
                          (findings.damaged.size() == 1 ? " cannot be read from its start" : " cannot be read from their start") +
                          " (the first part is damaged, as a power cut or a failing disk leaves it). " +
                          (findings.damaged.size() == 1 ? "It is" : "They are") +
                          " kept as " + (findings.damaged.size() == 1 ? "it is" : "they are") +
                          ", since the sound after the damage is still there; nothing was removed.");
    // Each entry pairs a session with the seconds missing from its recording, and gets its own
    // sentence instead of a place in a list.
    for (const auto& [session, missing] : findings.cut)
        append(words, cutText(session, missing));
    for (const DamagedSession& damaged : findings.damagedSessions)
        append(words, damagedText(damaged));
    for (const UnfinishedSession& unfinished : findings.unfinished)
        append(words, unfinishedText(unfinished.session, unfinished.secondsRecorded, unfinished.damaged));
    // These are finished sentences already and go in word for word.
    for (const std::string& sentence : findings.notDone)
        append(words, sentence);
    // The owner's own files are told only to a caller that asks for them.
    if (withOwnersFiles && !findings.ownersFiles.empty())
        append(words, files(findings.ownersFiles.size()) + " in " + findings.ownersFolder + " (" +
                          listed(findings.ownersFiles) + ") " + (findings.ownersFiles.size() == 1 ? "is" : "are") +
                          " not of a kind the program makes: " + (findings.ownersFiles.size() == 1 ? "it is" : "they are") +
                          " yours, and left where " + (findings.ownersFiles.size() == 1 ? "it is." : "they are."));
    return words;
}

// The reporter is held for the process, not for one model, which is why no object is needed to set
// it.
void AdxFileSystemModel::setFindingsReporter(std::function<void(const std::string& text)> reporter) {
    findingsReporting().setReporter(std::move(reporter));
}

void AdxFileSystemModel::reportFindings(const StartFindings& findings) {
    // Neither held nor ownersFiles counts as news, so a start that merely finds the same files
    // still set aside logs and tells nothing.
    const bool news = findings.setAsideNow > 0 || findings.putBackNow > 0 || !findings.notDone.empty() ||
                      !findings.notTheirSession.empty() || !findings.damaged.empty() || !findings.noSound.empty() ||
                      !findings.cut.empty() || !findings.damagedSessions.empty() || !findings.unfinished.empty();
    if (!news)
        return;
    // The files set aside earlier are said with the news, not for themselves.
    StartFindings told = findings;
    // The copy exists so that held can be zeroed here. With 5 files held from before and 2 put
    // back now, the text speaks only of the 2; had 1 been set aside now, the whole held passage
    // would be told as well.
    if (told.setAsideNow == 0 && told.noSound.empty())
        told.held = 0;
    const std::string text = findingsText(told, false);
    // The text goes in as an argument and not as the format, so a percent sign in a file name is
    // printed as it is.
    ADX_LOG("%s", text.c_str());
    findingsReporting().tell(text);
}

} // namespace session
