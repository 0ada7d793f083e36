// The sessions recorded while the recordings folder was away, moved onto it once it is back:
// the plan with its intent record, its steps, and the settling of a record a kill left.

#include "session/RecordedWhileAway.h"

#include "frame/AppDelegateHub.h"
#include "platform/DataFolder.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "session/SessionFilePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace session {

namespace {

constexpr const char* kHeader = "tessivon bring back 1";

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRecordingName(const std::string& name) {
    return endsWith(name, ".m4a") || endsWith(name, ".caf");
}

// The session a file of this folder belongs to: its name less its extension (a picture of a
// session is "BASE.jpg").
std::string sessionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Whether `name` of `a` and of `b` are plain files of the same content: the whole copy, byte for
// byte (a copy renamed into place is whole, but a file of that name put there another way proves
// nothing by its name or its size).
bool sameContent(const platform::FolderHandle& a, const platform::FolderHandle& b, const std::string& name) {
    const auto x = a.status(name), y = b.status(name);
    if (!x || !y || !S_ISREG(x->st_mode) || !S_ISREG(y->st_mode) || x->st_size != y->st_size)
        return false;
    const int fx = a.openFile(name, O_RDONLY | O_NOFOLLOW), fy = b.openFile(name, O_RDONLY | O_NOFOLLOW);
    bool same = fx >= 0 && fy >= 0;
    std::vector<char> bx(1 << 16), by(1 << 16);
    while (same) {
        const ssize_t nx = ::read(fx, bx.data(), bx.size());
        if (nx <= 0) {
            same = nx == 0 && ::read(fy, by.data(), 1) == 0;
            break;
        }
        ssize_t got = 0;
        while (got < nx) {
            const ssize_t n = ::read(fy, by.data() + got, static_cast<std::size_t>(nx - got));
            if (n <= 0)
                break;
            got += n;
        }
        same = got == nx && std::equal(bx.begin(), bx.begin() + nx, by.begin());
    }
    if (fx >= 0)
        ::close(fx);
    if (fy >= 0)
        ::close(fy);
    return same;
}

// Removes the temporary copies of `name` a kill left in `folder` (".NAME.<pid>-<n>.part").
void removeTemporaryCopies(const platform::FolderHandle& folder, const std::string& name) {
    const auto listing = folder.list();
    if (!listing)
        return;
    for (const std::string& entry : *listing)
        if (entry.rfind("." + name + ".", 0) == 0 && platform::clearLeftTemporary(folder, entry))
            folder.sync();
}

// `name` moved from `away` onto `recordings`: renamed on one disk, else copied whole (durably,
// under a temporary name renamed into place) and then removed here. False, with why.
bool moveOne(const platform::FolderHandle& away, const platform::FolderHandle& recordings, const std::string& name,
             const std::function<bool(const std::string&)>& step, std::string& why) {
    if (away.moveNoReplace(name, recordings, name)) {
        if (recordings.sync() && away.sync())
            return true;
        why = recordings.pathOf(name) + " could not be made durable: " + std::strerror(errno);
        return false;
    }
    if (errno != EXDEV) {
        why = recordings.pathOf(name) + ": " + std::strerror(errno);
        return false;
    }
    const int source = away.openFile(name, O_RDONLY | O_NOFOLLOW);
    struct stat st {};
    if (source < 0 || ::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = away.pathOf(name) + " cannot be read: " + std::strerror(source < 0 ? errno : EINVAL);
        if (source >= 0)
            ::close(source);
        return false;
    }
    const bool copied = platform::copyWholeFile(source, recordings, name, st.st_mode & 0777, false, &why);
    ::close(source);
    if (!copied)
        return false;
    // The copy keeps the time of the recording, which the lists show.
    const int target = recordings.openFile(name, O_WRONLY | O_NOFOLLOW);
    if (target >= 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(target, times);
        const bool synced = platform::syncFile(target);
        const int code = errno;
        ::close(target);
        if (!synced) {
            why = recordings.pathOf(name) + " could not be made durable: " + std::strerror(code);
            return false;
        }
    }
    if (!step("remove " + name))
        return false;
    if (!sameContent(away, recordings, name)) {
        why = recordings.pathOf(name) + " is not the whole copy: " + away.pathOf(name) + " is kept";
        return false;
    }
    away.unlink(name);
    away.sync();
    return true;
}

// Settles the record a kill left: a file whose whole copy is in place goes from here, a copy cut
// short goes from there, and the rest stays here for the next move. A record that cannot be read,
// or names anything but plain names, is left alone (and nothing is removed for it).
bool settleRecord(const platform::FolderHandle& records, const platform::FolderHandle& away,
                  const platform::FolderHandle& recordings) {
    const auto text = platform::readWholeFile(records, RecordedWhileAway::kRecordName, 1 << 20);
    std::vector<std::string> names;
    bool readable = text.has_value();
    if (readable) {
        std::istringstream in(*text);
        std::string line;
        readable = std::getline(in, line) && line == kHeader;
        while (readable && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            readable = platform::FolderHandle::isPlainName(line) && line[0] != '.';
            names.push_back(line);
        }
    }
    if (!readable) {
        ADX_LOG("The record %s cannot be read: it is left alone, and nothing it could name is removed",
                records.pathOf(RecordedWhileAway::kRecordName).c_str());
        return false;
    }
    for (const std::string& name : names) {
        if (recordings.exists(name)) {
            if (away.exists(name) && sameContent(away, recordings, name)) {
                ADX_LOG("Moved before the stop, removed here: %s", away.pathOf(name).c_str());
                away.unlink(name);
            }
        } else {
            removeTemporaryCopies(recordings, name);
        }
    }
    away.sync();
    recordings.sync();
    records.unlink(RecordedWhileAway::kRecordName);
    records.sync();
    return true;
}

// Removes the folder of sessions recorded away once it holds nothing.
void removeWhenEmpty(const platform::DataFolder& data, const std::string& awayPath) {
    const auto parent = data.openFolderAt(fs::path(awayPath).parent_path().string());
    if (parent && ::unlinkat(parent->descriptor(), fs::path(awayPath).filename().c_str(), AT_REMOVEDIR) == 0)
        parent->sync();
}

} // namespace

