// What the scan cannot match is set aside, never removed: moved between folders held open, with
// no link followed at any step, never over a file that is there; what could not be moved is said
// with its folder and why. The pass's last step sets aside what no session of it takes.

#include "session/AdxFileSystemModel.h"

#include "platform/DataFolder.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

using namespace inventory;

namespace {

// The recording an analysis-results set of `base` belongs to when a kill came between the
// recording's rename after its duration ("BASE (H-MM)") and the rename of the set: the one
// registered recording so named, or nullopt.
template <typename Registered>
std::optional<std::string> renamedRecordingOf(const std::string& base, const Registered& details) {
    std::optional<std::string> found;
    const std::string prefix = base + " (";
    for (auto it = details.lower_bound(prefix); it != details.end() && it->first.rfind(prefix, 0) == 0; ++it) {
        if (!it->first.ends_with(")"))
            continue;
        if (found)
            return std::nullopt; // not one: left alone
        found = it->first;
    }
    return found;
}

// The name a file set aside takes: its own, or, with an earlier file of that name there, the same
// after "(N) " (its kind kept; such a name belongs to no session, so it is never put back by
// itself: the owner sees both).
std::string numberedName(const std::string& name, int n) {
    return n <= 1 ? name : "(" + std::to_string(n) + ") " + name;
}

} // namespace

bool inventory::moveBetween(const platform::FolderHandle& from, const std::string& name,
                            const platform::FolderHandle& into, const std::string& to, std::string& why,
                            const char* doing) {
    const std::string source = from.pathOf(name), target = into.pathOf(to);
    const auto progress = [&](const platform::CopyProgress& p) {
        const std::string text =
            p.done ? std::string(doing) + " " + source + " onto another disk: all " + platform::sizeInWords(p.total) +
                         " are copied to " + target + "."
                   : std::string(doing) + " " + source + " onto another disk (" + target + "): " +
                         platform::sizeInWords(p.copied) + " of " + platform::sizeInWords(p.total) +
                         " copied so far. The look over your recordings goes on once it is copied.";
        ADX_LOG("%s", text.c_str());
        findingsReporting().tell(text);
    };
    return platform::moveFile(from, name, into, to, &why, progress);
}

std::string AdxFileSystemModel::setAsideFolderOf(const std::string& summariesFolder) {
    if (summariesFolder.empty())
        return {};
    return (fs::path(platform::DataFolder::normalPath(summariesFolder)).parent_path() / "Set Aside").string();
}

const platform::FolderHandle*
AdxFileSystemModel::setAsideOriginFolder(ScanState& scan, const platform::FolderHandle& origin, bool make) const {
    // Named after the folder the files came from, so that the owner sees where each belongs.
    std::string originName = fs::path(platform::DataFolder::normalPath(origin.path())).filename().string();
    if (!platform::FolderHandle::isPlainName(originName))
        originName = "Other";
    if (auto it = scan.setAsideOrigins.find(originName); it != scan.setAsideOrigins.end())
        return &it->second;
    // What cannot be set aside is said once a scan, with the folder and why.
    const auto cannot = [&](const std::string& words) {
        ADX_LOG("%s", words.c_str());
        if (std::find(scan.notDone.begin(), scan.notDone.end(), words) == scan.notDone.end())
            scan.notDone.push_back(words);
    };
    const auto data = dataFolder();
    const auto relative = data && !scan.setAsideFolder.empty() ? data->relativeName(scan.setAsideFolder) : std::nullopt;
    if (!relative) {
        if (make)
            cannot("There is no folder to set files aside in inside the data folder (" + scan.setAsideFolder +
                   "): what cannot be matched with a session of yours stays where it is.");
        return nullptr;
    }
    int error = 0;
    std::string blockedAt;
    const std::string inside = *relative + "/" + originName;
    auto opened = make ? data->makeFolders(inside, &error, &blockedAt) : data->openFolder(inside, &error);
    if (!opened) {
        if (make)
            cannot("The folder " + scan.setAsideFolder + "/" + originName + " cannot be used to set files aside (" +
                   (error == ELOOP || error == ENOTDIR || error == EEXIST
                        ? "it, or " + (blockedAt.empty() ? std::string("a folder on its way") : blockedAt) +
                              ", is a file or a link, which is not followed"
                        : std::string(std::strerror(error))) +
                   "): what cannot be matched with a session of yours stays where it is, in " + origin.path() +
                   ". Make " + scan.setAsideFolder + " a folder you can write to.");
        return nullptr;
    }
    return &scan.setAsideOrigins.emplace(originName, std::move(*opened)).first->second;
}

