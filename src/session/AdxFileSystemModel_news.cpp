// What the inventory tells the owner of the sessions' files: what was set aside and put back,
// what could not be, the recordings kept damaged or cut short, and the owner's own files left in
// place. The recordings list's strip reads it (setAsideText); the start's report hands it to the
// reporter the launcher sets (the terminal headless).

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

// The one instance through which setSetAsideReporter stores the reporter and reportSetAside tells
// its text. It is built at the first call and never destroyed.
OwnerReporting& inventory::setAsideReporting() {
    static auto* reporting = new OwnerReporting; // a scan may outlive the statics
    return *reporting;
}

namespace {

std::string files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

std::string seconds(double n) {
    const long long whole = std::llround(n);
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// A length in the owner's words: "45 seconds", "4 minutes 12 seconds", "2 hours 3 minutes".
std::string lengthWords(double n) {
    // Rounding comes before the unit is chosen, so that it carries: 59.6 becomes 60 and reads "1
    // minute", never "60 seconds".
    const long long whole = std::llround(n);
    const auto unit = [](long long k, const char* one) {
        return std::to_string(k) + " " + one + (k == 1 ? "" : "s");
    };
    if (whole < 60)
        return unit(whole, "second");
    // A remainder of zero is dropped: 252 gives "4 minutes 12 seconds", 240 just "4 minutes".
    if (whole < 3600)
        return unit(whole / 60, "minute") + (whole % 60 ? " " + unit(whole % 60, "second") : "");
    // From one hour on, the odd seconds are cut off, not rounded: 7439 is 2 hours and 239 seconds,
    // of which 239 / 60 = 3 minutes are said.
    const long long minutes = (whole % 3600) / 60;
    return unit(whole / 3600, "hour") + (minutes ? " " + unit(minutes, "minute") : "");
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    // The first name is tested before the last, so a single name, which is both, gets no " and "
    // before it. No names give an empty string.
    for (std::size_t k = 0; k < names.size(); ++k)
        out += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return out;
}

// Puts the space only between sentences, so that the text stays empty until something is really
// said.
void append(std::string& words, const std::string& sentence) {
    if (!sentence.empty())
        words += (words.empty() ? "" : " ") + sentence;
}

} // namespace

// Walks two levels: one subfolder for each folder the files came from, and the plain files in it.
// What cannot be opened or listed counts as nothing, so 0 does not prove that the folder is empty.
// Though const, it may clear files on the disk, and it takes m_ through planRecordRefused, so it
// should not be called with m_ held.
std::size_t AdxFileSystemModel::countSetAside(const std::string& folder) const {
    const auto data = dataFolder();
    // An empty name, or one that gets no relative name from the data folder, leaves every later
    // step empty, and the count is 0.
    const auto relative = data && !folder.empty() ? data->relativeName(folder) : std::nullopt;
    const auto root = relative ? data->openFolder(*relative) : std::nullopt;
    const auto origins = root ? root->list() : std::nullopt;
    std::size_t held = 0;
    for (const std::string& origin : origins.value_or(std::vector<std::string>())) {
        const auto st = root->status(origin);
        const auto inside = st && S_ISDIR(st->st_mode) ? root->openFolder(origin) : std::nullopt;
        // value_or hands over a vector of its own, which the loop keeps alive; a reference into
        // the temporary that list() returns would dangle.
        for (const std::string& name :
             inside ? inside->list().value_or(std::vector<std::string>()) : std::vector<std::string>()) {
            // A set-aside copy cut short is no file set aside: it is cleared (the original was
            // still in its place), and never counted.
            if (platform::isTemporaryName(name)) {
                // While a plan record is refused nothing may be deleted: the leftover then stays
                // on the disk, but is still not counted.
                if (!planRecordRefused())
                    platform::clearLeftTemporary(*inside, name);
                continue;
            }
            const auto file = inside->status(name);
            held += file && S_ISREG(file->st_mode) ? 1 : 0;
        }
    }
    return held;
}

// Returns a copy made under the lock, so the caller can read it while a scan replaces the
// original.
AdxFileSystemModel::SetAside AdxFileSystemModel::setAside() const {
    std::lock_guard lock(m_);
    return setAside_;
}

std::string AdxFileSystemModel::cutText(const std::string& session, double secondsMissing) {
    return "The recording of your session " + session + " holds " + seconds(secondsMissing) +
           " less than its history tells: the program was stopped, or the power cut, before they reached the "
           "disk. It is listed as it is, and nothing was removed.";
}

// A damagedAt below 0.5 would round to "after 0 seconds", so it is said as "at its start"; judge
// also passes 0 when the probe gives no place.
std::string AdxFileSystemModel::damagedText(const DamagedSession& damaged) {
    std::string words = "The recording of your session " + damaged.session + " is damaged " +
                        (damaged.damagedAt < 0.5 ? std::string("at its start") : "after " + seconds(damaged.damagedAt)) +
                        ", as a power cut or a failing disk leaves it: a reader gets " + seconds(damaged.readerGets) +
                        " of the " + seconds(damaged.told) + " its history tells";
    // Compares the rounded values, since those are what the owner reads: 40.4 in the file against
    // 40.2 read would show 40 twice, so the clause is left out.
    if (std::llround(damaged.inFile) > std::llround(damaged.readerGets))
        words += ", and " + seconds(damaged.inFile) + " of sound are still in the file";
    return words + ". It is kept as it is, and nothing was removed.";
}

std::string AdxFileSystemModel::unfinishedText(const std::string& session, std::optional<double> secondsRecorded) {
    // No value means the length could not be told, 0 that there is no sound; neither gives a
    // length worth naming.
    const std::string kept = secondsRecorded && *secondsRecorded > 0
                                 ? "Its recording, " + lengthWords(*secondsRecorded) + " of sound, is kept"
                                 : "Its recording is kept";
    return "Your session " + session +
           " was cut off before it ended (the program was killed, or the power cut): its history, status and "
           "analysis were never written. " + kept +
           " and listed as it is; its replay plays the sound without the history. Nothing was removed.";
}

// Each part speaks only when its own count or list has something, so an empty result means there
// is nothing to tell.
std::string AdxFileSystemModel::setAsideText(const SetAside& setAside, bool withOwnersFiles) {
    std::string words;
    if (setAside.held > 0) {
        std::string held = files(setAside.held) + " that could not be matched with a session of yours (summaries " +
                           "whose recording was not found, a picture or track without its recording, a copy in the " +
                           "wrong folder, a recording that holds no sound) " + (setAside.held == 1 ? "is" : "are") +
                           " set aside in " + setAside.folder + ", in a folder named after the one " +
                           (setAside.held == 1 ? "it" : "each") + " came from";
        // held is the whole stock, setAsideNow this scan's share of it; the share is said only
        // inside this sentence, so it goes unsaid when held is 0.
        if (setAside.setAsideNow > 0)
            held += " (" + files(setAside.setAsideNow) + " set aside just now)";
        held += ". Nothing was removed: what belongs to a session goes back by itself when the session's "
                "recording is found again (a disk mounted, a folder brought back), and what you do not want "
                "you may delete yourself.";
        append(words, held);
    }
    if (setAside.putBackNow > 0)
        append(words, files(setAside.putBackNow) + " set aside earlier in " + setAside.folder + " went back to " +
                          (setAside.putBackNow == 1 ? "its session" : "their sessions") +
                          ", whose recordings are found again.");
    if (!setAside.notTheirSession.empty())
        append(words, "The summaries of " + listed(setAside.notTheirSession) + " stay set aside in " +
                          setAside.folder + ": a recording has that name now, but what it holds does not agree "
                          "with their history (its length, or the time in its name), so it is not shown as their "
                          "session. If they are that recording's, move them back yourself.");
    if (!setAside.noSound.empty())
        append(words, std::string(setAside.noSound.size() == 1 ? "The recording " : "The recordings ") +
                          listed(setAside.noSound) +
                          " held no sound at all (the program was stopped before the first second reached the "
                          "disk), and " + (setAside.noSound.size() == 1 ? "is" : "are") + " set aside, not removed.");
    if (!setAside.damaged.empty())
        append(words, std::string(setAside.damaged.size() == 1 ? "The recording " : "The recordings ") +
                          listed(setAside.damaged) +
                          (setAside.damaged.size() == 1 ? " cannot be read from its start" : " cannot be read from their start") +
                          " (the first part is damaged, as a power cut or a failing disk leaves it). " +
                          (setAside.damaged.size() == 1 ? "It is" : "They are") +
                          " kept as " + (setAside.damaged.size() == 1 ? "it is" : "they are") +
                          ", since the sound after the damage is still there; nothing was removed.");
    for (const auto& [session, missing] : setAside.cut)
        append(words, cutText(session, missing));
    for (const DamagedSession& damaged : setAside.damagedSessions)
        append(words, damagedText(damaged));
    for (const auto& [session, recorded] : setAside.unfinished)
        append(words, unfinishedText(session, recorded));
    // These are whole sentences already, worded where the step failed, and are added unchanged.
    for (const std::string& sentence : setAside.notDone)
        append(words, sentence);
    if (withOwnersFiles && !setAside.ownersFiles.empty())
        append(words, files(setAside.ownersFiles.size()) + " in " + setAside.ownersFolder + " (" +
                          listed(setAside.ownersFiles) + ") " + (setAside.ownersFiles.size() == 1 ? "is" : "are") +
                          " not of a kind the program makes: " + (setAside.ownersFiles.size() == 1 ? "it is" : "they are") +
                          " yours, and left where " + (setAside.ownersFiles.size() == 1 ? "it is." : "they are."));
    return words;
}

void AdxFileSystemModel::setSetAsideReporter(std::function<void(const std::string& text)> reporter) {
    setAsideReporting().setReporter(std::move(reporter));
}

void AdxFileSystemModel::reportSetAside(const SetAside& setAside) {
    // Neither held nor ownersFiles counts as news: both can stay the same from start to start, and
    // would be told again each time.
    const bool news = setAside.setAsideNow > 0 || setAside.putBackNow > 0 || !setAside.notDone.empty() ||
                      !setAside.notTheirSession.empty() || !setAside.damaged.empty() || !setAside.noSound.empty() ||
                      !setAside.cut.empty() || !setAside.damagedSessions.empty() || !setAside.unfinished.empty();
    if (!news)
        return;
    // The files set aside earlier are said with the news, not for themselves.
    SetAside told = setAside;
    // Zeroing held in the copy silences the whole set-aside sentence. With 7 held, 2 put back and
    // none newly set aside, only the 2 are told. A recording without sound keeps the sentence,
    // which says where it went.
    if (told.setAsideNow == 0 && told.noSound.empty())
        told.held = 0;
    // The owner's own files are left out here; only a caller that passes true gets them.
    const std::string text = setAsideText(told, false);
    ADX_LOG("%s", text.c_str());
    setAsideReporting().tell(text);
}

} // namespace session