std::string RecordedWhileAway::settleAndBringBack(frame::AppDelegateHub& hub,
                                                  const std::function<bool(const std::string&)>& beingRecorded,
                                                  bool* broughtBack) {
    if (broughtBack)
        *broughtBack = false;
    const auto data = platform::DataFolder::shared();
    const std::string awayPath = folderPath(hub);
    const std::string recordingsPath = hub.appDirSessionRecordings();
    if (!data || awayPath.empty() || recordingsPath.empty() || !data->contains(awayPath))
        return {};
    std::lock_guard fileSystemLock(hub.fileSystemSyncLock());
    const auto away = data->openFolderAt(awayPath);
    if (!away)
        return {}; // nothing was recorded away
    const auto summaries = data->openFolderAt(hub.appDirSessionSummaries());
    if (!summaries)
        return {};
    std::string error;
    const auto records = SessionFilePlan::openRecordFolder(*summaries, error);
    // A record a kill stopped before it took its name is no plan: what it left goes.
    if (records)
        removeTemporaryCopies(*records, kRecordName);
    int openError = 0;
    const auto recordings = data->openFolderAt(recordingsPath, &openError);
    // The record is settled only against the folder it was written for: where the recordings
    // folder is away (a bare mount point), a copy in place there cannot be seen, and settling
    // would leave a session on the disk and here for good. It waits for the folder's return.
    std::optional<Sight> sight;
    const auto recorded = [&](const std::string& name) { return beingRecorded && beingRecorded(sessionOf(name)); };
    Kept kept = keptIn(*away);
    if (recordings)
        sight = lookAt(
            *recordings, *summaries, [&](const std::string& base) { return kept.sessions.count(base) > 0; },
            beingRecorded, true);
    const bool here = sight && sight->here;
    if (records && here && records->exists(kRecordName)) {
        if (!settleRecord(*records, *away, *recordings))
            return {};
        kept = keptIn(*away);
    }
    if (records && !here && records->exists(kRecordName)) {
        ADX_LOG("The record %s waits for the recordings folder %s: nothing is moved meanwhile",
                records->pathOf(kRecordName).c_str(), recordingsPath.c_str());
        return {};
    }

    std::erase_if(kept.files, recorded);
    std::erase_if(kept.sessions, [&](const std::string& base) { return beingRecorded && beingRecorded(base); });
    if (kept.files.empty()) {
        if (!beingRecorded || kept.sessions.empty())
            removeWhenEmpty(*data, awayPath);
        return {};
    }
    // Away: the scan says so, once, with the sessions that wait here.
    if (!recordings || !here) {
        ADX_LOG("%zu sessions wait in %s for the recordings folder %s (%s)", kept.sessions.size(), awayPath.c_str(),
                recordingsPath.c_str(),
                recordings ? whyAway(*sight, summaries->path()).c_str() : std::strerror(openError ? openError : ENOENT));
        return {};
    }
    if (!records) {
        ADX_LOG("The sessions in %s are not moved: %s", awayPath.c_str(), error.c_str());
        return waitingText(kept.sessions.size(), awayPath, recordingsPath, error);
    }

    // A name taken there already is not moved: both stay, and the owner is told.
    std::vector<std::string> taken, names;
    // A name taken there by the very same file is a move whose end a kill left unsettled (by an
    // older program, which settled its record against a bare mount point): the copy here goes.
    std::set<std::string> alreadyThere;
    for (const std::string& name : kept.files) {
        if (!recordings->exists(name)) {
            names.push_back(name);
        } else if (sameContent(*away, *recordings, name) && away->unlink(name)) {
            ADX_LOG("Already on the recordings folder, whole, removed here: %s", away->pathOf(name).c_str());
            alreadyThere.insert(sessionOf(name));
        } else {
            taken.push_back(name);
        }
    }
    if (!alreadyThere.empty())
        away->sync();
    // The recordings last: a session is listed from the recordings folder only once whole. In
    // the order of their names, so that a move cut short goes on in the same order.
    std::sort(names.begin(), names.end());
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return !isRecordingName(n); });

    const auto stepOn = [](const std::string& what) { return step(what); };
    std::string text = kHeader;
    for (const std::string& name : names)
        text += "\n" + name;
    text += "\n";
    if (!platform::writeWholeFile(*records, kRecordName, text, 0600, true, &error)) {
        ADX_LOG("The sessions in %s are not moved: %s", awayPath.c_str(), error.c_str());
        return waitingText(kept.sessions.size(), awayPath, recordingsPath, error);
    }
    std::set<std::string> moved = alreadyThere, failed;
    std::string why;
    bool stopped = !stepOn("record");
    for (const std::string& name : names) {
        if (stopped || !stepOn("copy " + name)) {
            stopped = true;
            break;
        }
        std::string failure;
        if (moveOne(*away, *recordings, name, stepOn, failure)) {
            ADX_LOG("Moved onto the recordings folder: %s", recordings->pathOf(name).c_str());
            moved.insert(sessionOf(name));
        } else if (!failure.empty()) {
            ADX_LOG("Not moved: %s", failure.c_str());
            failed.insert(sessionOf(name));
            why = failure;
        } else {
            stopped = true; // stopped between two steps, as a kill would
        }
    }
    if (stopped || !stepOn("done"))
        return {}; // left as a kill leaves it: the next start settles the record
    records->unlink(kRecordName);
    records->sync();
    for (const std::string& name : taken) {
        failed.insert(sessionOf(name));
        why = recordings->pathOf(name) + " is there already";
    }
    std::set<std::string> whole;
    for (const std::string& base : moved)
        if (!failed.count(base) && kept.sessions.count(base))
            whole.insert(base);
    if (keptIn(*away).files.empty())
        removeWhenEmpty(*data, awayPath);
    std::string words;
    if (broughtBack)
        *broughtBack = failed.empty() && !whole.empty();
    if (!whole.empty()) {
        words = (whole.size() == 1 ? std::string("1 session") : std::to_string(whole.size()) + " sessions") +
                " recorded while the folder " + recordingsPath + " could not be looked at " +
                (whole.size() == 1 ? "was" : "were") + " moved onto it from " + awayPath + ".";
    }
    if (!failed.empty()) {
        const std::size_t waiting = std::count_if(failed.begin(), failed.end(),
                                                  [&](const std::string& b) { return kept.sessions.count(b) > 0; });
        if (!words.empty())
            words += " ";
        words += waitingText(std::max<std::size_t>(waiting, 1), awayPath, recordingsPath, why);
    }
    return words;
}

} // namespace session
