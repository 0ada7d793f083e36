#include "session/AdxFileSystemModel.h"

#include "frame/AppDelegateHub.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "platform/media/MediaReader.h"
#include "session/SessionFilePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace session {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `name` with the last occurrence of `ext` removed.
std::string withoutLast(const std::string& name, std::string_view ext) {
    const std::size_t at = name.rfind(ext);
    if (at == std::string::npos)
        return name;
    std::string out = name;
    out.erase(at, ext.size());
    return out;
}

// The name less "." and its extension; the whole name when it has none.
std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool sameFolder(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && platform::DataFolder::normalPath(a) == platform::DataFolder::normalPath(b);
}

bool contains(const std::string& path, const std::optional<std::string>& part) {
    return part && !part->empty() && path.find(*part) != std::string::npos;
}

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

// What the passes of one scan share: what one pass finds is known to the later ones.
struct AdxFileSystemModel::ScanState {
    std::vector<std::string> names;
    std::map<std::string, AdxSessionRecordingFileInfo> details;
    std::map<std::string, std::vector<std::string>> analysisFileSets;
    std::set<std::string> historyBases;
    // Sessions of the old layout, whose recording keeps its ".caf" name: neither they nor
    // their companions are ever tidied away (those of the recordings folder are listed too).
    std::set<std::string> oldLayoutBases;
    const AdxFileSystemModel* model = nullptr; // tells which session is being recorded
    std::map<std::string, platform::Date> ubiquitousFilesAdded;
    double now = 0.0;
    // The local folders this scan could not look at, and why: nothing is removed on an unknown.
    std::vector<FolderNotLookedAt> notLookedAt;
    // A pass of the owner's sessions (Documents, the recordings folder) was not looked at whole:
    // the sessions it would have registered are unknown, so no summary file is removed either.
    bool sessionsUnknown = false;

    // The session being recorded is asked for at each decision, not once when the scan
    // starts: a session that starts while the folders are read has its new recording (no
    // history and no audio yet) in the listing, and must not be taken for a killed one.
    bool isRegistered(const std::string& base) const {
        return details.count(base) || (model && model->isBeingRecorded(base));
    }
    // Whether the companions of `base` belong to a recording that is kept.
    bool isKept(const std::string& base) const { return isRegistered(base) || oldLayoutBases.count(base) > 0; }
};

struct AdxFileSystemModel::FolderPass {
    enum class Source { Local, CloudDocuments, CloudPrivate };
    std::string recordingDir;
    std::optional<std::string> summaryDir;
    bool editable = false;
    bool addOrphans = false;
    Source source = Source::Local;
    // The local folders as opened for this pass: listed, checked and tidied through these.
    std::optional<platform::FolderHandle> recordingFolder;
    std::optional<platform::FolderHandle> summaryFolder;
    // Why a folder above could not be opened (empty when it was, or for a cloud pass).
    std::string recordingWhy, summaryWhy;
};

AdxFileSystemModel& AdxFileSystemModel::sharedInstance() {
    // Leaked: worker queues (which are never joined) may still scan or mark a recording while
    // the process exits, after the static destructors have run.
    static auto* instance = new AdxFileSystemModel;
    return *instance;
}

void AdxFileSystemModel::setCloud(std::shared_ptr<RecordingInventoryCloud> cloud) {
    std::lock_guard lock(m_);
    cloud_ = std::move(cloud);
}

void AdxFileSystemModel::setActiveRecording(std::optional<std::string> recordingFilePath) {
    std::lock_guard lock(m_);
    activeRecording_ = std::move(recordingFilePath);
}

bool AdxFileSystemModel::isBeingRecorded(const std::string& base) const {
    std::lock_guard lock(m_);
    return activeRecording_ && withoutLast(fs::path(*activeRecording_).filename().string(), ".m4a") == base;
}

bool AdxFileSystemModel::mayDeleteIn(const std::string& folder) const {
    // The owner's Documents and the packaged samples are never tidied.
    return !sameFolder(folder, documentsDir_) && !sameFolder(folder, samplesDir_);
}

