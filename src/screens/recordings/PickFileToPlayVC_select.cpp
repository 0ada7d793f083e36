// The recordings list: choosing a row (with the cloud's upload state of a cloud copy), trash
// mode, and rebuilding the list.

#include "screens/recordings/PickFileToPlayVC.h"

#include "frame/AlertService.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "remote/AIXiCloudManager.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <mutex>

namespace screens {

using namespace recordings;
using platform::localizedString;

namespace {

// The digest of the last cloud recording list seen, shared by every instance of the screen.
std::string& lastRecordingListDigest() {
    // Being static, it outlives the screen: a screen opened later takes a list that an earlier one
    // has already seen as no change.
    static std::string digest;
    return digest;
}

std::optional<platform::Date> toDate(const QDateTime& t) {
    if (!t.isValid())
        return std::nullopt;
    // Milliseconds to seconds, with the fraction kept: 1500 gives 1.5.
    return platform::Date::fromSecondsSince1970(static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0);
}

} // namespace

// The row's looks are undone only if its cell exists, but the choice, the buttons and the header
// are reset in any case. selectedFile_ is left alone: callers that must drop it reset it
// themselves.
void PickFileToPlayVC::deselectAnyPreviouslySelectedRow() {
    if (selectedRow_ && tableView_) {
        if (RecordingCell* cell = tableView_->cellForRow(*selectedRow_)) {
            cell->setAccessoryType(platform::ui::TableViewCell::AccessoryType::None);
            // Only the spinner is taken out. An upload's progress bar can stand in the same place,
            // and it must stay until the upload ends.
            if (activityView_ && cell->trailingView() == activityView_.data()) {
                stopActivity();
                cell->removeTrailingView();
            }
            cell->nameField->setEditingBackground(false);
            cell->nameField->setEnabled(false);
            cell->setSelected(false, true);
        }
    }
    selectedRow_.reset();
    setActionsEnabled(false, false, false);
    if (headerLabel_)
        setHeaderText(QString::fromStdString(localizedString("RENAME_RECORDING_INFO")));
}

void PickFileToPlayVC::selectRow(int row) {
    // Will select. The clicked session is known by name: ending an edit below may rename a
    // session and rebuild the list, and the row clicked may then show another session.
    std::optional<std::string> clicked;
    if (row >= 0 && row < static_cast<int>(available_.size()))
        clicked = available_[static_cast<std::size_t>(row)];
    // Emptied first, so that whatever it holds after the edit has ended is the rename made by this
    // very click.
    lastRename_.reset();
    endNameEditing();
    // Moving the keys away ends an edit only if a name field held them; an edit still open after
    // that is ended directly.
    if (editingRow_)
        textFieldDidEndEditing(*editingRow_);
    if (clicked) {
        // With "a" renamed to "b" by this click, a click on "a" goes on to look for "b".
        if (lastRename_ && lastRename_->first == *clicked)
            clicked = lastRename_->second; // the clicked row was the one renamed
        const auto it = std::find(available_.begin(), available_.end(), *clicked);
        if (it == available_.end()) {
            ADX_LOG("The clicked session %s is no longer listed", clicked->c_str());
            deselectAnyPreviouslySelectedRow();
            return;
        }
        row = static_cast<int>(it - available_.begin());
    }
    // The keyboard stands on the row clicked or moved to, chosen or not (a cloud copy still
    // uploading is not), so that the next arrow goes on from there.
    if (tableView_ && row >= 0 && row < tableView_->rowCount())
        tableView_->setCurrentRow(row);
    deselectAnyPreviouslySelectedRow();
    // The old choice is already cleared, so a row without a session simply leaves nothing chosen.
    const auto info = getSessionRecordingFileInfo(row);
    if (!info || !info->baseFilenameSansExt)
        return;
    const std::string candidate = *info->baseFilenameSansExt;
    ADX_LOG("Candidate: %s", candidate.c_str());
    // The title is set before setMailEnabled(false), here and wherever else this file changes it,
    // so that the call finds the new one.
    mailDisabledTitle_ = QStringLiteral("◛");
    setMailEnabled(false);
    const RecordingLocation where = locationOf(*info);
    if (where == RecordingLocation::ICloudDocuments || where == RecordingLocation::ICloudPrivate) {
        if (!handleIcloudUploading(row, candidate, info->hasSnapshot, where == RecordingLocation::ICloudPrivate))
            return;
    }
    didSelectRow(row);
}

// Returns true when the row may be chosen: no cloud, everything uploaded, or an upload that
// failed, which is told in a message. False means an upload is still going on, and selectRow then
// stops short of choosing the row.
bool PickFileToPlayVC::handleIcloudUploading(int row, const std::string& candidate, bool snapshot, bool privacy) {
    if (!isCloudAvailable())
        return true;
    AIXiCloudManager& cloud = *services_.cloud;
    const auto folder = privacy ? AIXiCloudManager::SubFolder::inPrivate() : AIXiCloudManager::SubFolder::inDocuments();
    std::string recordingError, snapshotError;
    const bool recordingUp = cloud.getStatusOfFileUploadToCloud(candidate + ".m4a", folder, recordingError);
    // True from the start, so that a copy without a snapshot is not held back by one.
    bool snapshotUp = true;
    if (snapshot)
        snapshotUp = cloud.getStatusOfFileUploadToCloud(candidate + ".jpg", folder, snapshotError);

    std::optional<std::string> waitFor;
    // One file is waited for at a time, the recording first. If the snapshot is still uploading
    // when the recording is done, the next click on the row finds that out and waits for it.
    if (!recordingUp) {
        if (!recordingError.empty()) {
            showMessage(localizedString("FILE_PICKER_CLOUD_COPY_TITLE"), recordingError);
            return true;
        }
        waitFor = candidate + ".m4a";
    } else if (!snapshotUp) {
        if (!snapshotError.empty()) {
            showMessage(localizedString("FILE_PICKER_CLOUD_COPY_TITLE"), snapshotError);
            return true;
        }
        waitFor = candidate + ".jpg";
    }
    if (!waitFor)
        return true;

    // Still uploading: the row is not chosen; it shows the upload's progress until it ends.
    mailDisabledTitle_ = QStringLiteral("⇪");
    setMailEnabled(false);
    RecordingCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    // A rebuild of the list can delete the bar while the upload goes on; the pointer then turns
    // null, and both callbacks test it.
    QPointer<QProgressBar> progress;
    if (cell) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->resize(40, 10);
        cell->setTrailingView(bar);
        progress = bar;
    }
    ADX_LOG("Upload: %s Progress: %p Candidate: %s", waitFor->c_str(), static_cast<void*>(progress.data()),
            candidate.c_str());
    QPointer<PickFileToPlayVC> self(this);
    cloud.waitForFileUploadedToCloud(
        *waitFor, folder,
        [progress](float fraction) {
            // The bar runs from 0 to 1000, so a fraction of 0.25 shows as 250.
            if (progress)
                progress->setValue(static_cast<int>(fraction * 1000));
        },
        [self, progress](bool) {
            if (progress)
                progress->deleteLater();
            if (self) {
                self->mailDisabledTitle_ = QStringLiteral("◛");
                // Mail may have been enabled for another row meanwhile, and that must not be
                // undone; only a disabled button gets the usual title back. The uploaded row is
                // not chosen by this: it takes another click.
                if (!self->mailButton_->isEnabled())
                    self->setMailEnabled(false);
            }
        });
    return false;
}

