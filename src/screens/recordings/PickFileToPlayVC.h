#pragma once
// The recordings list: every session the inventory (AdxFileSystemModel) knows, with its
// copies in Documents, in the cloud folder's Documents ("iCloud Drive") and in its private
// area ("protected"), and the packaged samples. The owner chooses a session to replay,
// renames a recording in place, deletes recordings with every companion file and copy (trash
// mode), exports copies (with a GPX track for a protected copy) and mails a cloud copy's links.
//
// Construction and use (the opener, main thread):
//     auto* list = new screens::PickFileToPlayVC();          // the program's shared services
//     list->setDelegate(opener);                             // a ModalViewControllerDelegate
//     opener->presentViewController(list, true);             // form sheet of fpp_viewFrame
// The screen never dismisses itself. Play reports actionsCompletedFor(list, info) with the
// chosen session as a session::AdxSessionRecordingFileInfo in the std::any; Cancel reports an
// empty std::any. The opener dismisses the screen (and opens the replay). Tests and hosts pass
// Services to choose the inventory, folders, cloud manager, mail composer and file calls.
//
// Without a cloud folder (no manager, or its cloud is off) there are no cloud rows, no cloud
// export choices and no mail. Mailing a protected copy needs the relay composer: until
// Services::protectedComposer is given, a protected copy cannot be mailed (its Mail stays
// disabled).
//
// Thread: main. Observes "kiCloudNotificationURLsUpdated" (the cloud's file list changed) and
// the on-screen keyboard's will-change-frame / will-hide notifications. Reads and writes no
// settings.

#include "interface/ModalViewControllerDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/recordings/RecordingFileOperations.h"
#include "screens/recordings/RecordingsListRules.h"

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AIXiCloudManager;
class QLabel;
class QProgressBar;
class QToolButton;

namespace frame {
class AppDelegateHub;
}
namespace platform::ui {
class NavigationBar;
}
namespace session {
class AdxFileSystemModel;
}

namespace screens {

namespace recordings {
class MailComposer;
class RecordingCell;
class RecordingsTableView;
} // namespace recordings

// The relay composer of a protected copy's mail: given the subject and the HTML body, it
// returns the composer screen to present (which reports to `delegate` when it closes), or
// nullptr. This is the one place where that composer plugs in.
using PickFileToPlayProtectedComposerFactory = std::function<platform::ui::ViewController*(
    const std::string& subject, const std::string& bodySuffix, interface::ModalViewControllerDelegate* delegate)>;

// What the screen works with; every member has the program's default.
struct PickFileToPlayServices {
    session::AdxFileSystemModel* fsModel = nullptr; // nullptr: the shared inventory
    frame::AppDelegateHub* folders = nullptr;       // nullptr: the registered hub
    AIXiCloudManager* cloud = nullptr;              // nullptr with useSharedCloud: the shared manager
    bool useSharedCloud = true;
    std::shared_ptr<recordings::MailComposer> mailComposer;  // nullptr: xdg-email
    std::shared_ptr<recordings::FileSystemCalls> fileCalls;  // nullptr: the real file system
    std::function<void(const std::string& url)> openURL;     // nullptr: the desktop's browser
    PickFileToPlayProtectedComposerFactory protectedComposer; // empty: not available yet
    std::optional<std::string> helpPage;                      // nullopt: the build's page
};

class PickFileToPlayVC : public platform::ui::ViewController, public interface::ModalViewControllerDelegate {
public:
    using ProtectedComposerFactory = PickFileToPlayProtectedComposerFactory;

    using Services = PickFileToPlayServices;

    // The maker's page about protected mails and copies (the Help choice, the mail body's
    // "more" link): the services' page, else the build's; "" offers neither.
    std::string protectedEmailHelpPage() const;
    static constexpr double kWorkDelay = 0.2; // from the spinner's start to the work

    explicit PickFileToPlayVC(Services services = {}, QWidget* parent = nullptr);
    ~PickFileToPlayVC() override;

    void setDelegate(interface::ModalViewControllerDelegate* delegate) { delegate_ = delegate; }

    // ---- ViewController ----
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;
    // Places every view for the screen's current size (called on every resize).
    void layoutFromMetrics();