std::vector<std::string> AdxFileSystemModel::listFolder(const FolderPass& pass) const {
    if (pass.source == FolderPass::Source::Local) {
        std::string why;
        return pass.recordingFolder ? listWhole(*pass.recordingFolder, why).value_or(std::vector<std::string>())
                                    : std::vector<std::string>();
    }

    std::shared_ptr<RecordingInventoryCloud> cloud;
    {
        std::lock_guard lock(m_);
        cloud = cloud_;
    }
    std::vector<std::string> names;
    if (!cloud)
        return names;
    const bool documents = pass.source == FolderPass::Source::CloudDocuments;
    const std::string_view suffix = documents ? kICloudDocumentsCopySuffix : kICloudPrivateCopySuffix;
    for (const std::string& path : cloud->itemPathsUnder(pass.recordingDir)) {
        if (path.find("/.Trash/") != std::string::npos)
            continue;
        // The private folder also holds the snapshot feed, which is no recording.
        if (!documents && path.find("/MonitorTrace/") != std::string::npos)
            continue;
        const std::string name = fs::path(path).filename().string();
        const std::string stem = withoutExtension(name);
        const std::string ext = name.substr(stem.size());
        if (endsWith(stem, suffix) && (ext == ".m4a" || ext == ".jpg" || ext == ".gpx"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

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
            notLookedAt = FolderNotLookedAt{folder, why};
    };

    // Local files are removed through the folders as opened for the pass, never by a path that
    // may lead elsewhere by now; a folder that could not be opened has nothing removed.
    const auto removeRecordingFile = [&](const std::string& name) {
        if (cloudPass)
            removeFile(name, pass.recordingDir);
        else if (pass.recordingFolder)
            removeIn(*pass.recordingFolder, name);
    };
    const auto removeSummaryFile = [&](const std::string& name) {
        if (pass.summaryFolder)
            removeIn(*pass.summaryFolder, name);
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
        for (const std::string& name : *summaryNames) {
            std::string base;
            if (endsWith(name, ".his"))
                base = withoutLast(name, ".his");
            else if (endsWith(name, ".sob"))
                base = withoutLast(name, ".sob");
            else if (endsWith(name, ".arl"))
                base = withoutLast(name, ".arl").substr(0, withoutLast(name, ".arl").rfind('['));
            else
                continue;
            if (!scan.isKept(base))
                named.insert(base);
        }
        if (!holdsARecording && !named.empty())
            unknown(pass.recordingDir, "it holds no recording while the summaries folder " + *pass.summaryDir +
                                           " names " + std::to_string(named.size()) +
                                           (named.size() == 1 ? " session" : " sessions") +
                                           " (a disk that is not mounted there, or a folder moved away)");
    }
    if (notLookedAt) {
        ADX_LOG("The folder %s was not looked at: %s. Nothing is removed on it", notLookedAt->folder.c_str(),
                notLookedAt->why.c_str());
        scan.notLookedAt.push_back(*notLookedAt);
        if (pass.editable)
            scan.sessionsUnknown = true;
    }
    const bool mayDelete = (cloudPass || mayDeleteIn(pass.recordingDir)) && !notLookedAt;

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
        ADX_LOG("Purge. Copy Ext in wrong Dir. File: %s, Dir: %s", name.c_str(), pass.recordingDir.c_str());
        removeRecordingFile(name);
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
    const auto purge = [&](const std::string& name) {
        ADX_LOG("Purge. No .his or wrong Ext. File: %s, Dir: %s", name.c_str(), pass.recordingDir.c_str());
        removeRecordingFile(name);
        const std::string base = withoutExtension(name);
        if (pictures.count(base))
            removeRecordingFile(base + ".jpg");
    };
    const auto registerSession = [&](const std::string& base, const char* extension, bool hasHistory) {
        AdxSessionRecordingFileInfo info;
        info.baseFilenameSansExt = base;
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
            if (!hasHistory && !pass.addOrphans && mayDelete &&
                pass.recordingFolder && holdsNoAudio(throughHandle(*pass.recordingFolder, name))) {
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
            purge(name);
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

    // 5. Pictures and tracks whose recording is gone (a cloud copy's may still be on its way).
    if (mayDelete) {
        const auto orphans = [&](const std::set<std::string>& bases, const char* ext) {
            for (const std::string& base : bases) {
                if (scan.isKept(base))
                    continue;
                if (auto it = scan.ubiquitousFilesAdded.find(base);
                    it != scan.ubiquitousFilesAdded.end() &&
                    scan.now - it->second.secondsSince1970 <= kUbiquitousArrivalGrace)
                    continue;
                removeRecordingFile(base + ext);
            }
        };
        orphans(pictures, ".jpg");
        orphans(tracks, ".gpx");
    }

    // 6. Summary files whose session is gone.
    if (!pass.addOrphans && pass.summaryDir) {
        const bool mayDeleteSummaries = mayDeleteIn(*pass.summaryDir) && !notLookedAt && !scan.sessionsUnknown;
        for (auto it = scan.historyBases.begin(); it != scan.historyBases.end();) {
            if (scan.isKept(*it)) {
                ++it;
                continue;
            }
            if (mayDeleteSummaries)
                removeSummaryFile(*it + ".his");
            it = scan.historyBases.erase(it);
        }
        if (mayDeleteSummaries)
            for (const std::string& base : statusFiles)
                if (!scan.isKept(base))
                    removeSummaryFile(base + ".sob");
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
                ADX_LOG("Purge analysis results set: %s", it->first.c_str());
                for (const std::string& name : it->second)
                    removeSummaryFile(name);
            }
            it = scan.analysisFileSets.erase(it);
        }
    }
}

void AdxFileSystemModel::analyzeStorageForRecordings(bool tellTheOwner) {
    ADX_LOG("Entered");
    frame::AppDelegateHub* hub = frame::AppDelegateHub::shared();
    if (!hub) {
        ADX_LOG("No application folders: the inventory is empty");
        std::lock_guard lock(m_);
        availableRecordings_.clear();
        recordingFilenamesAndPaths_.clear();
        analysisFileSets_.clear();
        foldersNotLookedAt_.clear();
        return;
    }
    std::lock_guard fileSystemLock(hub->fileSystemSyncLock());

    // The data folder opened at the start. Without one it is not opened again by its path: no
    // folder is looked at, nothing is settled or removed, and the list says so.
    std::shared_ptr<const platform::DataFolder> data = platform::DataFolder::shared();
    if (!data) {
        std::vector<FolderNotLookedAt> notLookedAt;
        for (const std::string& folder : {hub->appDirSessionRecordings(), hub->appDirSessionSummaries()})
            if (!folder.empty())
                notLookedAt.push_back({folder, "no data folder is held open, and it is not opened by its path"});
        ADX_LOG("No data folder is held open: no folder is looked at and nothing is removed");
        if (tellTheOwner)
            reportNotLookedAt(notLookedAt);
        std::lock_guard lock(m_);
        availableRecordings_.clear();
        recordingFilenamesAndPaths_.clear();
        analysisFileSets_.clear();
        foldersNotLookedAt_ = std::move(notLookedAt);
        return;
    }
    {
        std::lock_guard lock(m_);
        dataFolder_ = data;
    }
    struct Forget {
        AdxFileSystemModel& model;
        ~Forget() {
            std::lock_guard lock(model.m_);
            model.dataFolder_.reset();
        }
    } forget{*this};

    settleFilePlans(*hub);

    ScanState scan;
    scan.model = this;
    std::shared_ptr<RecordingInventoryCloud> cloud;
    {
        std::lock_guard lock(m_);
        cloud = cloud_;
        scan.ubiquitousFilesAdded = ubiquitousFilesAdded_;
    }
    scan.now = platform::Clock::now();

    const std::string samples = hub->appDirSamples();
    const std::string documents = hub->appDirDocuments();
    const std::string recordings = hub->appDirSessionRecordings();
    const std::string summaries = hub->appDirSessionSummaries();
    documentsDir_ = documents;
    samplesDir_ = samples;
    const bool cloudOn = cloud && cloud->iCloudIsOn();
    iCloudDocumentsDir_ = cloud ? cloud->iCloudDirDocuments() : std::nullopt;
    iCloudPrivateDir_ = cloud ? cloud->iCloudDirAppPrivate() : std::nullopt;

    using Source = FolderPass::Source;
    // Each local folder is opened once for its pass, inside the data folder with no link
    // followed: a folder that is a link, or is exchanged for one, is never listed or tidied
    // through it.
    const auto localPass = [&](const std::string& dir, const std::optional<std::string>& summaryDir, bool editable,
                               bool addOrphans) {
        int error = 0;
        FolderPass pass;
        pass.recordingDir = dir;
        pass.summaryDir = summaryDir;
        pass.editable = editable;
        pass.addOrphans = addOrphans;
        pass.recordingFolder = openLocal(dir, &error);
        if (!pass.recordingFolder)
            pass.recordingWhy = whyNotOpened(error);
        if (summaryDir && !summaryDir->empty()) {
            pass.summaryFolder = openLocal(*summaryDir, &error);
            if (!pass.summaryFolder)
                pass.summaryWhy = whyNotOpened(error);
        }
        addRecordingDetailsTo(scan, pass);
        noteExchanged(pass.recordingDir, pass.recordingFolder);
        if (summaryDir)
            noteExchanged(*summaryDir, pass.summaryFolder);
    };
    if (!samples.empty())
        localPass(samples, samples, false, false);
    if (!documents.empty() && !sameFolder(recordings, documents))
        localPass(documents, summaries, true, true);
    if (!recordings.empty())
        localPass(recordings, summaries, true, false);
    const auto cloudPass = [&](const std::string& dir, Source source) {
        FolderPass pass;
        pass.recordingDir = dir;
        pass.addOrphans = true;
        pass.source = source;
        addRecordingDetailsTo(scan, pass);
    };
    if (cloudOn && iCloudDocumentsDir_)
        cloudPass(*iCloudDocumentsDir_, Source::CloudDocuments);
    if (cloudOn && iCloudPrivateDir_)
        cloudPass(*iCloudPrivateDir_, Source::CloudPrivate);

    std::sort(scan.names.begin(), scan.names.end());

    // Copies: a cloud copy is listed only beside its source session; a session that has a
    // copy may not be renamed (the copy keeps the old name).
    std::vector<std::string> dropped;
    for (const std::string& name : scan.names) {
        if (endsWith(name, kDocumentsCopySuffix))
            continue;
        if (endsWith(name, kICloudDocumentsCopySuffix) || endsWith(name, kICloudPrivateCopySuffix)) {
            const std::string source = name.substr(0, name.size() - kICloudDocumentsCopySuffix.size());
            if (!scan.details.count(source))
                dropped.push_back(name);
            continue;
        }
        for (std::string_view suffix : {kDocumentsCopySuffix, kICloudDocumentsCopySuffix, kICloudPrivateCopySuffix})
            if (scan.details.count(name + std::string(suffix)))
                scan.details[name].bRenameable = false;
    }
    for (const std::string& name : dropped) {
        std::erase(scan.names, name);
        scan.details.erase(name);
    }

    if (tellTheOwner)
        reportNotLookedAt(scan.notLookedAt);
    std::lock_guard lock(m_);
    availableRecordings_ = std::move(scan.names);
    recordingFilenamesAndPaths_ = std::move(scan.details);
    analysisFileSets_ = std::move(scan.analysisFileSets);
    foldersNotLookedAt_ = std::move(scan.notLookedAt);
}

} // namespace session