// Marks the row and sets the buttons, the name field and the header for it. It does not undo an
// earlier choice, so selectRow clears that first.
void PickFileToPlayVC::didSelectRow(int row) {
    const auto info = getSessionRecordingFileInfo(row);
    RecordingCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    if (!info || !info->baseFilenameSansExt) {
        ADX_LOG("NOT selected: %d", row);
        selectedFile_.reset();
        selectedRow_.reset();
        if (cell)
            cell->setSelected(false, true);
        return;
    }
    const std::string name = *info->baseFilenameSansExt;
    if (cell) {
        cell->setSelected(true, true);
        cell->setAccessoryType(platform::ui::TableViewCell::AccessoryType::Checkmark);
    }
    selectedFile_ = name;
    selectedRow_ = row;
    const CopiesPresent copies = copiesOf(name, inventory_);

    // A reference, so that the dates read from the disk stay in the inventory; mailTextsFor falls
    // back on this creation date when the history has no start.
    session::AdxSessionRecordingFileInfo& entry = inventory_[name];
    const QFileInfo file(QString::fromStdString(entry.recordingFilePath()));
    // Not every file system records a birth time; the last change stands in for it.
    entry.creationDate = toDate(file.birthTime().isValid() ? file.birthTime() : file.lastModified());
    entry.modificationDate = toDate(file.lastModified());

    const RecordingLocation where = locationOf(entry);
    // Both stay false for a row that is not a cloud copy, and when no cloud is at hand.
    bool uploaded = false, mailAvailable = false;
    if (isCloudAvailable() && (where == RecordingLocation::ICloudDocuments || where == RecordingLocation::ICloudPrivate)) {
        const bool privacy = where == RecordingLocation::ICloudPrivate;
        uploaded = services_.cloud->hasFileBeenUploadedToCloud(
            name + ".m4a", privacy ? AIXiCloudManager::SubFolder::inPrivate() : AIXiCloudManager::SubFolder::inDocuments());
        // An ordinary copy can be mailed as far as this goes; whether the desktop has a mail
        // program is asked only when Mail is pressed.
        mailAvailable = privacy ? static_cast<bool>(services_.protectedComposer) : true;
    }
    const RowActions actions = limitedForOldLayout(actionsForRow(where, name, copies, uploaded, mailAvailable), entry);
    setActionsEnabled(actions.play, actions.exportAction, actions.mail);
    if (cell) {
        const bool editable = actions.rename && entry.bRenameable && !trashMode_;
        cell->nameField->setEnabled(editable);
        // configureCell lets clicks pass through each name to its row. Only the chosen row's field
        // takes the mouse, and only while its name may be changed.
        cell->nameField->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
    }
    // The header says why the name cannot be changed, when a copy or the old layout is the
    // reason.
    const char* header = "RENAME_RECORDING_INFO";
    // The old layout is tested first, so it is the reason given when copies block the rename as
    // well. In trash mode the usual line stays.
    if (!trashMode_ && entry.isOldLayout())
        header = "OLD_LAYOUT_RECORDING_INFO";
    else if (!trashMode_ && renameBlockedByCopies(where, name, copies, entry.bRenameable))
        header = "RENAME_BLOCKED_BY_COPIES";
    if (headerLabel_)
        setHeaderText(QString::fromStdString(localizedString(header)));
    ADX_LOG("Selected File: %s\tCreated: %.3f\tModified: %.3f", name.c_str(),
            entry.creationDate ? entry.creationDate->secondsSince1970 : 0.0,
            entry.modificationDate ? entry.modificationDate->secondsSince1970 : 0.0);
}

