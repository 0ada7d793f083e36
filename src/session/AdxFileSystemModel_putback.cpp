// What an earlier scan set aside goes back when its session is seen again, and only to its own
// session. A name proves nothing (the list's rename may have given a recording the name of
// another session whose summaries are set aside), so summaries go back beside a recording only
// when the history they hold agrees with what the recording holds: the session's length against
// the recording's, read from its fragments, and its start against the time in the recording's
// name, where the name has one. What does not agree stays set aside, and the owner is told.

#include "session/AdxFileSystemModel.h"

#include "platform/FolderFiles.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "session/AdxFileSystemModel_scan.h"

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
// How far the time in a recording's name may lie from its history's start: the name is taken a
// moment before the first sound.
constexpr double kStartAgreement = 120.0;

// The time in a recording's name ("20240101-120000.000", perhaps followed by its duration),
// nullopt for a name the owner chose.
std::optional<double> nameStart(const std::string& base) {
    constexpr std::size_t kStamp = 19; // yyyyMMdd-HHmmss.SSS
    if (base.size() < kStamp)
        return std::nullopt;
    const auto date = platform::parseDate(base.substr(0, kStamp), "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale);
    return date ? std::optional<double>(date->secondsSince1970) : std::nullopt;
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
            const std::optional<double> held =
                probe.start == RecordingProbe::Start::NoSound ? std::optional<double>(0.0) : probe.seconds;
            const auto named = nameStart(base);
            const bool agree = times && held && std::fabs(*held - times->length) <= kLengthAgreement &&
                               (!named || std::fabs(*named - times->start) <= kStartAgreement);
            if (!agree) {
                ADX_LOG("Not put back: the summaries of %s set aside in %s do not prove to be the session of the "
                        "recording %s (%s)",
                        base.c_str(), from->path().c_str(), base.c_str(),
                        !times ? "their history cannot be read"
                               : !held ? "the recording's length cannot be read"
                                       : "their history and the recording do not agree");
                scan.notTheirSession.push_back(base);
                continue;
            }
            putBack(scan, *from, *pass.summaryFolder, files, *work.summaryNames);
        }
    }
    // A picture or track goes back beside the recording of its name.
    if (mayDeleteIn(pass.recordingDir)) {
        const auto [from, names] = setAsideFrom(*pass.recordingFolder);
        std::vector<std::string> back;
        for (const std::string& name : names)
            if ((endsWith(name, ".jpg") || endsWith(name, ".gpx")) && recorded.count(withoutExtension(name)))
                back.push_back(name);
        if (!back.empty())
            putBack(scan, *from, *pass.recordingFolder, back, work.listing);
    }
}

} // namespace session
