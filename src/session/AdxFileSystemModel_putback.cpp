// What an earlier scan set aside goes back when its session is seen again, and only to its own
// session. A name proves nothing (the list's rename may have given a recording the name of
// another session whose summaries are set aside, and an owner may name a recording anything), so
// each file goes back only when what it holds agrees with what the recording holds: summaries by
// their history's start against the moment the recording's header says it was made, and the
// session's length against the recording's, read from its fragments; a picture by the moment
// written in it, a track by its points' times, each within the session's time. A recording of an
// earlier version holds no moment of its own: the time written in its name stands in for it. What
// does not agree stays set aside, and the owner is told.

#include "session/AdxFileSystemModel.h"

#include "platform/FolderFiles.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/CompanionTimes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

using namespace inventory;

namespace {

// How far a recording's length may lie from its history's: the history's last stretch and the
// recording's last fragment end a moment apart.
constexpr double kLengthAgreement = 5.0;
// How far the moment a recording was made may lie from its history's start (the file is made a
// moment before the first sound), and how far beyond its session a picture or track of it may be
// timed (the picture is taken as the session ends, after the wait for the disk).
constexpr double kStartAgreement = 120.0;

// The time written in a recording's name ("20240101-120000.000", perhaps followed by its
// duration), nullopt for a name the owner chose.
std::optional<double> timeInName(const std::string& base) {
    constexpr std::size_t kStamp = 19; // yyyyMMdd-HHmmss.SSS
    if (base.size() < kStamp)
        return std::nullopt;
    const auto date = platform::parseDate(base.substr(0, kStamp), "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale);
    return date ? std::optional<double>(date->secondsSince1970) : std::nullopt;
}

// The moment a recording began: its header's, or for a recording of an earlier version (its
// header holds none) the time written in its name.
std::optional<double> recordingStart(const RecordingProbe& probe, const std::string& base) {
    return probe.createdAt ? probe.createdAt : timeInName(base);
}

// The seconds of sound a recording holds, wherever they lie (0 for one with none).
std::optional<double> recordingLength(const RecordingProbe& probe) {
    return probe.start == RecordingProbe::Start::NoSound ? std::optional<double>(0.0) : probe.inFile;
}

} // namespace

std::optional<HistoryTimes> AdxFileSystemModel::historyOf(const platform::FolderHandle& folder,
                                                          const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<HistoryTimes> times;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileVersion version{st.st_dev, st.st_ino, st.st_size,
                                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (auto it = histories_.find(version); it != histories_.end()) {
            times = it->second;
        } else {
            const auto lines = platform::readStringArray("/proc/self/fd/" + std::to_string(fd));
            times = lines ? historyTimes(*lines) : std::nullopt;
            histories_[version] = times;
        }
    }
    ::close(fd);
    return times;
}

bool AdxFileSystemModel::putBack(ScanState& scan, const platform::FolderHandle& from,
                                 const platform::FolderHandle& folder, const std::vector<std::string>& names,
                                 std::vector<std::string>& listing) {
    bool all = true;
    for (const std::string& name : names) {
        std::string why;
        if (!moveBetween(from, name, folder, name, why, "Putting back")) {
            const std::string words = "The file " + name + " set aside in " + from.path() +
                                      " could not go back to " + folder.path() + " (" +
                                      (errno == EEXIST ? "a file of that name is there" : why) +
                                      "): it stays set aside.";
            ADX_LOG("%s", words.c_str());
            scan.notDone.push_back(words);
            all = false;
            continue;
        }
        ++scan.putBackCount;
        ADX_LOG("Put back, its session's recording is seen again: %s -> %s", from.pathOf(name).c_str(),
                folder.pathOf(name).c_str());
        listing.push_back(name);
    }
    std::sort(listing.begin(), listing.end());
    return all;
}

void AdxFileSystemModel::putBackPass(ScanState& scan, const FolderPass& pass, PassWork& work) {
    if (work.cloudPass || !pass.editable || work.notLookedAt || !pass.recordingFolder || planRecordRefused())
        return;
    std::set<std::string> recorded;
    for (const std::string& name : work.listing)
        if (isRecordingName(name))
            recorded.insert(withoutExtension(name));
    // The plain files set aside from `folder`, sorted.
    const auto setAsideFrom = [&](const platform::FolderHandle& folder) {
        std::vector<std::string> names;
        const platform::FolderHandle* from = setAsideOriginFolder(scan, folder, false);
        const auto entries = from ? from->list() : std::nullopt;
        for (const std::string& name : entries.value_or(std::vector<std::string>()))
            // A set-aside copy cut short is no file set aside: it is cleared, the original being
            // still in its place.
            if (platform::isTemporaryName(name))
                platform::clearLeftTemporary(*from, name);
            else if (const auto st = from->status(name); st && S_ISREG(st->st_mode))
                names.push_back(name);
        std::sort(names.begin(), names.end());
        return std::make_pair(from, names);
    };

    if (pass.summaryFolder && work.summaryNames) {
        const auto [from, names] = setAsideFrom(*pass.summaryFolder);
        std::map<std::string, std::vector<std::string>> sessions;
        for (const std::string& name : names)
            if (const auto base = summaryBase(name); base && recorded.count(*base))
                sessions[*base].push_back(name);
        for (const auto& [base, files] : sessions) {
            // The session's own history, set aside with the rest, is what proves it.
            const bool hasHistory = std::count(files.begin(), files.end(), base + ".his") > 0;
            const auto times = hasHistory ? historyOf(*from, base + ".his") : std::nullopt;
            const bool m4a = std::binary_search(work.listing.begin(), work.listing.end(), base + ".m4a");
            const RecordingProbe probe = m4a ? probeOf(*pass.recordingFolder, base + ".m4a") : RecordingProbe{};
            const std::optional<double> held = recordingLength(probe);
            const std::optional<double> began = recordingStart(probe, base);
            const bool agree = times && held && began && std::fabs(*held - times->length) <= kLengthAgreement &&
                               std::fabs(*began - times->start) <= kStartAgreement;
            if (!agree) {
                ADX_LOG("Not put back: the summaries of %s set aside in %s do not prove to be the session of the "
                        "recording %s (%s)",
                        base.c_str(), from->path().c_str(), base.c_str(),
                        !times ? "their history cannot be read"
                               : !held ? "the recording's length cannot be read"
                                       : !began ? "the recording tells no moment it was made"
                                                : "their history and the recording do not agree");
                scan.notTheirSession.push_back(base);
                continue;
            }
            putBack(scan, *from, *pass.summaryFolder, files, *work.summaryNames);
        }
    }
    // A picture or track goes back beside the recording of its name when its own times lie within
    // that recording's session.
    if (mayDeleteIn(pass.recordingDir)) {
        const auto [from, names] = setAsideFrom(*pass.recordingFolder);
        std::vector<std::string> back;
        for (const std::string& name : names) {
            const bool picture = endsWith(name, ".jpg"), track = endsWith(name, ".gpx");
            const std::string base = withoutExtension(name);
            if ((!picture && !track) || !recorded.count(base))
                continue;
            if (companionOfSession(*from, name, pass, base, picture)) {
                back.push_back(name);
                continue;
            }
            const std::string words = "The " + std::string(picture ? "picture " : "track ") + name + " set aside in " +
                                      from->path() + " stays set aside: a recording has its name now, but " +
                                      (picture ? "the moment it was taken does" : "the times of its points do") +
                                      " not lie within that recording's session (or it tells none). If it is that "
                                      "session's, move it back yourself.";
            ADX_LOG("%s", words.c_str());
            scan.notDone.push_back(words);
        }
        if (!back.empty())
            putBack(scan, *from, *pass.recordingFolder, back, work.listing);
    }
}

bool AdxFileSystemModel::companionOfSession(const platform::FolderHandle& from, const std::string& name,
                                            const FolderPass& pass, const std::string& base, bool picture) {
    // The session's time: from the moment its recording was made, as long as it holds sound;
    // a recording that tells no moment of its own takes its history's start.
    const RecordingProbe probe = probeOf(*pass.recordingFolder, base + ".m4a");
    std::optional<double> began = probe.createdAt;
    std::optional<double> length = recordingLength(probe);
    const auto history = pass.summaryFolder ? historyOf(*pass.summaryFolder, base + ".his") : std::nullopt;
    if (history && (!began || !length)) {
        began = began.value_or(history->start);
        length = std::max(length.value_or(0.0), history->length);
    }
    if (!began || !length)
        return false;
    const double first = *began - kStartAgreement, last = *began + *length + kStartAgreement;
    const auto bytes = platform::readWholeFile(from, name);
    if (!bytes)
        return false;
    if (picture) {
        const auto taken = pictureTime(*bytes);
        return taken && *taken >= first && *taken <= last;
    }
    const auto points = trackTimes(*bytes);
    return points && points->first >= first && points->last <= last;
}

} // namespace session