bool AdxFileSystemModel::setAsideIn(ScanState& scan, const platform::FolderHandle& folder, const std::string& name) {
    if (leftAloneByPlans(folder, name))
        return false;
    // What a copy cut short left is no file of the owner's: it is cleared, never set aside.
    if (platform::isTemporaryName(name)) {
        if (!planRecordRefused())
            platform::clearLeftTemporary(folder, name);
        return false;
    }
    // Only a plain file of the folder as it was opened: never a folder, never what a link names.
    const auto st = folder.status(name);
    if (!st || !S_ISREG(st->st_mode)) {
        ADX_LOG("Not set aside: %s %s", folder.pathOf(name).c_str(), st ? "is not a plain file" : std::strerror(errno));
        return false;
    }
    const platform::FolderHandle* into = setAsideOriginFolder(scan, folder, true);
    if (!into)
        return false;
    std::string why;
    for (int n = 1; n <= 1000; ++n) {
        const std::string to = numberedName(name, n);
        if (moveBetween(folder, name, *into, to, why)) {
            ++scan.setAsideCount;
            ADX_LOG("Set aside (its session's recording was not seen, or it is no session's): %s -> %s",
                    folder.pathOf(name).c_str(), into->pathOf(to).c_str());
            return true;
        }
        if (errno != EEXIST)
            break;
        why = "too many files of that name are set aside";
    }
    const std::string words = "The file " + name + " in " + folder.path() + " could not be set aside in " +
                              into->path() + " (" + why + "): it stays where it is.";
    ADX_LOG("%s", words.c_str());
    scan.notDone.push_back(words);
    return false;
}

void AdxFileSystemModel::setAsideUnmatched(ScanState& scan, const FolderPass& pass, PassWork& work) {
    // A cloud folder's files are not the data folder's to move: they stay where they are.
    const auto setAsideRecordingFile = [&](const std::string& name) {
        if (work.cloudPass)
            ADX_LOG("Left in the cloud folder (no scan removes a file): %s in %s", name.c_str(),
                    pass.recordingDir.c_str());
        else if (pass.recordingFolder)
            setAsideIn(scan, *pass.recordingFolder, name);
    };
    const auto setAsideSummaryFile = [&](const std::string& name) {
        if (pass.summaryFolder)
            setAsideIn(scan, *pass.summaryFolder, name);
    };

    // Pictures and tracks whose recording was not seen (a cloud copy's may still be on its way).
    if (work.mayTidy) {
        const auto orphans = [&](const std::set<std::string>& bases, const char* ext) {
            for (const std::string& base : bases) {
                if (scan.isKept(base))
                    continue;
                if (auto it = scan.ubiquitousFilesAdded.find(base);
                    it != scan.ubiquitousFilesAdded.end() &&
                    scan.now - it->second.secondsSince1970 <= kUbiquitousArrivalGrace)
                    continue;
                setAsideRecordingFile(base + ext);
            }
        };
        orphans(work.pictures, ".jpg");
        orphans(work.tracks, ".gpx");
    }

    // Summary files whose recording was not seen.
    if (pass.addOrphans || !pass.summaryDir)
        return;
    const bool mayMoveSummaries = mayDeleteIn(*pass.summaryDir) && !work.notLookedAt && !scan.sessionsUnknown;
    for (auto it = scan.historyBases.begin(); it != scan.historyBases.end();) {
        if (scan.isKept(*it)) {
            ++it;
            continue;
        }
        if (mayMoveSummaries)
            setAsideSummaryFile(*it + ".his");
        it = scan.historyBases.erase(it);
    }
    if (mayMoveSummaries)
        for (const std::string& base : work.statusFiles)
            if (!scan.isKept(base))
                setAsideSummaryFile(base + ".sob");
    for (auto it = scan.analysisFileSets.begin(); it != scan.analysisFileSets.end();) {
        if (scan.isKept(it->first)) {
            ++it;
            continue;
        }
        if (auto owner = renamedRecordingOf(it->first, scan.details);
            owner && mayMoveSummaries && !planRecordRefused()) {
            // Results of a recording renamed just before a kill: they take its name.
            const auto paired = pass.summaryFolder ? pairSegments(it->first, *owner, it->second, *pass.summaryFolder)
                                                   : std::vector<std::string>();
            auto& set = scan.analysisFileSets[*owner];
            set.insert(set.end(), paired.begin(), paired.end());
            std::sort(set.begin(), set.end());
            set.erase(std::unique(set.begin(), set.end()), set.end());
            scan.details[*owner].analysisResultsFileSet = set;
            it = scan.analysisFileSets.erase(it);
            continue;
        }
        if (mayMoveSummaries) {
            ADX_LOG("Analysis results set without its recording: %s", it->first.c_str());
            for (const std::string& name : it->second)
                setAsideSummaryFile(name);
        }
        it = scan.analysisFileSets.erase(it);
    }
}

} // namespace session
