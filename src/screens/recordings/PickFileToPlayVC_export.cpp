// The recordings list: exporting a copy of the chosen recording to Documents, to the cloud
// folder's Documents or to its private area (with the GPX track of the session's fixes).
// A failed copy is told to the owner; a copy whose recording cannot reach the cloud is taken
// back whole (its track too), so no half copy is left behind.

#include "screens/recordings/PickFileToPlayVC.h"

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/DesktopHandOff.h"
#include "remote/AIXiCloudManager.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxLocationMonitoringManager.h"

#include <QToolButton>

namespace screens {

using namespace recordings;
using platform::localizedString;

// Only asks where the copy should go: the answer arrives later in request.clicked, which passes
// the chosen place to exportImplementationForButtonAtIndex. Nothing is copied here, and a
// selection that the inventory no longer holds ends the action without a question.
void PickFileToPlayVC::exportAction() {
    ADX_LOG("Selected File: '%s'", selectedFile_ ? selectedFile_->c_str() : "");
    // Must come before setEnabled(false): a disabled widget cannot keep the keyboard focus, so Qt
    // would otherwise move it by its own rules.
    handKeysOnBeforeDisabling(exportButton_);
    exportButton_->setEnabled(false);
    if (!selectedFile_ || !inventory_.count(*selectedFile_))
        return;
    // The reference into inventory_ is used only while the question is being built. The click
    // handler does not capture it, because a rebuilt list could leave it dangling before the owner
    // answers.
    const session::AdxSessionRecordingFileInfo& info = inventory_.at(*selectedFile_);
    const ExportOffers offers = exportOffers(info, copiesOf(*selectedFile_, inventory_), locationFolders());

    frame::AlertRequest request;
    request.title = localizedString("FILE_PICKER_COPY_RECORDING_TITLE", "Tessivon");
    request.message = localizedString("FILE_PICKER_COPY_RECORDING_MESSAGE_ALL");
    request.cancelButtonTitle = localizedString("CANCEL_BUTTON_TITLE");
    std::vector<ExportPlace> places{ExportPlace::Help}; // index 0 is Cancel
    // Adds a button title and its place together, so that the alert's button index can be used
    // directly as an index into places. When Documents is not offered but the other two copies
    // are, places holds Help, ICloudDrive, ProtectedArea, and a click with index 2 gives
    // ProtectedArea.
    const auto offer = [&](bool offered, const char* key, ExportPlace place) {
        if (!offered)
            return;
        request.otherButtonTitles.push_back(localizedString(key));
        places.push_back(place);
    };
    offer(offers.documents, "FILE_PICKER_COPY_TO_DOCUMENTS_BUTTON_TITLE", ExportPlace::Documents);
    offer(offers.iCloudDrive, "FILE_PICKER_COPY_TO_ICLOUD_BUTTON_TITLE", ExportPlace::ICloudDrive);
    offer(offers.protectedArea, "FILE_PICKER_COPY_TO_PROTECTED_BUTTON_TITLE", ExportPlace::ProtectedArea);
    offer(!protectedEmailHelpPage().empty(), "FILE_PICKER_COPY_HELP", ExportPlace::Help);

    // The alert can outlive the screen. life_ goes with the screen, so an expired token means that
    // this must not be touched.
    std::weak_ptr<int> alive = life_;
    request.clicked = [this, alive, places](int index) {
        if (alive.expired())
            return;
        // Index 0 holds a placeholder that is never read as a choice; an index past the end is
        // treated like Cancel too.
        if (index <= 0 || index >= static_cast<int>(places.size())) {
            // Cancel: the row is let go; the choice stays as it was, and Export waits for the
            // next selection.
            if (selectedRow_ && tableView_)
                if (RecordingCell* cell = tableView_->cellForRow(*selectedRow_)) {
                    cell->setAccessoryType(platform::ui::TableViewCell::AccessoryType::None);
                    cell->setSelected(false, true);
                }
            return;
        }
        const ExportPlace place = places[static_cast<std::size_t>(index)];
        if (place == ExportPlace::Documents)
            ADX_LOG("Copy to Documents");
        else if (place == ExportPlace::ICloudDrive)
            ADX_LOG("Copy to iCloud Drive");
        else if (place == ExportPlace::ProtectedArea)
            ADX_LOG("Copy to Protected Area");
        // Passes the place's own enum value, not the button index, which shifts with the choices
        // offered.
        exportImplementationForButtonAtIndex(static_cast<int>(place));
    };
    frame::AlertService::shared().show(std::move(request));
}

// Takes the numeric value of an ExportPlace. Help is handled first and needs no selection; a copy
// needs both a chosen row and a chosen file, and starts only after a delay.
void PickFileToPlayVC::exportImplementationForButtonAtIndex(int locationIndex) {
    if (locationIndex == static_cast<int>(ExportPlace::Help)) {
        const std::string page = protectedEmailHelpPage();
        if (page.empty())
            return;
        // A supplied openURL replaces the desktop's browser altogether, so the message about a
        // missing browser belongs to the desktop path alone.
        if (services_.openURL)
            services_.openURL(page);
        else if (!platform::ui::DesktopHandOff::openURL(page))
            showMessage(localizedString("FILE_PICKER_COPY_HELP"), localizedString("NO_BROWSER_MESSAGE"));
        return;
    }
    // The accepted range is tied to the numbering of ExportPlace, as the value is cast back to the
    // enum below. Renumbering the enum means changing these bounds.
    if (locationIndex < 1 || locationIndex > 3 || !selectedRow_ || !selectedFile_)
        return;
    startActivityInRow(*selectedRow_);
    std::weak_ptr<int> alive = life_;
    const auto place = static_cast<ExportPlace>(locationIndex);
    // The session is held by name: the list may be rebuilt (the cloud's files changed) before
    // the copying starts.
    const std::string name = *selectedFile_;
    // The copying runs in one go once it starts, so the 0.2 s wait lets the event loop draw the
    // row's spinner first.
    platform::dispatch::afterMain(kWorkDelay, [this, alive, place, name] {
        if (!alive.expired())
            exportImplementationPart2(place, name);
    });
}

// Does the copying once the spinner shows. Documents gets one all-or-nothing plan, whereas the
// cloud places are served file by file, with failures collected and told together at the end. Each
// way out re-reads the list.
void PickFileToPlayVC::exportImplementationPart2(ExportPlace place, const std::string& name) {
    if (!inventory_.count(name)) {
        ADX_LOG("Export abandoned: %s is no longer listed", name.c_str());
        refreshFileListAndTable();
        return;
    }
    // Taken by value, so that the entry stays valid to the end even if inventory_ is rebuilt
    // meanwhile.
    const session::AdxSessionRecordingFileInfo info = inventory_.at(name);
    std::vector<session::LocationFix> fixes;
    // Fixes are read only for a protected copy. If none are found, exportPlan below is told that
    // there is no track to include.
    if (place == ExportPlace::ProtectedArea && info.summaryPath && info.baseFilenameSansExt)
        fixes = RecordingFileOperations::locationFixes(*info.summaryPath + "/" + *info.baseFilenameSansExt + ".sob");
    // Must match the key copyFile builds for setUbiquitousFileAdded, or taking a failed copy back
    // would leave its mark in fsModel_.
    const std::string copyBase = *info.baseFilenameSansExt + std::string(suffixFor(place));
    if (place == ExportPlace::Documents) {
        const OperationResult result = exportToDocuments(info);
        if (!result.ok)
            showMessage(localizedString("FILE_PICKER_COPY_FAILED_TITLE"), result.error);
        refreshFileListAndTable();
        return;
    }

    std::vector<std::string> failures;
    std::vector<std::string> handedOver; // files of this copy already in the cloud
    // Only a failed .m4a ends the loop; any other failure is noted and the remaining files are
    // still tried. If the second of three files is the .m4a and it fails, the first is removed
    // from the cloud and the third is never attempted.
    for (const ExportFile& file : exportPlan(info, place, !fixes.empty())) {
        OperationResult result;
        if (file.extension == ".gpx") {
            if (!info.summaryPath)
                continue;
            const std::string path = *info.summaryPath + "/" + file.destinationName;
            // The track has no source file to copy: it is written from the fixes into the
            // summaries folder under its final name, and exportGpxFile then hands that file to the
            // cloud.
            if (!session::AdxLocationMonitoringManager::sharedInstance().createGPXTrackFile(*info.baseFilenameSansExt,
                                                                                            path, fixes))
                result = {false, "the track could not be written"};
            else
                result = exportGpxFile(info, file);
        } else {
            result = copyFile(info, file, place);
        }
        if (result.ok) {
            handedOver.push_back(file.destinationName);
            continue;
        }
        failures.push_back(file.destinationName + ": " + result.error);
        if (file.extension == ".m4a") {
            // No recording, no copy: what went ahead of it is taken back.
            if (place != ExportPlace::Documents && services_.cloud) {
                // Has to be the same choice of folder as in copyFile, since the removal looks for
                // the names there.
                const auto folder = place == ExportPlace::ProtectedArea ? AIXiCloudManager::SubFolder::inPrivate()
                                                                         : AIXiCloudManager::SubFolder::inDocuments();
                for (const std::string& name : handedOver)
                    services_.cloud->removeFile(name, folder, true, {});
                fsModel_->removeUbiquitousFileAdded(copyBase);
            }
            break;
        }
    }
    if (!failures.empty()) {
        std::string message;
        for (const std::string& f : failures)
            message += (message.empty() ? "" : "\n") + f;
        showMessage("Copy to iCloud Drive", "Copy to iCloud Drive failed with error: " + message);
    }
    refreshFileListAndTable();
}

OperationResult PickFileToPlayVC::exportToDocuments(const session::AdxSessionRecordingFileInfo& info) {
    if (!info.recordingPath || !info.baseFilenameSansExt)
        return {false, "the recording has no folder"};
    const std::string documents = locationFolders().documents;
    std::vector<FileMove> copies;
    // The false leaves the track out: a copy in Documents is planned without one.
    for (const ExportFile& file : exportPlan(info, ExportPlace::Documents, false))
        copies.push_back({*info.recordingPath + "/" + *info.baseFilenameSansExt + file.extension,
                          documents + "/" + file.destinationName});
    // One plan under the file-system lock: a kill leaves either the whole copy or none.
    const auto fileSystemLock = lockFileSystemForPlan();
    // Must follow lockFileSystemForPlan, which also sets the folder where files_ keeps its plan
    // records. The lock is held until the method returns.
    const OperationResult r = files_.copyAll(copies);
    if (!r.ok)
        ADX_LOG("Copy of %s to %s failed with %s", info.baseFilenameSansExt->c_str(), documents.c_str(),
                r.error.c_str());
    return r;
}

// Hands one file to the cloud by way of a renamed temporary copy, so the original is never the
// file given away. The result carries the reason for a failure, which the caller shows.
OperationResult PickFileToPlayVC::copyFile(const session::AdxSessionRecordingFileInfo& info, const ExportFile& file,
                                           ExportPlace place) {
    if (!info.recordingPath || !info.baseFilenameSansExt)
        return {false, "the recording has no folder"};
    const std::string source = *info.recordingPath + "/" + *info.baseFilenameSansExt + file.extension;
    // Tested before the temporary copy is made, so this exit has nothing to clear up.
    if (!isCloudAvailable())
        return {false, "there is no cloud folder"};
    // A temporary copy beside the original, which the cloud then takes in.
    const std::string temporary = *info.recordingPath + "/" + file.destinationName;
    OperationResult r = files_.copyFile(source, temporary);
    if (!r.ok) {
        ADX_LOG("Copy of %s to %s in %s failed with %s", source.c_str(), file.destinationName.c_str(),
                info.recordingPath->c_str(), r.error.c_str());
        return r;
    }
    const std::string copyBase = *info.baseFilenameSansExt + std::string(suffixFor(place));
    // The mark belongs to the copy's base name, not to a single file, so the files of one copy
    // share it and a later file renews its time. It is set before the handover; the caller removes
    // it if the recording fails.
    fsModel_->setUbiquitousFileAdded(copyBase, platform::Date::now());
    std::error_code ec;
    const auto folder = place == ExportPlace::ProtectedArea ? AIXiCloudManager::SubFolder::inPrivate()
                                                             : AIXiCloudManager::SubFolder::inDocuments();
    if (!services_.cloud->setUbiquitousForFile(file.destinationName, folder, temporary, ec)) {
        // After a refusal the temporary file still belongs to this method and would otherwise stay
        // in the recordings folder beside the original.
        files_.removeFile(temporary);
        // The cloud can refuse without setting an error code, hence the fallback word.
        const std::string why = ec ? ec.message() : std::string("refused");
        ADX_LOG("Copy to iCloud Drive failed with error: %s", why.c_str());
        return {false, why};
    }
    return {};
}

// Expects the track to be written already and info.summaryPath to be set, as the caller ensures.
// The generated file itself is handed over, without a temporary copy.
OperationResult PickFileToPlayVC::exportGpxFile(const session::AdxSessionRecordingFileInfo& info,
                                                const ExportFile& file) {
    const std::string path = *info.summaryPath + "/" + file.destinationName;
    if (!isCloudAvailable()) {
        // Unlike in copyFile, the file exists before this test, so this exit has to delete it as
        // well.
        files_.removeFile(path);
        return {false, "there is no cloud folder"};
    }
    fsModel_->setUbiquitousFileAdded(*info.baseFilenameSansExt + std::string(kProtectedCopySuffix),
                                     platform::Date::now());
    std::error_code ec;
    if (!services_.cloud->setUbiquitousForFile(file.destinationName, AIXiCloudManager::SubFolder::inPrivate(), path,
                                               ec)) {
        files_.removeFile(path);
        const std::string why = ec ? ec.message() : std::string("refused");
        ADX_LOG("Copy to iCloud Drive failed with error: %s", why.c_str());
        return {false, why};
    }
    return {};
}

} // namespace screens
