// The inventory's start: the file plans a kill stopped half-way, settled inside the data
// folder before anything is listed, and the records left alone told to the owner.

#include "session/AdxFileSystemModel.h"

#include "frame/AppDelegateHub.h"
#include "frame/SearchPaths.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "session/OwnerReporting.h"
#include "session/RecordedWhileAway.h"
#include "session/SessionFilePlan.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace session {

namespace {

// Where the plan records of a start may act: the session folders, no link below the data folder
// followed. The data folder is the program's (the launcher's --data-dir) when the summaries lie
// in it, else the folder that holds both private session folders.
SessionFilePlan::Scope planScope(const frame::AppDelegateHub& hub) {
    SessionFilePlan::Scope scope;
    scope.folders = {hub.appDirSessionRecordings(), hub.appDirHiddenSessionRecordings(), hub.appDirDocuments(),
                     hub.appDirSessionSummaries()};
    using platform::DataFolder;
    const std::string summaries = DataFolder::normalPath(hub.appDirSessionSummaries());
    const auto shared = DataFolder::shared();
    const std::string library =
        shared ? shared->path() : DataFolder::normalPath(frame::SearchPaths::current().library);
    if (DataFolder::relativeName(library, summaries)) {
        scope.dataFolder = library;
        return scope;
    }
    const std::string hidden = DataFolder::normalPath(hub.appDirHiddenSessionRecordings());
    fs::path common = fs::path(summaries).parent_path();
    while (!hidden.empty() && common != common.parent_path() && !DataFolder::relativeName(common.string(), hidden))
        common = common.parent_path();
    scope.dataFolder = common.string();
    return scope;
}

OwnerReporting& planRecordReporting() {
    static auto* reporting = new OwnerReporting; // a scan may outlive the statics
    return *reporting;
}

// Each refused record once per process: in the log, and to the owner through the reporter.
void reportRefused(const std::vector<SessionFilePlan::Refusal>& refused) {
    OwnerReporting& reporting = planRecordReporting();
    for (const SessionFilePlan::Refusal& r : refused) {
        if (!reporting.firstTime(r.record + "\n" + r.why))
            continue;
        if (r.unreadable)
            ADX_LOG("Unreadable plan record left alone: %s (%s); nothing is deleted while it is there",
                    r.record.c_str(), r.why.c_str());
        else
            ADX_LOG("Plan record refused and left alone: %s (%s); nothing is deleted while it is there",
                    r.record.c_str(), r.why.c_str());
        reporting.tell("the record of a file operation cut short " +
                       std::string(r.unreadable ? "cannot be read" : "is refused") + " (" + r.why +
                       ") and is left alone: " + r.record +
                       ". Until it is moved away, no recording or companion file is deleted.");
    }
}

OwnerReporting& folderReporting() {
    static auto* reporting = new OwnerReporting; // a scan may outlive the statics
    return *reporting;
}

} // namespace

void AdxFileSystemModel::setFolderReporter(std::function<void(const std::string& text)> reporter) {
    folderReporting().setReporter(std::move(reporter));
}

void AdxFileSystemModel::reportNotLookedAt(const std::vector<FolderNotLookedAt>& folders) {
    OwnerReporting& reporting = folderReporting();
    for (const FolderNotLookedAt& folder : folders) {
        if (!reporting.firstTime(folder.folder + "\n" + folder.why))
            continue;
        // The recordings folder away by its mark is news of its own, with its way back.
        if (!folder.said.empty())
            RecordedWhileAway::tell(RecordedWhileAway::News::Away, folder.said, folder.wayBack);
        else
            reporting.tell(notLookedAtText(folder));
    }
}

void AdxFileSystemModel::setPlanRecordReporter(std::function<void(const std::string& text)> reporter) {
    planRecordReporting().setReporter(std::move(reporter));
}

bool AdxFileSystemModel::planRecordRefused() const {
    std::lock_guard lock(m_);
    return planRecordRefused_;
}

void AdxFileSystemModel::settleFilePlans(frame::AppDelegateHub& hub) {
    // A rename or an export stopped between two steps is finished or undone before anything
    // is listed or tidied; the files of one that cannot be settled are left alone, and while a
    // record is refused nothing is removed at all.
    const std::string summariesFolder = hub.appDirSessionSummaries();
    const SessionFilePlan::Scope scope = planScope(hub);
    SessionFilePlan::Outcome plans;
    if (!summariesFolder.empty())
        plans = SessionFilePlan::settleAll(SessionFilePlan::recordFolder(summariesFolder), scope);
    reportRefused(plans.refused);
    // A confirmed deletion cut short leaves its files moved aside under hidden names.
    if (plans.refused.empty())
        SessionFilePlan::clearDeletionLeftovers(scope);
    std::lock_guard lock(m_);
    unsettledPlanFiles_ = std::move(plans.unsettled);
    planRecordRefused_ = !plans.refused.empty();
}

std::string AdxFileSystemModel::recordedWhileAwayText() const {
    std::lock_guard lock(m_);
    return recordedWhileAwayText_;
}

void AdxFileSystemModel::bringBackRecordedWhileAway(frame::AppDelegateHub& hub, bool tellTheOwner) {
    bool broughtBack = false;
    const std::string words = RecordedWhileAway::settleAndBringBack(
        hub, [this](const std::string& base) { return isBeingRecorded(base); }, &broughtBack);
    {
        std::lock_guard lock(m_);
        recordedWhileAwayText_ = words;
    }
    if (words.empty())
        return;
    ADX_LOG("%s", words.c_str());
    if (tellTheOwner)
        RecordedWhileAway::tell(broughtBack ? RecordedWhileAway::News::BroughtBack
                                            : RecordedWhileAway::News::NotBroughtBack,
                                words, false);
}

} // namespace session
