// A folder pass's listing: its recordings and summaries folders listed whole (or taken as not
// looked at, and then nothing is moved on them), the copies that lie in the wrong folder, and the
// companions each session has. A pass names its folders (FolderPass), so a second recordings
// folder is listed by one more pass.

#include "session/AdxFileSystemModel.h"

#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/RecordedWhileAway.h"

#include <algorithm>

namespace session {

using namespace inventory;

void AdxFileSystemModel::listPass(ScanState& scan, const FolderPass& pass, PassWork& work) const {
    // What could not be looked at is unknown, never empty: a folder of the pass that is not
    // there, cannot be opened or read whole, or is a link, tells nothing about what is not there,
    // so nothing is moved on it (the first reason is kept, for the owner's words).
    auto& notLookedAt = work.notLookedAt;
    const auto unknown = [&](const std::string& folder, const std::string& why) {
        if (!notLookedAt)
            notLookedAt = FolderNotLookedAt{folder, why, false, {}, {}, {}, false};
    };
    if (work.cloudPass) {
        work.listing = listFolder(pass);
    } else if (!pass.recordingFolder) {
        unknown(pass.recordingDir, pass.recordingWhy);
    } else {
        std::string why;
        if (auto whole = listWhole(*pass.recordingFolder, why))
            work.listing = std::move(*whole);
        else
            unknown(pass.recordingDir, why);
    }
    if (!work.cloudPass)
        runScanHook(pass.recordingDir);
    // The summaries are listed now, before anything is moved: an unknown there holds the pass's
    // moves too.
    if (pass.summaryDir && !work.cloudPass) {
        std::string why;
        if (!pass.summaryFolder)
            unknown(*pass.summaryDir, pass.summaryWhy);
        else if (!(work.summaryNames = listWhole(*pass.summaryFolder, why)))
            unknown(*pass.summaryDir, why);
    }
    // The recordings folder is known by the mark the program wrote on it, never by what it holds:
    // a disk not mounted leaves an empty mount point (and the start makes the folder when it was
    // moved away), and tidying on that would set aside the history of every session; a folder
    // the owner emptied by hand holds the mark, and its orphaned summaries are set aside as any.
    // The session being recorded now is no proof that the folder is the owner's usual one.
    if (!work.cloudPass && pass.editable && !pass.addOrphans && work.summaryNames && !notLookedAt &&
        pass.recordingFolder && pass.summaryFolder) {
        const RecordedWhileAway::Sight sight = RecordedWhileAway::lookAt(
            *pass.recordingFolder, *pass.summaryFolder, [&](const std::string& base) { return scan.isKept(base); },
            [&](const std::string& base) { return isBeingRecorded(base); }, true);
        if (!sight.here) {
            unknown(pass.recordingDir, RecordedWhileAway::whyAway(sight, *pass.summaryDir));
            // A session started now is kept where mounting a disk cannot hide it: the words say where.
            notLookedAt->recordsSessions = pass.recordsSessions;
            notLookedAt->keptMeanwhileIn = RecordedWhileAway::folderPath(*pass.summaryDir);
            notLookedAt->setAsideFolder = scan.setAsideFolder;
            std::size_t waiting = 0;
            for (const auto& entry : scan.details)
                waiting += entry.second.recordingPath &&
                           platform::DataFolder::normalPath(*entry.second.recordingPath) ==
                               platform::DataFolder::normalPath(notLookedAt->keptMeanwhileIn);
            notLookedAt->said = RecordedWhileAway::awayText(pass.recordingDir, sight, *pass.summaryDir,
                                                            pass.recordsSessions ? notLookedAt->keptMeanwhileIn
                                                                                 : std::string(),
                                                            waiting);
            notLookedAt->wayBack = sight.guess && pass.recordsSessions;
        }
    }
    if (notLookedAt) {
        ADX_LOG("The folder %s was not looked at: %s. Nothing is moved on it", notLookedAt->folder.c_str(),
                notLookedAt->why.c_str());
        scan.notLookedAt.push_back(*notLookedAt);
        if (pass.editable)
            scan.sessionsUnknown = true;
    }
    work.mayTidy = (work.cloudPass || mayDeleteIn(pass.recordingDir)) && !notLookedAt;
}

void AdxFileSystemModel::setAsideMisplacedCopies(ScanState& scan, const FolderPass& pass, PassWork& work) {
    auto& listing = work.listing;
    for (std::size_t k = listing.size(); k-- > 0;) {
        const std::string& name = listing[k];
        const std::string stem = withoutExtension(name);
        const bool wrong =
            (endsWith(stem, kDocumentsCopySuffix) && pass.recordingDir.find(documentsDir_) == std::string::npos) ||
            (endsWith(stem, kICloudDocumentsCopySuffix) && iCloudDocumentsDir_ &&
             !contains(pass.recordingDir, iCloudDocumentsDir_)) ||
            (endsWith(stem, kICloudPrivateCopySuffix) && iCloudPrivateDir_ &&
             !contains(pass.recordingDir, iCloudPrivateDir_));
        if (!wrong || !work.mayTidy)
            continue;
        ADX_LOG("Copy Ext in wrong Dir. File: %s, Dir: %s", name.c_str(), pass.recordingDir.c_str());
        // A cloud folder's files are not the data folder's to move: they stay where they are.
        if (work.cloudPass)
            ADX_LOG("Left in the cloud folder (no scan removes a file): %s in %s", name.c_str(),
                    pass.recordingDir.c_str());
        else if (pass.recordingFolder)
            setAsideIn(scan, *pass.recordingFolder, name);
        listing.erase(listing.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

void AdxFileSystemModel::gatherCompanions(ScanState& scan, const FolderPass& pass, PassWork& work) const {
    for (const std::string& name : work.listing) {
        if (endsWith(name, ".jpg"))
            work.pictures.insert(withoutLast(name, ".jpg"));
        if (endsWith(name, ".gpx"))
            work.tracks.insert(withoutLast(name, ".gpx"));
    }
    if (!pass.summaryDir)
        return;
    std::optional<std::string> setBase;
    std::vector<std::string> set;
    const auto storeSet = [&] {
        if (setBase && !set.empty())
            scan.analysisFileSets[*setBase] = set;
        set.clear();
    };
    for (const std::string& name : work.summaryNames.value_or(std::vector<std::string>())) {
        if (endsWith(name, ".his")) {
            scan.historyBases.insert(withoutLast(name, ".his"));
        } else if (endsWith(name, ".sob")) {
            work.statusFiles.insert(withoutLast(name, ".sob"));
        } else if (endsWith(name, ".arl")) {
            const std::string base = *summaryBase(name);
            if (!setBase || *setBase != base) {
                storeSet();
                setBase = base;
            }
            set.push_back(name);
        }
    }
    storeSet();
}

} // namespace session