void PickFileToPlayVC::enterTrashMode() {
    // Cleared before the mode flips, in both directions: whether a chosen row's name can be edited
    // was decided under the old mode.
    deselectAnyPreviouslySelectedRow();
    selectedFile_.reset();
    trashMode_ = !trashMode_;
    // Red while it is on; the focus ring drawn over either look.
    trashButton_->setStyleSheet(trashMode_ ? barButtonStyle(QStringLiteral("color: red; background: rgba(255,0,0,0.25);")) +
                                                 QStringLiteral("QToolButton:!focus { border: 1px solid red; }")
                                           : barButtonStyle({}));
    if (tableView_)
        tableView_->setEditing(trashMode_);
}

void PickFileToPlayVC::refreshFileListAndTable() {
    // A name being edited is settled first, on the session it was begun on.
    if (editingRow_) {
        const int row = *editingRow_;
        // Set before the edit is ended, so that the rebuild asked for here is still owed when the
        // end handler runs; this call itself returns without rebuilding.
        refreshPending_ = true;
        textFieldDidEndEditing(row);
        return;
    }
    // The rows are made anew: keys held by a control of a row go to the list.
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    if (tableView_ && focus && focus != tableView_ && tableView_->isAncestorOf(focus))
        tableView_->setFocus(Qt::OtherFocusReason);
    // The spinner may stand in a row's cell, so it is stopped before reloadData makes the rows
    // anew.
    stopActivity();
    readInventory();
    // A row number belongs to the old order of the list and may now mean another session, so the
    // choice is dropped rather than carried over.
    selectedRow_.reset();
    selectedFile_.reset();
    setActionsEnabled(false, false, false);
    if (tableView_) {
        tableView_->reloadData();
        tableView_->setEditing(trashMode_);
        // The keyboard stays on the session just renamed, wherever its new name sorts it.
        if (lastRename_) {
            const auto it = std::find(available_.begin(), available_.end(), lastRename_->second);
            if (it != available_.end())
                tableView_->setCurrentRow(static_cast<int>(it - available_.begin()));
        }
        // Comes after the reload, because the tab order is strung through the new rows' own
        // controls.
        orderKeyboardFocus();
    }
}

