/*
 * Shows the session recordings as a list from which the owner picks one to play, with bar buttons
 * for export, mail and deletion. Reading the inventory fills two collections that belong together:
 * the names in row order, and a map from each name to its file info. Loading the view reads them
 * before the bar, the table and the notice are built; the observers are registered after that.
 * Playing and cancelling both close through the delegate, one with the chosen file's info and the
 * other with an empty value.
 */
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/PickFileToPlayVC_text.h"

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "remote/AIXiCloudManager.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/recordings/DesktopMailComposer.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionRebuild.h"
#include "session/RecordedWhileAway.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <cctype>
#include <cmath>
#include <string_view>

namespace screens {

using namespace recordings;
using pickfile::setTextColour;
using pickfile::text;
using platform::localizedString;

namespace {

QToolButton* barButton(QWidget* parent, const QString& title) {
    auto* b = new QToolButton(parent);
    b->setText(title);
    b->setAutoRaise(true);
    // Reached by Tab and pressed by Space; a click leaves the keys where they were (a name
    // being edited, the list).
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

// A bar button's look: its own rules, a border kept transparent (so that the focus ring does
// not move the title) and the ring of the focus colour while it has the keyboard focus.
QString PickFileToPlayVC::barButtonStyle(const QString& rules) {
    // The colour goes into the returned text as a fixed #rrggbb name, so a later palette change
    // shows only when a button's style is set again.
    const QString ring = QApplication::palette().color(QPalette::Active, QPalette::Highlight).name();
    return QStringLiteral("QToolButton { %1 border: 2px solid transparent; border-radius: 6px; }"
                          "QToolButton:focus { border: 2px solid %2; }")
        .arg(rules, ring);
}

// The later initialisers read services_, not the moved-from parameter, so services_ must stay
// declared ahead of them in the class. A file model or mail composer that was not passed in is
// replaced by the usual one. The cloud is replaced only when useSharedCloud is set; otherwise it
// stays null and the screen works as if there were no cloud.
PickFileToPlayVC::PickFileToPlayVC(Services services, QWidget* parent)
    : ViewController(parent), services_(std::move(services)),
      fsModel_(services_.fsModel ? services_.fsModel : &session::AdxFileSystemModel::sharedInstance()),
      files_(services_.fileCalls),
      mailComposer_(services_.mailComposer ? services_.mailComposer : std::make_shared<DesktopMailComposer>()),
      mailDisabledTitle_(QStringLiteral("◛")) {
    if (!services_.cloud && services_.useSharedCloud)
        services_.cloud = &AIXiCloudManager::getSharedSingleton();
    modalPresentationStyle = interface::Metrics::sharedInstance().modalPresentationStyle;
}

PickFileToPlayVC::~PickFileToPlayVC() = default;

unsigned PickFileToPlayVC::supportedInterfaceOrientations() const {
    return platform::ui::kMaskLandscape;
}

// Both cloud folders must be known as well as the cloud being on, since locationFolders copies the
// two together whenever this holds.
bool PickFileToPlayVC::isCloudAvailable() const {
    return services_.cloud && services_.cloud->iCloudIsOn() && services_.cloud->iCloudDirDocuments() &&
           services_.cloud->iCloudDirAppPrivate();
}

LocationFolders PickFileToPlayVC::locationFolders() const {
    LocationFolders f;
    // A folder source passed in goes before the shared hub. With neither, the local folders keep
    // their default values.
    const frame::AppDelegateHub* hub = services_.folders ? services_.folders : frame::AppDelegateHub::shared();
    if (hub) {
        f.documents = hub->appDirDocuments();
        f.samples = hub->appDirSamples();
        f.sessionRecordings = hub->appDirSessionRecordings();
        f.hiddenSessionRecordings = hub->appDirHiddenSessionRecordings();
        f.recordedWhileAway = session::RecordedWhileAway::folderPath(*hub);
    }
    if (isCloudAvailable()) {
        f.iCloudDocuments = services_.cloud->iCloudDirDocuments();
        f.iCloudPrivate = services_.cloud->iCloudDirAppPrivate();
    }
    return f;
}

RecordingLocation PickFileToPlayVC::locationOf(const session::AdxSessionRecordingFileInfo& info) const {
    return classifyLocation(info.recordingPath, locationFolders());
}

// Reloads the names and the file infos after a new scan and then trims both. A name dropped from
// one has to leave the other too: rows are counted from available_ but answered from inventory_.
void PickFileToPlayVC::readInventory() {
    fsModel_->analyzeStorageForRecordings();
    available_ = fsModel_->availableRecordings();
    inventory_ = fsModel_->recordingFilenamesAndPaths();
    // Without a cloud folder the cloud copies are not the owner's to act on here.
    if (!isCloudAvailable()) {
        // Gathered once for the whole pass instead of once for each name, as locationOf would do.
        const LocationFolders folders = locationFolders();
        std::erase_if(available_, [&](const std::string& name) {
            auto it = inventory_.find(name);
            const RecordingLocation where =
                it == inventory_.end() ? RecordingLocation::Other : classifyLocation(it->second.recordingPath, folders);
            // The suffix alone is not enough: a file that carries it but lies in one of the known
            // folders stays in the list. A name without an inventory entry counts as Other, so
            // there the suffix decides.
            const bool cloudCopy = (endsWith(name, kICloudCopySuffix) || endsWith(name, kProtectedCopySuffix)) &&
                                   where == RecordingLocation::Other;
            // Erasing here does not disturb the pass, which walks available_ and not the map.
            if (cloudCopy)
                inventory_.erase(name);
            return cloudCopy;
        });
    }
    // Applied after every reload, because the reload has just replaced both collections.
    hideDeletedNames(available_, inventory_, deletedRecordings_);
    showFoldersNotLookedAt();
}

// Gathers everything the owner should be told about the storage into one text, a line for each
// matter, and shows it in the notice above the list, or hides the notice when there is nothing to
// say. It returns at once while the notice has not been built, which is the case for the first
// readInventory in loadView.
void PickFileToPlayVC::showFoldersNotLookedAt() {
    if (!folderNotice_)
        return;
    std::string words;
    for (const auto& folder : fsModel_->foldersNotLookedAt()) {
        std::string sentence = session::AdxFileSystemModel::notLookedAtText(folder);
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a first byte of a UTF-8 letter can be where char is signed.
        if (!sentence.empty())
            sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        words += (words.empty() ? "" : "\n") + sentence;
    }
    // Sessions listed from the folder they were recorded in while the recordings folder was
    // away, and where they go.
    if (const std::string away = fsModel_->recordedWhileAwayText(); !away.empty())
        words += (words.empty() ? "" : "\n") + away;
    // What the inventory set aside rather than removed: how many files, and where. The sessions
    // not whole are said in a short line for each kind (a start after a power cut may find many):
    // each one's row says what it kept.
    session::AdxFileSystemModel::StartFindings findings = fsModel_->startFindings();
    SessionsNotWhole notWhole;
    for (const auto& unfinished : findings.unfinished)
        notWhole.cutOff.push_back(unfinished.session);
    for (const auto& cut : findings.cut)
        notWhole.missingSound.push_back(cut.first);
    for (const auto& damaged : findings.damagedSessions)
        notWhole.damaged.push_back(damaged.session);
    // findings is a local copy, so clearing these lists leaves the model alone. It keeps
    // findingsText from telling of the same sessions that notWhole already holds for the short
    // lines.
    findings.unfinished.clear();
    findings.cut.clear();
    findings.damagedSessions.clear();
    const std::string setAside = session::AdxFileSystemModel::findingsText(findings);
    if (!setAside.empty())
        words += (words.empty() ? "" : "\n") + setAside;
    for (const std::string& line : notWholeSessionsLines(notWhole))
        words += (words.empty() ? "" : "\n") + line;
    // The rebuild of a session a cut left, while it lasts and how it ended.
    if (const std::string rebuilt = session::SessionRebuild::shared().statusText(); !rebuilt.empty())
        words += (words.empty() ? "" : "\n") + rebuilt;
    const bool shown = !words.empty();
    // Compared before the new text is set. The label's text holds the zero-width spaces added
    // below, so they are taken out first; otherwise words with a '/' would look changed each time
    // and force a new layout. isVisibleTo is asked instead of isVisible, which is false for a
    // label in a screen not yet on show.
    const bool changed =
        folderNotice_->isVisibleTo(this) != shown || folderNotice_->text().remove(QChar(0x200B)).toStdString() != words;
    // A path has no space to break at: it may break after each '/' (a zero-width space).
    QString shownWords = QString::fromStdString(words);
    shownWords.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    folderNotice_->setText(shownWords);
    folderNotice_->setVisible(shown);
    if (shown)
        ADX_LOG("Said on the list: %s", words.c_str());
    if (changed)
        layoutFromMetrics();
}

// ---- Loading ---------------------------------------------------------------------------------------

void PickFileToPlayVC::loadView() {
    // Comes before the table is built, because createTable ends with a reload that counts its rows
    // from available_.
    readInventory();
    std::string list;
    for (const std::string& n : available_)
        list += "\n    " + n;
    ADX_LOG("Available Files:\n(%s\n)", list.c_str());
    // While this is set, canEditRow refuses every row; doneAction and cancelAction set it.
    bFormIsClosing_ = false;
    formLayoutinitialised_ = false;

    const interface::Metrics& m = interface::Metrics::sharedInstance();
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, interface::toQColor(m.form_backgroundColor));
    setPalette(p);
    createNavigationBar();
    createTable();
    // Between the bar and the list, in the colour of a warning; a folder's path has no space to
    // break at, so the words wrap anywhere.
    folderNotice_ = new QLabel(this);
    folderNotice_->setObjectName(QStringLiteral("folderNotice"));
    folderNotice_->setWordWrap(true);
    folderNotice_->setFont(platform::ui::Fonts::font(m.fpp_infoFont));
    folderNotice_->setContentsMargins(8, 4, 8, 4);
    folderNotice_->setAutoFillBackground(true);
    QPalette notice = folderNotice_->palette();
    notice.setColor(QPalette::Window, QColor(255, 236, 200));
    notice.setColor(QPalette::WindowText, QColor(140, 40, 0));
    folderNotice_->setPalette(notice);
    folderNotice_->hide();
    // Said again here because the call inside readInventory came before the label existed.
    showFoldersNotLookedAt();
}

void PickFileToPlayVC::viewDidLoad() {
    auto& centre = platform::NotificationCenter::defaultCenter();
    // The handlers hold a guarded pointer, not this: a block already queued for the main thread
    // can run after the screen is gone, and then finds null.
    QPointer<PickFileToPlayVC> self(this);
    urlsObserver_ = platform::ObserverToken(
        centre.addObserver(std::string(::notifications::kiCloudNotificationURLsUpdated), [self](const auto&) {
            // The cloud's list may change on any thread: the screen looks at it on the main queue.
            platform::dispatch::asyncMain([self] {
                if (self)
                    self->iCloudURLsHaveBeenUpdated();
            });
        }));
    keyboardShowObserver_ = platform::ObserverToken(centre.addObserver(
        std::string(platform::ui::kKeyboardWillChangeFrameNotification), [self](const platform::Notification& n) {
            const auto* change = n.objectAs<platform::ui::KeyboardFrameChange>();
            if (!self || !change || !self->tableView_)
                return;
            // The shorter side is taken as the keyboard's height, whichever way round the frame is
            // given: 1024 x 352 and 352 x 1024 both give an inset of 352.
            const double inset = std::min(change->beginFrame.width, change->beginFrame.height);
            self->tableView_->setBottomInset(static_cast<int>(inset));
            // A row whose name is being edited is brought back into view, as the raised keyboard
            // may now cover it.
            if (self->editingRow_)
                self->tableView_->scrollToRow(*self->editingRow_);
        }));
    keyboardHideObserver_ = platform::ObserverToken(
        centre.addObserver(std::string(platform::ui::kKeyboardWillHideNotification), [self](const auto&) {
            if (self && self->tableView_)
                self->tableView_->setBottomInset(0);
        }));
    layoutFromMetrics();
}

// Builds the bar, its title and its five buttons. Play, export and mail start disabled, as no
// recording is chosen yet; setActionsEnabled switches the three together later. The table does not
// exist at this point.
void PickFileToPlayVC::createNavigationBar() {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    navBar_ = new platform::ui::NavigationBar(this);
    navBar_->setBarTintColor(interface::toQColor(m.form_navbarBackgroundColor));
    navBar_->setTintColor(interface::toQColor(m.form_navbarTintColor));
    m.setNavigationBarTitleColorAndFont(navBar_);
    // The bar's own title is centred over a fixed share of the bar; with five buttons on a
    // narrow window it would run under them, so the title sits in the gap between them.
    titleLabel_ = new QLabel(text("SELECT_RECORDING_TO_PLAY"), navBar_);
    titleLabel_->setFont(navBar_->titleFont());
    setTextColour(titleLabel_, navBar_->titleColor());
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QColor tint = interface::toQColor(m.form_navbarTintColor);
    // setStyleSheet replaces the whole sheet, so the common rules and the greyed look of a
    // disabled button have to be joined into one text.
    const auto tinted = [&](QToolButton* b) {
        b->setStyleSheet(barButtonStyle(QStringLiteral("color: %1; font-size: 17px;").arg(tint.name())) +
                         QStringLiteral("QToolButton:disabled { color: rgba(128,128,128,0.5); }"));
    };
    cancelButton_ = barButton(navBar_, text("CANCEL_BUTTON_TITLE"));
    tinted(cancelButton_);
    QObject::connect(cancelButton_, &QToolButton::clicked, this, [this] { cancelAction(); });

    doneButton_ = barButton(navBar_, QStringLiteral("▶"));
    doneButton_->setToolTip(text("PLAY_BUTTON_TITLE"));
    tinted(doneButton_);
    doneButton_->setEnabled(false);
    QObject::connect(doneButton_, &QToolButton::clicked, this, [this] { doneAction(); });

    trashButton_ = barButton(navBar_, {});
    const QImage trash = platform::ui::Images::named("Images V2/trash.png");
    // When the picture cannot be loaded, a bin character stands in, so the button is never blank.
    if (trash.isNull())
        trashButton_->setText(QStringLiteral("🗑"));
    else
        trashButton_->setIcon(QPixmap::fromImage(trash));
    trashButton_->setIconSize(QSize(28, 28));
    trashButton_->setFixedSize(36, 36);
    trashButton_->setToolTip(text("TRASH_MODE_BUTTON_TITLE"));
    trashButton_->setStyleSheet(barButtonStyle({}));
    QObject::connect(trashButton_, &QToolButton::clicked, this, [this] { enterTrashMode(); });

    exportButton_ = barButton(navBar_, text("EXPORT_BUTTON_TITLE"));
    tinted(exportButton_);
    exportButton_->setEnabled(false);
    QObject::connect(exportButton_, &QToolButton::clicked, this, [this] { exportAction(); });

    mailButton_ = barButton(navBar_, QStringLiteral("📨"));
    mailButton_->setFont(platform::ui::Fonts::font("AppleColorEmoji", 1.5 * m.emojiButtonPointSize));
    mailButton_->setToolTip(text("MAIL_BUTTON_TITLE"));
    QObject::connect(mailButton_, &QToolButton::clicked, this, [this] { mailAction(); });
    // Goes through the method instead of setEnabled, so that the button gets its disabled title
    // and colour too. It runs before createTable, which is one reason why
    // handKeysOnBeforeDisabling checks tableView_ for null.
    setMailEnabled(false);
}

void PickFileToPlayVC::createTable() {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    tableView_ = new RecordingsTableView(this);
    QPalette p = tableView_->viewport()->palette();
    p.setColor(QPalette::Window, interface::toQColor(m.form_shadedBackgroundColor));
    tableView_->viewport()->setPalette(p);
    tableView_->viewport()->setAutoFillBackground(true);

    const double s = m.fpp_filenameFont.size();
    // Room for one line of text plus padding above and below, each part rounded up so that letters
    // are not cut: a 17 point font gives 21 + 2 * 6 = 33.
    tableView_->setRowHeight(static_cast<int>(std::ceil(1.2 * s) + 2 * std::ceil(0.3 * s)));
    // The table asks this screen for its rows through these callbacks. They are all set before
    // reloadData below, so the first fill finds them in place.
    tableView_->numberOfRows = [this] { return static_cast<int>(available_.size()); };
    tableView_->configureCell = [this](RecordingCell& cell, int row) { configureCell(cell, row); };
    tableView_->layoutCell = [this](RecordingCell& cell) { layoutCell(cell); };
    tableView_->layoutHeaderAndFooter = [this](int rowWidth) {
        // The header is set before the legend is created, so a layout asked for in between has to
        // do without the legend.
        fitHeader(rowWidth);
        if (legend_)
            layoutLegend(rowWidth);
    };
    // A row can be deleted only when its file info can be found and allows it. A row whose cell
    // shows another name than the list gives no info and is refused as well.
    tableView_->canEditRow = [this](int row) {
        const auto info = getSessionRecordingFileInfo(row);
        return info && info->bDeleteable && !bFormIsClosing_;
    };
    tableView_->didClickRow = [this](int row) { selectRow(row); };
    tableView_->commitDelete = [this](int row) { commitDeleteForRow(row); };
    tableView_->didPressKey = [this](ListKey key) { listKeyPressed(key); };

    headerLabel_ = new QLabel;
    headerLabel_->setAlignment(Qt::AlignCenter);
    headerLabel_->setFont(platform::ui::Fonts::font(m.fpp_infoFont));
    setTextColour(headerLabel_, interface::toQColor(m.fpp_infoColor));
    headerLabel_->setText(text("RENAME_RECORDING_INFO"));
    tableView_->setTableHeaderView(headerLabel_);
    tableView_->setTableFooterView(createLegend());
    tableView_->reloadData();
    // Comes last, when the bar's buttons and the table all exist.
    orderKeyboardFocus();
}

// Creates the legend's labels without placing them; layoutLegend does that once the row width is
// known, by way of the table's layoutHeaderAndFooter. The widget has no parent until the table
// takes it as its footer.
QWidget* PickFileToPlayVC::createLegend() {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    legend_ = new QWidget;
    // Without a cloud folder there are no cloud copies: their lines would name a place that is
    // not there.
    const bool cloud = isCloudAvailable();
    for (const KeyLine& line : listKey(cloud)) {
        auto* label = new QLabel(text(line.key), legend_);
        label->setFont(platform::ui::Fonts::font(m.fpp_legendFont));
        setTextColour(label, QColor::fromRgbF(line.red, line.green, line.blue));
        legendLabels_.push_back(label);
    }
    // Uses the same answer about the cloud as the lines above, so the comment cannot speak of a
    // place the lines leave out.
    legendComment_ = new QLabel(text(cloud ? "FILE_PICKER_LEGEND_PROTSTRG_BOTH" : "FILE_PICKER_LEGEND_PROTSTRG_LOCAL"),
                                legend_);
    legendComment_->setFont(platform::ui::Fonts::font(m.fpp_legendCommentFont));
    legendComment_->setAlignment(Qt::AlignCenter);
    legendComment_->setWordWrap(true);
    setTextColour(legendComment_, Qt::black);
    return legend_;
}

// ---- Layout ----------------------------------------------------------------------------------------

std::optional<session::AdxSessionRecordingFileInfo> PickFileToPlayVC::getSessionRecordingFileInfo(int row) const {
    // There are three ways to get nothing: a row outside the list, a cell that shows another name
    // than the list holds for that row, and a name without an inventory entry. Callers must be
    // ready for an empty result even for a row that is on the screen.
    if (row < 0 || row >= static_cast<int>(available_.size())) {
        ADX_LOG("IndexPath out of range. IndexPath: %d, AvailableRecording.count: %lu", row,
                static_cast<unsigned long>(available_.size()));
        return std::nullopt;
    }
    const std::string& name = available_[static_cast<std::size_t>(row)];
    if (tableView_) {
        // Catches a table that lags behind available_, where the row number would lead to a
        // different recording than the one the owner sees. A field with the focus is exempt,
        // because its text may differ from the stored name while it is being edited. With no cell
        // for the row, the list alone decides.
        if (RecordingCell* cell = tableView_->cellForRow(row);
            cell && !cell->nameField->hasFocus() && cell->nameField->text().toStdString() != name) {
            ADX_LOG("Selected IndexPath: %d, Cell Entry: %s, AvailableRecording at index: %s", row,
                    cell->nameField->text().toStdString().c_str(), name.c_str());
            return std::nullopt;
        }
    }
    const auto it = inventory_.find(name);
    if (it == inventory_.end())
        return std::nullopt;
    return it->second;
}

// Must be called before the button is disabled, since Qt moves the focus on by itself at that
// moment. It acts only when this very button is the window's focus widget, so keys that are
// elsewhere stay there. Asking the window also works while the window is not active, when hasFocus
// would say no.
void PickFileToPlayVC::handKeysOnBeforeDisabling(QWidget* button) {
    if (!button || !window() || window()->focusWidget() != button)
        return;
    // Left to the toolkit the keys would pass to the next button of the bar, the bin: they go to
    // the list, whose chosen row the owner acts on next (Cancel when it has none).
    QWidget* next = tableView_ && tableView_->rowCount() > 0 ? static_cast<QWidget*>(tableView_)
                                                              : static_cast<QWidget*>(cancelButton_);
    if (next && next != button)
        next->setFocus(Qt::OtherFocusReason);
}

// Switches the button together with its title and colour, so the mail button should be enabled or
// disabled only through here.
void PickFileToPlayVC::setMailEnabled(bool enabled) {
    if (!enabled)
        handKeysOnBeforeDisabling(mailButton_);
    mailButton_->setEnabled(enabled);
    mailButton_->setText(enabled ? QStringLiteral("📨") : mailDisabledTitle_);
    mailButton_->setStyleSheet(barButtonStyle(enabled ? QString() : QStringLiteral("color: rgba(255,255,255,0.3);")));
}

void PickFileToPlayVC::setActionsEnabled(bool play, bool exportEnabled, bool mail) {
    // The keys are handed on before either button is disabled. If Play has them and both buttons
    // go off, they move straight to the list and do not stop at Export on the way. The mail button
    // is seen to inside setMailEnabled.
    if (!play)
        handKeysOnBeforeDisabling(doneButton_);
    if (!exportEnabled)
        handKeysOnBeforeDisabling(exportButton_);
    doneButton_->setEnabled(play);
    exportButton_->setEnabled(exportEnabled);
    setMailEnabled(mail);
}

// Title and message are shown as they come, so callers pass finished words and not string keys;
// only the button's title is looked up here.
void PickFileToPlayVC::showMessage(const std::string& title, const std::string& message) {
    frame::AlertRequest request;
    request.title = title;
    request.message = message;
    request.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
    frame::AlertService::shared().show(std::move(request));
}

// At most one row spins at a time, so an earlier spinner is stopped first. That happens even when
// the new row has no cell, in which case no spinner is shown at all.
void PickFileToPlayVC::startActivityInRow(int row) {
    stopActivity();
    RecordingCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    if (!cell)
        return;
    cell->setAccessoryType(platform::ui::TableViewCell::AccessoryType::None);
    // The small gray spinner of a row.
    auto* spinner = new ActivitySpinner;
    spinner->resize(20, 20);
    spinner->setColor(QColor(110, 110, 110));
    cell->setTrailingView(spinner);
    activityView_ = spinner;
    spinner->startAnimating();
}

// Can be called when nothing is spinning, and a second call does nothing, because the pointer is
// cleared. The spinner is deleted later, in case one of its own events is still being handled.
void PickFileToPlayVC::stopActivity() {
    if (activityView_) {
        activityView_->stopAnimating();
        activityView_->deleteLater();
    }
    activityView_ = nullptr;
}

// ---- Closing -----------------------------------------------------------------------------------------

void PickFileToPlayVC::doneAction() {
    // Editing ends first, so that a name still in its field is dealt with before the selected file
    // is looked up and handed over.
    endNameEditing();
    bFormIsClosing_ = true;
    if (tableView_)
        tableView_->setEditing(false);
    interface::ModalViewControllerDelegate* delegate = delegate_.get();
    if (!delegate || !selectedFile_)
        return;
    // Looked up by name at this moment, so the delegate gets the info the inventory holds now and
    // not what it held when the row was chosen.
    const auto it = inventory_.find(*selectedFile_);
    if (it == inventory_.end())
        return;
    ADX_LOG("\nFile Selected to Play: '%s'\tInfo:\n%s", selectedFile_->c_str(), it->second.description().c_str());
    // The value holds a copy of the file info, so the receiver does not depend on this screen's
    // inventory. cancelAction sends an empty value, and that is how the delegate can tell the two
    // apart.
    delegate->actionsCompletedFor(this, std::any(it->second));
}

void PickFileToPlayVC::cancelAction() {
    ADX_LOG("Enter");
    endNameEditing();
    bFormIsClosing_ = true;
    if (tableView_)
        tableView_->setEditing(false);
    // The delegate is told last, after editing has ended and the list has left its editing state;
    // nothing here uses the screen after the call.
    if (interface::ModalViewControllerDelegate* delegate = delegate_.get())
        delegate->actionsCompletedFor(this, std::any());
}

} // namespace screens