    // ---- The owner's actions (what the buttons and rows call) ----
    void doneAction();
    void cancelAction();
    void enterTrashMode();
    void exportAction();
    void exportImplementationForButtonAtIndex(int locationIndex);
    void mailAction();
    // A click on a row: the will-select and did-select steps.
    void selectRow(int row);
    // A key pressed on the list (Up, Down, Return, Delete ...): what RecordingsListRules says.
    void listKeyPressed(recordings::ListKey key);
    // The controls Tab walks, in its order: Cancel, Mail, Export, the bin and Play as the bar
    // shows them from left to right, the list, then the controls inside the list (the chosen
    // row's name field, the delete buttons of trash mode). Disabled or hidden ones are in the
    // order and skipped while they are so.
    std::vector<QWidget*> keyboardOrder() const;
    void deselectAnyPreviouslySelectedRow();
    // Trash mode's delete button of a row: asks the owner to confirm, naming what goes.
    void commitDeleteForRow(int row);
    // The confirmed deletion of the entry `name` with its companions and copies.
    void deleteRecording(const std::string& name);
    void refreshFileListAndTable();
    bool isTrashMode() const { return trashMode_; }
    void iCloudURLsHaveBeenUpdated();
    // The name field of `row` began or ended editing.
    void tableTextFieldBeginEditing(int row);
    void textFieldDidEndEditing(int row);

    // ---- ModalViewControllerDelegate: the protected composer has closed ----
    void actionsCompletedFor(QObject* sender, const std::any& informationObject) override;

    // ---- State, for the opener and the tests ----
    const std::vector<std::string>& availableRecordings() const { return available_; }
    const recordings::Inventory& recordingFilenamesAndPaths() const { return inventory_; }
    const std::optional<std::string>& selectedFile() const { return selectedFile_; }
    std::optional<int> selectedRow() const { return selectedRow_; }
    bool isFormClosing() const { return bFormIsClosing_; }
    const std::set<std::string>& deletedRecordings() const { return deletedRecordings_; }
    recordings::LocationFolders locationFolders() const;
    bool isCloudAvailable() const;
    // The entry of a row, or nullopt (out of range, or the row shows another name).
    std::optional<session::AdxSessionRecordingFileInfo> getSessionRecordingFileInfo(int row) const;