// ---- The keyboard ------------------------------------------------------------------------------------

void PickFileToPlayVC::endNameEditing() {
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    if (!tableView_ || !focus || !dynamic_cast<NameField*>(focus) || !tableView_->isAncestorOf(focus))
        return;
    // When a line edit loses the keys, Qt emits editingFinished, which configureCell has tied to
    // textFieldDidEndEditing; moving the focus is what ends the edit.
    tableView_->setFocus(Qt::OtherFocusReason);
}

void PickFileToPlayVC::listKeyPressed(ListKey key) {
    if (!tableView_)
        return;
    const std::optional<int> current = tableView_->currentRow();
    // The keyboard's row and the chosen row can differ: a cloud copy still uploading holds the
    // keyboard without being chosen.
    const bool chosen = current && selectedRow_ && *selectedRow_ == *current;
    const bool deletable = current && tableView_->canEditRow && tableView_->canEditRow(*current);
    const ListKeyAction action = actionForListKey(key, current, chosen, tableView_->rowCount(),
                                                  tableView_->rowsPerPage(key != ListKey::PageUp), doneButton_->isEnabled(),
                                                  deletable);
    switch (action.kind) {
    case ListKeyAction::Kind::MoveTo:
        // A key move goes through selectRow like a click, so it too settles an open edit and
        // checks a cloud copy's upload.
        selectRow(action.row);
        break;
    case ListKeyAction::Kind::Play:
        doneAction(); // as Play does
        break;
    case ListKeyAction::Kind::AskToDelete:
        commitDeleteForRow(action.row); // the confirmation a row's Delete button asks
        break;
    case ListKeyAction::Kind::None:
        break;
    }
}

std::vector<QWidget*> PickFileToPlayVC::keyboardOrder() const {
    std::vector<QWidget*> order;
    if (!navBar_ || !tableView_)
        return order;
    order = {cancelButton_, mailButton_, exportButton_, trashButton_, doneButton_, tableView_};
    // Each row adds its name field, then its Delete button, so Tab goes through the rows from top
    // to bottom after the bar and the list.
    for (int row = 0; row < tableView_->rowCount(); ++row) {
        RecordingCell* cell = tableView_->cellForRow(row);
        order.push_back(cell->nameField);
        order.push_back(cell->deleteButton);
    }
    return order;
}

void PickFileToPlayVC::orderKeyboardFocus() {
    const std::vector<QWidget*> order = keyboardOrder();
    // Qt takes the order in pairs, each call linking a control to the one before it: three rows
    // make 12 controls and 11 calls. An empty order makes none.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void PickFileToPlayVC::iCloudURLsHaveBeenUpdated() {
    if (!services_.cloud)
        return;
    std::vector<std::string> paths;
    {
        // The lock is held only while the paths are copied; the digest and the rebuild work on the
        // copy. With no list, the paths stay empty.
        std::lock_guard lock(services_.cloud->iCloudURLsLock());
        if (auto urls = services_.cloud->iCloudURLs())
            paths = *urls;
    }
    const std::string digest = recordingListDigest(paths);
    if (digest == lastRecordingListDigest()) {
        ADX_LOG("Refreshed Files: No Change");
        return;
    }
    // Stored even when the rebuild is put off: the same list arriving again during the edit counts
    // as no change, and refreshPending_ still stands for the rebuild.
    lastRecordingListDigest() = digest;
    ADX_LOG("Refreshed Files: %zu", paths.size());
    // A rename being typed is not cut short: the list is rebuilt when its editing ends.
    if (editingRow_)
        refreshPending_ = true;
    else
        refreshFileListAndTable();
}

} // namespace screens
