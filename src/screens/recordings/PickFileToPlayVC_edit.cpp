// The recordings list: renaming a recording in place and deleting recordings with their
// companions and copies. Both are all-or-nothing (RecordingFileOperations) and hold the
// file-system lock the inventory scan holds for their whole length; a rename is a plan that a
// kill cannot leave half done. The inventory is re-read only after the files have changed, so
// the list always shows what is on disk. A deletion is asked for twice: the row's Delete
// button, then the confirmation that names what goes.

#include "screens/recordings/PickFileToPlayVC.h"

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "remote/AIXiCloudManager.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionFilePlan.h"

#include <QToolButton>

namespace screens {

using namespace recordings;
using platform::localizedString;

std::unique_lock<std::recursive_mutex> PickFileToPlayVC::lockFileSystemForPlan() {
    frame::AppDelegateHub* hub = services_.folders ? services_.folders : frame::AppDelegateHub::shared();
    if (!hub) {
        files_.setPlanFolder({});
        return {};
    }
    const std::string summaries = hub->appDirSessionSummaries();
    files_.setPlanFolder(summaries.empty() ? std::string() : session::SessionFilePlan::recordFolder(summaries));
    return std::unique_lock(hub->fileSystemSyncLock());
}

void PickFileToPlayVC::tableTextFieldBeginEditing(int row) {
    setActionsEnabled(false, false, false);
    RecordingCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    if (!cell || row < 0 || row >= static_cast<int>(available_.size()))
        return;
    cell->nameField->setEditingBackground(true);
    editingRow_ = row;
    // The session is remembered by name: the list may be rebuilt before the editing ends, and
    // the row may then show another session.
    editingOriginalName_ = available_[static_cast<std::size_t>(row)];
}

void PickFileToPlayVC::textFieldDidEndEditing(int row) {
    if (!editingOriginalName_ || !editingRow_ || *editingRow_ != row)
        return;
    const std::string oldName = *editingOriginalName_;
    editingOriginalName_.reset();
    editingRow_.reset();
    const auto finish = [this] {
        if (refreshPending_) {
            refreshPending_ = false;
            refreshFileListAndTable();
        }
    };
    RecordingCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    if (!cell) {
        finish();
        return;
    }
    cell->nameField->setEditingBackground(false);
    const std::string typed = cell->nameField->text().toStdString();
    const auto it = inventory_.find(oldName);
    if (it == inventory_.end() || !it->second.bRenameable) {
        // The session went (or changed) while its name was being edited: nothing is renamed.
        ADX_LOG("Rename abandoned: %s is no longer listed", oldName.c_str());
        refreshPending_ = true;
        finish();
        return;
    }
    const session::AdxSessionRecordingFileInfo info = it->second;
    const RenameDecision decision = decideRename(oldName, typed, inventory_);
    ADX_LOG("\nNew File Name: '%s'\tExisting Info:\n%s", decision.newName.c_str(), info.description().c_str());
    if (decision.verdict != RenameVerdict::Rename) {
        cell->nameField->setText(QString::fromStdString(oldName));
        cell->nameField->setCursorPosition(0);
        if (decision.verdict == RenameVerdict::Refused)
            showMessage(localizedString("RENAME_RECORDING_FAILED_TITLE"), decision.reason);
        // Nothing changed: the row stays chosen, with its actions back.
        if (!refreshPending_ && selectedRow_ && *selectedRow_ == row)
            didSelectRow(row);
        finish();
        return;
    }

    OperationResult result;
    {
        // The scan must not list or tidy the folders half-way through the moves.
        const auto fileSystemLock = lockFileSystemForPlan();
        result = files_.renameSession(info, decision.newName);
    }
    if (!result.ok) {
        cell->nameField->setText(QString::fromStdString(oldName));
        showMessage(localizedString("RENAME_RECORDING_FAILED_TITLE"), result.error);
        if (!refreshPending_ && selectedRow_ && *selectedRow_ == row)
            didSelectRow(row);
        finish();
        return;
    }
    deletedRecordings_.erase(decision.newName);
    lastRename_ = std::make_pair(oldName, decision.newName);
    ADX_LOG("File renamed to: %s", decision.newName.c_str());
    refreshPending_ = false;
    refreshFileListAndTable();
}

void PickFileToPlayVC::commitDeleteForRow(int row) {
    ADX_LOG("Enter");
    if (bFormIsClosing_)
        return;
    // A name being edited ends; the keys stay where they are, to come back there after the answer.
    endNameEditing();
    const auto info = getSessionRecordingFileInfo(row);
    if (!info || !info->bDeleteable || !info->baseFilenameSansExt)
        return;
    const std::string name = *info->baseFilenameSansExt;
    const DeletionPlan plan = deletionPlan(name, inventory_, locationFolders());
    if (plan.names.empty())
        return;
    frame::AlertRequest request;
    request.title = localizedString("DELETE_RECORDING_CONFIRM_TITLE");
    request.message = deletionQuestion(plan);
    request.cancelButtonTitle = localizedString("CANCEL_BUTTON_TITLE");
    request.otherButtonTitles.push_back(localizedString("DELETE_RECORDING_BUTTON_TITLE"));
    request.destroys = true;
    std::weak_ptr<int> alive = life_;
    // The session is held by name: the list may be rebuilt before the owner answers.
    request.clicked = [this, alive, name](int index) {
        if (!alive.expired() && index == 1)
            deleteRecording(name);
    };
    frame::AlertService::shared().show(std::move(request));
}

void PickFileToPlayVC::deleteRecording(const std::string& name) {
    if (bFormIsClosing_)
        return;
    const auto it = inventory_.find(name);
    if (it == inventory_.end() || !it->second.bDeleteable) {
        ADX_LOG("Delete abandoned: %s is no longer listed", name.c_str());
        refreshFileListAndTable();
        return;
    }
    ADX_LOG("Delete request: %s", name.c_str());
    DeletionPlan plan;
    OperationResult local;
    {
        // The scan must not list or tidy the folders half-way through the removals.
        const auto fileSystemLock = lockFileSystemForPlan();
        plan = deletionPlan(name, inventory_, locationFolders());
        local = files_.removeAll(plan.localFiles);
    }
    if (!local.ok) {
        ADX_LOG("fsModel: \n%s", fsModel_->description().c_str());
        showMessage(localizedString("DELETE_RECORDING_FAILED_TITLE"), local.error);
        refreshFileListAndTable();
        return;
    }
    removeCloudFiles(plan.cloudFiles);
    std::string names;
    for (const std::string& n : plan.names) {
        deletedRecordings_.insert(n);
        names += "\n    " + n;
    }
    ADX_LOG("Array of deleted recordings:\n(%s\n)", names.c_str());
    refreshFileListAndTable();
    ADX_LOG("# Recordings Deleted: %zu\tiCloud Files Queued For Deletion: %zu", plan.names.size(),
            plan.cloudFiles.size());
}

void PickFileToPlayVC::removeCloudFiles(const std::vector<CloudRemoval>& removals) {
    if (removals.empty() || !services_.cloud)
        return;
    AIXiCloudManager& cloud = *services_.cloud;
    for (const CloudRemoval& r : removals) {
        const auto folder =
            r.privateArea ? AIXiCloudManager::SubFolder::inPrivate() : AIXiCloudManager::SubFolder::inDocuments();
        if (!cloud.doesFileExistInStore(r.name, folder)) {
            ADX_LOG("ERROR: File does not exist: %s in %s", r.name.c_str(),
                    r.privateArea ? "iCloud PrivateSubFolder" : "iCloud Documents SubFolder");
            continue;
        }
        const std::string name = r.name;
        const bool privateArea = r.privateArea;
        // The completion comes on the cloud's queue; it touches nothing of the screen.
        cloud.removeFile(name, folder, true, [name, privateArea](bool removed) {
            if (removed)
                return;
            ADX_LOG("Error removing file %s %s", name.c_str(),
                    privateArea ? "inPrivateSubFolder" : "inICloudDocumentsSubFolder");
            frame::AlertRequest request;
            request.title = localizedString("DELETE_RECORDING_FAILED_TITLE");
            request.message = name + ": " + localizedString("DELETE_CLOUD_COPY_FAILED_MESSAGE");
            request.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
            frame::AlertService::shared().show(std::move(request));
        });
    }
}

} // namespace screens