    // Named views.
    platform::ui::NavigationBar* navigationBar() const { return navBar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QToolButton* cancelButton() const { return cancelButton_; }
    QToolButton* doneButton() const { return doneButton_; }
    QToolButton* trashButton() const { return trashButton_; }
    QToolButton* exportButton() const { return exportButton_; }
    QToolButton* mailButton() const { return mailButton_; }
    recordings::RecordingsTableView* tableView() const { return tableView_; }
    QLabel* headerLabel() const { return headerLabel_; }
    // The words, above the list, for each folder the last scan could not look at (hidden when
    // there is none): nothing of the sessions it would tell about is removed.
    QLabel* folderNoticeLabel() const { return folderNotice_; }
    QWidget* legendView() const { return legend_; }
    ActivitySpinner* activityView() const { return activityView_.data(); }
    // The mail button's title while it is disabled: "◛", or "⇪" during an upload wait.
    const QString& mailDisabledTitle() const { return mailDisabledTitle_; }

    // The texts of a copy's mail (also what the tests check).
    struct MailTexts {
        recordings::CopyKind kind = recordings::CopyKind::Neither;
        std::string subject;
        std::string body;
        std::string recordingLink, snapshotLink, trackLink;
        double lengthSeconds = 0;
    };
    std::optional<MailTexts> mailTextsFor(const std::string& name) const;

private:
    // Loading and layout (PickFileToPlayVC.cpp).
    static QString barButtonStyle(const QString& rules);
    void createNavigationBar();
    void createTable();
    QWidget* createLegend();
    // The key under the rows and the line over them, laid out at the rows' width (`width`: the
    // table's less its scroll bar, when it shows one); the line wraps when narrow.
    void layoutLegend(int width);
    void fitHeader(int width);
    // The line over the rows says `text`; the rows move to make room for it.
    void setHeaderText(const QString& text);
    void configureCell(recordings::RecordingCell& cell, int row);
    void layoutCell(recordings::RecordingCell& cell);
    void setActionsEnabled(bool play, bool exportEnabled, bool mail);
    void setMailEnabled(bool enabled);
    // The keys held by a button about to be disabled go to the list first.
    void handKeysOnBeforeDisabling(QWidget* button);
    recordings::RecordingLocation locationOf(const session::AdxSessionRecordingFileInfo& info) const;
    void readInventory();
    // Shows (or hides) the words for the folders the last scan could not look at.
    void showFoldersNotLookedAt();
    void showMessage(const std::string& title, const std::string& message);
    void startActivityInRow(int row);
    void stopActivity();

    // Puts the controls into the keyboard order (after the rows were made anew).
    void orderKeyboardFocus();
    // Ends a name being edited by giving the keys to the list (a rename ends when its field
    // loses the focus); any other focus stays where it is.
    void endNameEditing();

    // Selection and the cloud's upload state (PickFileToPlayVC_select.cpp).
    bool handleIcloudUploading(int row, const std::string& candidate, bool snapshot, bool privacy);
    void didSelectRow(int row);

    // Rename and delete (PickFileToPlayVC_edit.cpp).
    // Takes the file-system lock the inventory scan holds, and points the file plans' records
    // at the summaries folder; the lock is held for the whole plan.
    std::unique_lock<std::recursive_mutex> lockFileSystemForPlan();
    void removeCloudFiles(const std::vector<recordings::CloudRemoval>& removals);

    // Export (PickFileToPlayVC_export.cpp).
    void exportImplementationPart2(recordings::ExportPlace place, const std::string& name);
    // The recording and its picture copied to Documents as one plan (see RecordingFileOperations).
    recordings::OperationResult exportToDocuments(const session::AdxSessionRecordingFileInfo& info);
    recordings::OperationResult copyFile(const session::AdxSessionRecordingFileInfo& info,
                                         const recordings::ExportFile& file, recordings::ExportPlace place);
    recordings::OperationResult exportGpxFile(const session::AdxSessionRecordingFileInfo& info,
                                              const recordings::ExportFile& file);

    // Mail (PickFileToPlayVC_mail.cpp).
    void mailActionImplementation(const std::string& name);
    void mailFinished(bool handedOver, const std::string& error);

    Services services_;
    session::AdxFileSystemModel* fsModel_;
    recordings::RecordingFileOperations files_;
    std::shared_ptr<recordings::MailComposer> mailComposer_;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;

    std::vector<std::string> available_;
    recordings::Inventory inventory_;
    std::set<std::string> deletedRecordings_;
    std::optional<std::string> selectedFile_;
    std::optional<int> selectedRow_;
    std::optional<int> editingRow_;
    std::optional<std::string> editingOriginalName_;
    std::optional<std::pair<std::string, std::string>> lastRename_; // old name, new name
    bool bFormIsClosing_ = false;
    bool formLayoutinitialised_ = false;
    bool trashMode_ = false;
    bool refreshPending_ = false; // the cloud's list changed while a name was being edited
    QString mailDisabledTitle_;

    platform::ui::NavigationBar* navBar_ = nullptr;
    QLabel* titleLabel_ = nullptr; // in the gap between the bar's left and right buttons
    QToolButton* cancelButton_ = nullptr;
    QToolButton* doneButton_ = nullptr;
    QToolButton* trashButton_ = nullptr;
    QToolButton* exportButton_ = nullptr;
    QToolButton* mailButton_ = nullptr;
    recordings::RecordingsTableView* tableView_ = nullptr;
    QLabel* headerLabel_ = nullptr;
    QLabel* folderNotice_ = nullptr;
    QWidget* legend_ = nullptr;
    std::vector<QLabel*> legendLabels_;
    QLabel* legendComment_ = nullptr;
    QPointer<ActivitySpinner> activityView_;

    platform::ObserverToken urlsObserver_;
    platform::ObserverToken keyboardShowObserver_;
    platform::ObserverToken keyboardHideObserver_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0); // delayed steps hold it weakly
};

} // namespace screens
