// One folder pass of the inventory's scan: the folder listed whole (or taken as not looked at),
// what was set aside of its sessions put back, the copies in the wrong folder, the companions,
// the registration, and what cannot be matched set aside.

#include "session/AdxFileSystemModel.h"

#include "platform/Log.h"
#include "platform/media/MediaReader.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/RecordedWhileAway.h"

#include <algorithm>

namespace session {

using namespace inventory;

namespace {

// A path that reaches `name` through the open folder itself, whatever has become of the
// folder's name since it was opened.
std::string throughHandle(const platform::FolderHandle& folder, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folder.descriptor()) + "/" + name;
}

// Whether a recording holds no audio at all: one killed before its first fragment reached the
// disk keeps only its header. A file that cannot be opened is not judged (it is kept).
bool holdsNoAudio(const std::string& path) {
    auto opened = platform::media::MediaReader::open(path);
    if (!opened)
        return false;
    std::vector<float> frame(static_cast<std::size_t>(std::max(1, opened.reader->channels())));
    return opened.reader->read(frame.data(), 1) == 0 && opened.reader->lastError().empty();
}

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

} // namespace

void AdxFileSystemModel::addRecordingDetailsTo(ScanState& scan, const FolderPass& pass) {
    const bool cloudPass = pass.source != FolderPass::Source::Local;
    const bool inSamples = sameFolder(pass.recordingDir, samplesDir_);
    const bool renameable = !cloudPass && pass.editable;
    const bool deleteable = cloudPass || pass.editable || !inSamples;

    // What could not be looked at is unknown, never empty: a folder of the pass that is not
    // there, cannot be opened or read whole, or is a link, tells nothing about what is not there,
    // so nothing is removed on it (the first reason is kept, for the owner's words).
    std::optional<FolderNotLookedAt> notLookedAt;
    const auto unknown = [&](const std::string& folder, const std::string& why) {
        if (!notLookedAt)
            notLookedAt = FolderNotLookedAt{folder, why, false, {}, {}};
    };

    // The scan removes nothing it cannot match: it cannot tell a file that is gone from one out of
    // sight (a disk mounted late, a share not up, a folder swapped for an instant), so what it
    // cannot match is set aside, through the folders as opened for the pass, never by a path that
    // may lead elsewhere by now, and goes back when its session is seen again. A cloud folder's
    // files are not the data folder's to move: they stay where they are.
    const auto setAsideRecordingFile = [&](const std::string& name) {
        if (cloudPass)
            ADX_LOG("Left in the cloud folder (no scan removes a file): %s in %s", name.c_str(),
                    pass.recordingDir.c_str());
        else if (pass.recordingFolder)
            setAsideIn(scan, *pass.recordingFolder, name);
    };
    const auto setAsideSummaryFile = [&](const std::string& name) {
        if (pass.summaryFolder)
            setAsideIn(scan, *pass.summaryFolder, name);
    };
    // A recording killed before any audio reached it holds nothing of the owner's: it goes.
    const auto removeRecordingFile = [&](const std::string& name) {
        if (pass.recordingFolder)
            removeIn(*pass.recordingFolder, name);
    };

    // 1. The listing.
    std::vector<std::string> listing;
    if (cloudPass) {
        listing = listFolder(pass);
    } else if (!pass.recordingFolder) {
        unknown(pass.recordingDir, pass.recordingWhy);
    } else {
        std::string why;
        if (auto whole = listWhole(*pass.recordingFolder, why))
            listing = std::move(*whole);
        else
            unknown(pass.recordingDir, why);
    }
    if (!cloudPass)
        runScanHook(pass.recordingDir);
    // The summaries are listed now, before anything is removed: an unknown there holds the
    // pass's removals too.
    std::optional<std::vector<std::string>> summaryNames;
    if (pass.summaryDir && !cloudPass) {
        std::string why;
        if (!pass.summaryFolder)
            unknown(*pass.summaryDir, pass.summaryWhy);
        else if (!(summaryNames = listWhole(*pass.summaryFolder, why)))
            unknown(*pass.summaryDir, why);
    }
    // A recordings folder that holds no recording at all while its summaries name sessions is
    // taken as not there, too: it is what a disk that is not mounted leaves at its mount point
    // (and what the start makes when the folder was moved away), and tidying on it would remove
    // the history of every session. The ordinary cases are kept: an owner who removed some
    // recordings by hand leaves others there, so their companions are tidied as before; a new
    // data folder has no summaries either. What this costs: the summaries of an owner who
    // removed every recording by hand stay (said, never removed) until the folder holds a
    // recording again. The session being recorded now is no proof that the folder is the owner's
    // usual one, so it does not count.
    if (!cloudPass && pass.editable && !pass.addOrphans && summaryNames && !notLookedAt) {
        const bool holdsARecording = std::any_of(listing.begin(), listing.end(), [&](const std::string& name) {
            const bool recording = endsWith(name, ".m4a") || endsWith(name, ".caf");
            return recording && !isBeingRecorded(withoutExtension(name));
        });
        std::set<std::string> named;
        for (const std::string& name : *summaryNames)
            if (const auto base = summaryBase(name); base && !scan.isKept(*base))
                named.insert(*base);
        if (!holdsARecording && !named.empty()) {
            unknown(pass.recordingDir, "it holds no recording while the summaries folder " + *pass.summaryDir +
                                           " names " + std::to_string(named.size()) +
                                           (named.size() == 1 ? " session" : " sessions") +
                                           " (a disk that is not mounted there, or a folder moved away)");
            // A session started now is recorded into the folder as it is: the words say where.
            notLookedAt->recordsSessions = pass.recordsSessions;
            notLookedAt->keptMeanwhileIn = RecordedWhileAway::folderPath(*pass.summaryDir);
            notLookedAt->setAsideFolder = scan.setAsideFolder;
        }
    }
    if (notLookedAt) {
        ADX_LOG("The folder %s was not looked at: %s. Nothing is removed on it", notLookedAt->folder.c_str(),
                notLookedAt->why.c_str());
        scan.notLookedAt.push_back(*notLookedAt);
        if (pass.editable)
            scan.sessionsUnknown = true;
    }
    const bool mayDelete = (cloudPass || mayDeleteIn(pass.recordingDir)) && !notLookedAt;

    // What an earlier scan set aside goes back first, to a folder listed whole that holds its
    // recording: the session is then listed whole, whatever order the starts came in.
    if (!cloudPass && pass.editable && !notLookedAt && pass.recordingFolder) {
        std::set<std::string> recorded;
        for (const std::string& name : listing)
            if (endsWith(name, ".m4a") || endsWith(name, ".caf"))
                recorded.insert(withoutExtension(name));
        if (pass.summaryFolder && summaryNames)
            putBack(scan, *pass.summaryFolder, *summaryNames, [&](const std::string& name) {
                const auto base = summaryBase(name);
                return base && recorded.count(*base) > 0;
            });
        if (mayDeleteIn(pass.recordingDir))
            putBack(scan, *pass.recordingFolder, listing, [&](const std::string& name) {
                return (endsWith(name, ".jpg") || endsWith(name, ".gpx")) && recorded.count(withoutExtension(name)) > 0;
            });
    }

    // 2. Copies that lie in the wrong folder.
    for (std::size_t k = listing.size(); k-- > 0;) {
        const std::string& name = listing[k];
        const std::string stem = withoutExtension(name);
        const bool wrong =
            (endsWith(stem, kDocumentsCopySuffix) && pass.recordingDir.find(documentsDir_) == std::string::npos) ||
            (endsWith(stem, kICloudDocumentsCopySuffix) && iCloudDocumentsDir_ &&
             !contains(pass.recordingDir, iCloudDocumentsDir_)) ||
            (endsWith(stem, kICloudPrivateCopySuffix) && iCloudPrivateDir_ &&
             !contains(pass.recordingDir, iCloudPrivateDir_));
        if (!wrong || !mayDelete)
            continue;
        ADX_LOG("Copy Ext in wrong Dir. File: %s, Dir: %s", name.c_str(), pass.recordingDir.c_str());
        setAsideRecordingFile(name);
        listing.erase(listing.begin() + static_cast<std::ptrdiff_t>(k));
    }

    // 3. Companion files of the folder and of its summaries folder.
    std::set<std::string> pictures, tracks, statusFiles;
    for (const std::string& name : listing) {
        if (endsWith(name, ".jpg"))
            pictures.insert(withoutLast(name, ".jpg"));
        if (endsWith(name, ".gpx"))
            tracks.insert(withoutLast(name, ".gpx"));
    }
    if (pass.summaryDir) {
        std::optional<std::string> setBase;
        std::vector<std::string> set;
        const auto storeSet = [&] {
            if (setBase && !set.empty())
                scan.analysisFileSets[*setBase] = set;
            set.clear();
        };
        for (const std::string& name : summaryNames.value_or(std::vector<std::string>())) {
            if (endsWith(name, ".his")) {
                scan.historyBases.insert(withoutLast(name, ".his"));
            } else if (endsWith(name, ".sob")) {
                statusFiles.insert(withoutLast(name, ".sob"));
            } else if (endsWith(name, ".arl")) {
                std::string base = withoutLast(name, ".arl");
                const std::size_t bracket = base.rfind('[');
                if (bracket != std::string::npos)
                    base.erase(bracket);
                if (!setBase || *setBase != base) {
                    storeSet();
                    setBase = base;
                }
                set.push_back(name);
            }
        }
        storeSet();
    }

    // 4. Registration.
    const auto registerSession = [&](const std::string& base, const char* extension, bool hasHistory) {
        AdxSessionRecordingFileInfo info;
        info.baseFilenameSansExt = std::optional<std::string>(base);
        info.recordingPath = pass.recordingDir;
        info.summaryPath = pass.summaryDir;
        info.recordingExtension = extension;
        info.bRenameable = renameable;
        info.bDeleteable = deleteable;
        info.hasSnapshot = pictures.count(base) > 0;
        info.hasGpxTrack = tracks.count(base) > 0;
        info.hasStatusObjectArray = statusFiles.count(base) > 0;
        if (auto it = scan.analysisFileSets.find(base); it != scan.analysisFileSets.end())
            info.analysisResultsFileSet = it->second;
        if (!hasHistory && !pass.addOrphans) {
            // Its finalisation never finished (or the history could not be written): what
            // was recorded is kept and listed, never purged for want of a history.
            info.isUnfinalised = true;
            ADX_LOG("RECORDING WITH NO HISTORY FILE KEPT: %s%s", base.c_str(), extension);
        }
        scan.names.push_back(base);
        scan.details.emplace(base, std::move(info));
    };
    std::vector<std::string> oldLayoutHere;
    for (const std::string& name : listing) {
        if (endsWith(name, ".m4a")) {
            const std::string base = withoutLast(name, ".m4a");
            if (scan.isRegistered(base))
                continue; // found earlier, or being recorded now
            const bool hasHistory = scan.historyBases.count(base) > 0;
            if (!hasHistory && !pass.addOrphans && !pass.editable)
                continue;
            if (!hasHistory && !pass.addOrphans && mayDelete && pass.recordingFolder &&
                holdsNoAudio(throughHandle(*pass.recordingFolder, name))) {
                // Killed before any audio was written: nothing recorded is lost.
                ADX_LOG("Purge. Recording without audio: %s", name.c_str());
                removeRecordingFile(name);
                continue;
            }
            registerSession(base, AdxSessionRecordingFileInfo::kRecordingExtension, hasHistory);
        } else if (endsWith(name, ".jpg")) {
            continue;
        } else if (endsWith(name, ".caf")) {
            // A recording of the old layout, moved here by the one-time migration: never tidied
            // away, nor its companions.
            oldLayoutHere.push_back(withoutLast(name, ".caf"));
            scan.oldLayoutBases.insert(oldLayoutHere.back());
            continue;
        } else if (endsWith(name, ".gpx") || !pass.editable) {
            continue;
        } else if (mayDelete) {
            ADX_LOG("FILE WITH WRONG EXTENSION IN RECORDINGS: %s", name.c_str());
            setAsideRecordingFile(name);
        }
    }
    // Sessions of the old layout are listed (the recordings folder only, and after the ".m4a"
    // recordings: one of the same name, being newer, wins) so that the owner can replay them.
    // They keep their ".caf" recording and may not be renamed.
    if (pass.editable && !pass.addOrphans && !cloudPass)
        for (const std::string& base : oldLayoutHere) {
            if (scan.isRegistered(base))
                continue;
            registerSession(base, AdxSessionRecordingFileInfo::kOldLayoutRecordingExtension,
                            scan.historyBases.count(base) > 0);
            scan.details[base].bRenameable = false;
        }

    // 5. Pictures and tracks whose recording was not seen (a cloud copy's may still be on its way).
    if (mayDelete) {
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
        orphans(pictures, ".jpg");
        orphans(tracks, ".gpx");
    }

    // 6. Summary files whose recording was not seen.
    if (!pass.addOrphans && pass.summaryDir) {
        const bool mayDeleteSummaries = mayDeleteIn(*pass.summaryDir) && !notLookedAt && !scan.sessionsUnknown;
        for (auto it = scan.historyBases.begin(); it != scan.historyBases.end();) {
            if (scan.isKept(*it)) {
                ++it;
                continue;
            }
            if (mayDeleteSummaries)
                setAsideSummaryFile(*it + ".his");
            it = scan.historyBases.erase(it);
        }
        if (mayDeleteSummaries)
            for (const std::string& base : statusFiles)
                if (!scan.isKept(base))
                    setAsideSummaryFile(base + ".sob");
        for (auto it = scan.analysisFileSets.begin(); it != scan.analysisFileSets.end();) {
            if (scan.isKept(it->first)) {
                ++it;
                continue;
            }
            if (auto owner = renamedRecordingOf(it->first, scan.details);
                owner && mayDeleteSummaries && !planRecordRefused()) {
                // Results of a recording renamed just before a kill: they take its name.
                const auto paired = pass.summaryFolder
                                        ? pairSegments(it->first, *owner, it->second, *pass.summaryFolder)
                                        : std::vector<std::string>();
                auto& set = scan.analysisFileSets[*owner];
                set.insert(set.end(), paired.begin(), paired.end());
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
                scan.details[*owner].analysisResultsFileSet = set;
                it = scan.analysisFileSets.erase(it);
                continue;
            }
            if (mayDeleteSummaries) {
                ADX_LOG("Analysis results set without its recording: %s", it->first.c_str());
                for (const std::string& name : it->second)
                    setAsideSummaryFile(name);
            }
            it = scan.analysisFileSets.erase(it);
        }
    }
}

} // namespace session
