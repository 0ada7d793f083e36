// The inventory's scan: its folders worked out and opened, the passes run in order, the copies
// settled, and the results swapped in whole.

#include "session/AdxFileSystemModel.h"

#include "frame/AppDelegateHub.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/RecordedWhileAway.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace session {

using namespace inventory;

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

void AdxFileSystemModel::analyzeStorageForRecordings(bool tellTheOwner) {
    ADX_LOG("Entered");
    frame::AppDelegateHub* hub = frame::AppDelegateHub::shared();
    if (!hub) {
        ADX_LOG("No application folders: the inventory is empty");
        emptyInventory({});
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
                notLookedAt.push_back(
                    {folder, "no data folder is held open, and it is not opened by its path", false, {}, {}, {}, false});
        ADX_LOG("No data folder is held open: no folder is looked at and nothing is removed");
        if (tellTheOwner)
            reportNotLookedAt(notLookedAt);
        emptyInventory(std::move(notLookedAt));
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
    bringBackRecordedWhileAway(*hub, tellTheOwner);

    ScanState scan;
    const std::shared_ptr<RecordingInventoryCloud> cloud = beginScan(scan, tellTheOwner);
    walkFolders(scan, *hub, cloud);
    std::sort(scan.names.begin(), scan.names.end());
    listCopiesBesideTheirSources(scan);
    keepFindings(scan, tellTheOwner);
}

// The inventory is emptied: no session is listed, and `notLookedAt` says why.
void AdxFileSystemModel::emptyInventory(std::vector<FolderNotLookedAt> notLookedAt) {
    std::lock_guard lock(m_);
    availableRecordings_.clear();
    recordingFilenamesAndPaths_.clear();
    analysisFileSets_.clear();
    foldersNotLookedAt_ = std::move(notLookedAt);
    startFindings_ = {};
}

// The scan begins with what the model knows of the cloud; the cloud in use.
std::shared_ptr<RecordingInventoryCloud> AdxFileSystemModel::beginScan(ScanState& scan, bool atStart) {
    scan.model = this;
    std::shared_ptr<RecordingInventoryCloud> cloud;
    {
        std::lock_guard lock(m_);
        cloud = cloud_;
        scan.ubiquitousFilesAdded = ubiquitousFilesAdded_;
    }
    scan.now = platform::Clock::now();
    scan.atStart = atStart;
    return cloud;
}

// Each folder that holds sessions is walked in turn: the samples, the documents, the sessions
// recorded while away, the recordings, then the cloud's copies.
void AdxFileSystemModel::walkFolders(ScanState& scan, frame::AppDelegateHub& hub,
                                     const std::shared_ptr<RecordingInventoryCloud>& cloud) {
    const std::string samples = hub.appDirSamples();
    const std::string documents = hub.appDirDocuments();
    const std::string recordings = hub.appDirSessionRecordings();
    const std::string summaries = hub.appDirSessionSummaries();
    documentsDir_ = documents;
    samplesDir_ = samples;
    const bool cloudOn = cloud && cloud->iCloudIsOn();
    iCloudDocumentsDir_ = cloud ? cloud->iCloudDirDocuments() : std::nullopt;
    iCloudPrivateDir_ = cloud ? cloud->iCloudDirAppPrivate() : std::nullopt;

    using Source = FolderPass::Source;
    // Each local folder is opened once for its pass, inside the data folder with no link
    // followed: a folder that is a link, or is exchanged for one, is never listed or tidied
    // through it.
    scan.setAsideFolder = setAsideFolderOf(summaries);
    const auto localPass = [&](const std::string& dir, const std::optional<std::string>& summaryDir, bool editable,
                               bool addOrphans) {
        int error = 0;
        FolderPass pass;
        pass.recordingDir = dir;
        pass.recordsSessions = sameFolder(dir, recordings);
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
    // Sessions recorded while the recordings folder could not be looked at, listed from the
    // data folder's own disk until they are moved onto it (before the recordings folder's pass,
    // which then knows them as kept).
    if (const std::string away = RecordedWhileAway::folderPath(summaries);
        !away.empty() && !sameFolder(away, recordings) && openLocal(away, nullptr))
        localPass(away, summaries, true, true);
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
}

// A cloud copy is listed only beside its source session; a session that has a copy may not be
// renamed (the copy keeps the old name).
void AdxFileSystemModel::listCopiesBesideTheirSources(ScanState& scan) {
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
}

// What the scan found is said (to the owner at the start, else to the log when files moved) and
// kept as the model's inventory.
void AdxFileSystemModel::keepFindings(ScanState& scan, bool tellTheOwner) {
    StartFindings findings;
    findings.folder = scan.setAsideFolder;
    findings.setAsideNow = scan.setAsideCount;
    findings.putBackNow = scan.putBackCount;
    findings.held = countSetAside(scan.setAsideFolder);
    static_cast<ScanFindings&>(findings) = std::move(static_cast<ScanFindings&>(scan));
    if (tellTheOwner) {
        reportNotLookedAt(scan.notLookedAt);
        reportFindings(findings);
    } else if (findings.setAsideNow > 0 || findings.putBackNow > 0) {
        ADX_LOG("%s", findingsText(findings).c_str());
    }
    std::lock_guard lock(m_);
    startFindings_ = std::move(findings);
    availableRecordings_ = std::move(scan.names);
    recordingFilenamesAndPaths_ = std::move(scan.details);
    analysisFileSets_ = std::move(scan.analysisFileSets);
    foldersNotLookedAt_ = std::move(scan.notLookedAt);
}

} // namespace session
