#include "settings/SettingsViewController.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/TrainButtonTitle.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/EmailAlertEnvironment.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AdxReprimandManager.h"
#include "session/GpsdLocationProvider.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsControlNames.h"
#include "settings/SettingsFieldTable.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;

SettingsViewController::Services SettingsViewController::Services::defaults() {
    Services s;
    s.resetReprimandManager = [] { session::AdxReprimandManager::sharedInstance().reset(); };
    s.resetRemoteMonitoringManager = [] { AdxRemoteMonitoringManager::sharedInstance().reset(); };
    s.resetEmailAlertManager = [] { AdxEmailAlertManager::sharedInstance().reset(); };
    s.makeLocationProvider = [] { return std::make_shared<session::GpsdLocationProvider>(); };
    s.emailAlertManager = [] { return &AdxEmailAlertManager::sharedInstance(); };
    s.relaySenderAddress = [] {
        const auto relay = EmailAlertEnvironment::shared()->relayAccount();
        if (const auto* account = std::get_if<EmailRelayAccount>(&relay))
            return account->mailbox;
        return std::string();
    };
    s.openURL = [](const std::string& url) {
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
            ADX_LOG("No program opens %s", url.c_str());
    };
    s.soundEngine = SettingsSoundEngine::shared();
    s.hoursFromGMT = [] {
        return QDateTime::currentDateTime().timeZone().offsetFromUtc(QDateTime::currentDateTime()) / 3600.0;
    };
    return s;
}

SettingsViewController::SettingsViewController(QWidget* parent, Services services)
    : ViewController(parent), services_(std::move(services)) {}

SettingsViewController::~SettingsViewController() {
    if (locationManager_)
        locationManager_->setDelegate(nullptr);
    if (recordingWatch_)
        recordingWatch_->invalidate();
    if (services_.soundEngine) {
        if (recordingCommand_) {
            // A recording ended by the screen's close is kept as the end of a recording would
            // keep it; one that lost sound, which nobody can be asked about now, is not. No screen
            // is left to say a take that failed: the log has it, and the store follows the files.
            services_.soundEngine->ceaseRecordingVoiceCommand();
            const audio::VoiceRecordingAccount account = services_.soundEngine->voiceRecordingAccount();
            if (account.lostSound() && account.notKept.empty())
                dropNewRecording(*recordingCommand_);
            else
                keepNewRecording(*recordingCommand_, audioLevelAdjustment_.valueToStoreAfterRecording(),
                                 account.notKept);
        }
        if (isViewLoaded())
            services_.soundEngine->clearDelegate(this);
    }
}

QString SettingsViewController::text(const char* key, const char* table) const {
    return QString::fromStdString(platform::localizedString(key, table));
}

QString SettingsViewController::trainTitle(const char* key) const {
    return QString::fromStdString(interface::trainButtonTitle(platform::localizedString(key)));
}

// ---- Life cycle ---------------------------------------------------------------------------------

void SettingsViewController::loadView() {
    metrics_ = &interface::Metrics::sharedInstance();
}

void SettingsViewController::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, interface::toQColor(metrics_->form_backgroundColor));
    setPalette(p);
    // The engine's completions and level reports come here while the screen is shown.
    if (services_.soundEngine)
        services_.soundEngine->setDelegate(this);
    bPlayingBackReprimandMessage_ = bPlayingBackPraiseMessage_ = bPlayBackToGetBoostLevel_ = false;
    auto& store = platform::UserDefaults::standard();
    isiTunesFileSharingEnabled_ = store.boolForKey(std::string(settings_keys::kSetting_isiTunesFileSharingEnabled));

    auto& centre = platform::NotificationCenter::defaultCenter();
    keyboardShowObserver_ = centre.addObserver(
        std::string(platform::ui::kKeyboardDidShowNotification), [this](const platform::Notification& n) {
            if (auto* change = n.objectAs<platform::ui::KeyboardFrameChange>())
                // The frame the keyboard ends at: the one it begins from is empty at its first show.
                receiveKeyboardWillShow(change->endFrame.width, change->endFrame.height);
        });
    keyboardHideObserver_ = centre.addObserver(std::string(platform::ui::kKeyboardWillHideNotification),
                                               [this](const platform::Notification&) { receiveKeyboardWillHide(); });
}

void SettingsViewController::viewWillLayoutSubviews() {
    loadViewIfNeeded();
    // The metrics are those of a screen whose settings table spans this view within its side
    // margins: shown as a tablet's form sheet, or in a window of any other shape.
    const platform::ui::Size view{static_cast<double>(width()), static_cast<double>(height())};
    if (view.width > 0 && view.height > 0) {
        auto& m = *metrics_;
        const int idiom = static_cast<int>(platform::ui::Screen::current().idiom);
        // The size is found again only when the view or the kind of device changed; the
        // metrics are recomputed every time, as another screen may have changed them since.
        if (!(layoutScreen_.view == view) || layoutScreen_.idiom != idiom) {
            const platform::ui::Size screen = screenSizeForSettingsView(
                view,
                [&m, this](platform::ui::Size size) {
                    m.initDimensions(size, true, this);
                    const double inset = rowContentInset(m.stg_cellCheckBoxFrame.x);
                    return SettingsFrames{m.stg_tableViewFrame.width + 2 * inset, m.stg_viewFrame.height};
                },
                platform::ui::Screen::kMinimumShortSide);
            layoutScreen_ = {view, idiom, screen};
        }
        m.initDimensions(layoutScreen_.screen, true, this);
    }
    // The row margin of the metrics is the x of a row's check box. A window at the layout's
    // smallest width has no room for the inset: its rows keep the metrics' own margin.
    rowContentInset_ = static_cast<int>(rowContentInset(metrics_->stg_cellCheckBoxFrame.x));
    if (metrics_->stg_tableViewFrame.width + 2 * rowContentInset_ > width())
        rowContentInset_ = 0;
    initialiseViewLayout();
}

// ---- Layout -----------------------------------------------------------------------------------------

void SettingsViewController::initialiseViewLayout() {
    const auto& m = *metrics_;
    const bool pad = platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
    auto toQRect = [](const Rect& r) {
        return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                     static_cast<int>(r.height));
    };
    // The bar, the table and its header and footer are made once; later passes move them.
    if (!navigationBar_) {
        navigationBar_ = new platform::ui::NavigationBar(this);
        navigationBar_->setTitle(text("SETTINGS_VIEW_TITLE", "Tessivon"));
        QString done = text("DONE_BUTTON_TITLE");
        if (done == "DONE_BUTTON_TITLE")
            done = "Done";
        doneButton_ = new QPushButton(done, navigationBar_);
        doneButton_->setFlat(true);
        doneButton_->setObjectName("doneButton");
        connect(doneButton_, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
        navigationBar_->show();
    }
    Rect bar = m.stg_navbarFrame;
    bar.width = width();
    navigationBar_->setGeometry(toQRect(bar));
    navigationBar_->setBarTintColor(interface::toQColor(m.form_navbarBackgroundColor));
    navigationBar_->setTintColor(interface::toQColor(m.form_navbarTintColor));
    m.setNavigationBarTitleColorAndFont(navigationBar_);
    doneButton_->setFont(Fonts::font(m.form_navbarTitleFont));
    {
        const QColor tint = interface::toQColor(m.form_navbarTintColor);
        QPalette p = doneButton_->palette();
        p.setColor(QPalette::ButtonText, tint);
        doneButton_->setPalette(p);
        // A flat title on the bar; with the keyboard focus a ring of the title's colour around
        // it (the border is there all the time, clear, so that the title does not move).
        QColor dimmed = tint;
        dimmed.setAlphaF(0.4f);
        doneButton_->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: 2px solid transparent; "
                           "border-radius: 6px; padding: 2px 8px; }"
                           "QPushButton:focus { border-color: %1; }"
                           "QPushButton:disabled { color: %2; }")
                .arg(tint.name(), dimmed.name(QColor::HexArgb)));
        doneButton_->adjustSize();
        doneButton_->move(navigationBar_->width() - doneButton_->width() - 12,
                          (navigationBar_->height() - doneButton_->height()) / 2);
        doneButton_->raise();
    }

    if (!settingsTableView_) {
        settingsTableView_ = new SettingsTableView(*this, this);
        settingsTableView_->setObjectName("settingsTableView");
        settingsTableView_->show();
    }
    Rect table = m.stg_tableViewFrame;
    table.width = std::min(std::round(table.width + 2 * rowContentInset_), static_cast<double>(width()));
    table.x = std::max(0.0, std::floor((width() - table.width) / 2));
    // The table runs to the bottom of the view whatever shape the window has.
    table.height = std::max(0.0, height() - table.y - (pad ? 10.0 : 0.0));
    settingsTableView_->setGeometry(toQRect(table));
    {
        QPalette p = settingsTableView_->palette();
        p.setColor(QPalette::Window, interface::toQColor(m.form_shadedBackgroundColor));
        settingsTableView_->setPalette(p);
        settingsTableView_->setAutoFillBackground(true);
        settingsTableView_->viewport()->setPalette(p);
        settingsTableView_->viewport()->setAutoFillBackground(true);
    }

    if (!tableHeaderView_) {
        tableHeaderView_ = new QWidget;
        tableHeaderView_->setAutoFillBackground(true);
        QPalette p = tableHeaderView_->palette();
        p.setColor(QPalette::Window, Qt::white);
        tableHeaderView_->setPalette(p);
        testTrainButton_ = new QPushButton(trainTitle("SETTINGS_TEST_SOUND_BUTTON_TITLE"), tableHeaderView_);
        testTrainButton_->setObjectName("testTrainButton");
        connect(testTrainButton_, &QPushButton::clicked, this, [this] { testTrainButtonClicked(); });
        SettingsControlNames::nameControls(tableHeaderView_);
        tableFooterView_ = new QWidget;
    }
    testTrainButton_->setFont(Fonts::font(m.stg_cellTrainButtonFont));
    testTrainButton_->setGeometry(0, static_cast<int>(m.stg_tableHeaderTextFrame.y),
                                  static_cast<int>(m.stg_cellTrainButtonFrame.width),
                                  static_cast<int>(m.stg_cellTrainButtonFrame.height));
    m.setSizeThatFits(testTrainButton_);
    m.addBordersToObject(testTrainButton_);
    testTrainButton_->move(static_cast<int>((table.width - testTrainButton_->width()) / 2), testTrainButton_->y());
    tableHeaderView_->resize(static_cast<int>(table.width), 2 * testTrainButton_->y() + testTrainButton_->height());
    // The footer holds nothing: the metrics' height for it would only let the sheet scroll past
    // its last row into an empty area (at the smallest window, a whole sheet of it). The table
    // ends at its last row; a keyboard's room below it is the bottom inset's.
    tableFooterView_->resize(static_cast<int>(table.width), 0);

    // Rows are laid out for the table's width when they are built; a window of another width
    // gets rows built anew (the edit in progress is stored first).
    if (cellsBuiltForWidth_ >= 0 && cellsBuiltForWidth_ != table.width)
        alignEveryCellToWidth();
    if (cellsBuiltForWidth_ < 0) {
        cellsBuiltForWidth_ = table.width;
        settingsTableView_->setTableHeaderView(tableHeaderView_);
        settingsTableView_->setTableFooterView(tableFooterView_);
        settingsTableView_->reloadData();
        settingsTableView_->verticalScrollBar()->setValue(10);
        orderKeyboardFocus();
    } else {
        settingsTableView_->layoutSections();
    }
}

void SettingsViewController::alignEveryCellToWidth() {
    endEditing();
    const std::optional<FocusedControl> focused = focusedControlInRows();
    for (auto& cell : cells_) {
        if (cell)
            cell->deleteLater();
        cell = nullptr;
    }
    cellsBuiltForWidth_ = settingsTableView_ ? settingsTableView_->width() : -1;
    if (settingsTableView_) {
        settingsTableView_->reloadData();
        orderKeyboardFocus();
        if (focused)
            giveFocusBack(*focused);
    }
}

// ---- Table ------------------------------------------------------------------------------------------

int SettingsViewController::numberOfSections() const {
    return kNumberOfSections;
}

QString SettingsViewController::titleForHeaderInSection(int section) {
    if (section < 0 || section >= kNumberOfSections) {
        ADX_FAIL("Unexpected Index Path");
        return {};
    }
    const auto& info = sectionTable()[static_cast<std::size_t>(section)];
    return QString::fromStdString(
        platform::localizedString(std::string(info.headerKey), std::string(info.table)));
}

void SettingsViewController::styleHeaderLabel(QLabel* label) {
    label->setFont(Fonts::font(metrics_->stg_tableSectionHeaderTextFont));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
}

double SettingsViewController::heightForHeaderInSection(int section) {
    const QString title = titleForHeaderInSection(section);
    std::optional<double> h;
    if (!title.isEmpty()) {
        QLabel label;
        // Measured at the width the table shows it at, so that a title that wraps there gets
        // the height of all its lines.
        const Rect& f = metrics_->stg_tableSectionHeaderTextFrame;
        const double width =
            settingsTableView_ ? std::min(f.width, static_cast<double>(settingsTableView_->headerTitleWidth())) : f.width;
        label.setGeometry(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(width),
                          static_cast<int>(f.height));
        label.setWordWrap(true);
        label.setFont(Fonts::font(metrics_->stg_tableSectionHeaderTextFont));
        label.setText(title);
        metrics_->setSizeThatFits(&label);
        h = label.height();
    }
    return headerHeightForSection(section, h, settingsTableView_ && settingsTableView_->tableHeaderView());
}

double SettingsViewController::heightForFooterInSection(int) {
    return kSectionFooterHeight;
}

double SettingsViewController::heightForRowInSection(int section) {
    if (section < 0 || section >= kNumberOfSections) {
        ADX_FAIL("Unexpected Index Path");
        return metrics_->stg_cellSingleItemRowHeight;
    }
    SettingsCell* cell = cellForSection(section);
    return getViewContentHeight(cell->contentView(), 0) + metrics_->stg_cellSpaceAtBottom;
}

QWidget* SettingsViewController::cellForRowInSection(int section) {
    if (section < 0 || section >= kNumberOfSections) {
        ADX_FAIL("Unexpected Index Path");
        ADX_FAIL("Missing ts_ tag");
        return nullptr;
    }
    SettingsCell* cell = cellForSection(section);
    cell->setContentInset(rowContentInset_);
    QPalette p = cell->palette();
    p.setColor(QPalette::Window, interface::toQColor(metrics_->form_backgroundColor));
    cell->setPalette(p);
    return cell;
}

SettingsCell* SettingsViewController::cachedCell(int section) const {
    if (section < 0 || section >= kNumberOfSections)
        return nullptr;
    return cells_[static_cast<std::size_t>(section)];
}

SettingsCell* SettingsViewController::cellForSection(int section) {
    auto& slot = cells_[static_cast<std::size_t>(section)];
    if (slot)
        return slot;
    SettingsCell* cell = nullptr;
    switch (section) {
    case kSectionRecordedCommands: cell = makeCellForRecordingReprimandAndPraiseCommands(); break;
    case kSectionWhistle: cell = makeCellForWhistle(); break;
    case kSectionTritoneWhistle: cell = makeCellForTritoneWhistle(); break;
    case kSectionBoostRecordedCommands: cell = makeCellForBoostVolumeOfReprimandAndPraiseCommands(); break;
    case kSectionPlaybackOrder: cell = makeCellForReprimandPlaybackOrder(); break;
    case kSectionColorAudioAnalysis: cell = makeCellForEnablingColorAudioAnalysis(); break;
    case kSectionMoodFrequencies: cell = makeCellToConfigureMoodFrequencies(); break;
    case kSectionCorrectionTiming: cell = makeCellForConfigurePlayingOfReprimandAndPraiseCommands(); break;
    case kSectionLocationMonitoring: cell = makeCellForLocationMonitoring(); break;
    case kSectionEmailScreenCapture: cell = makeCellForEMailScreenCapture(); break;
    case kSectionExportUnprotected: cell = makeCellForExportUnprotected(); break;
    case kSectionExportProtected: cell = makeCellForExportProtected(); break;
    case kSectionRemoteMonitoring: cell = makeCellForRemoteMonitoring(); break;
    case kSectionUseMyEmailServer: cell = makeCellForUseOfMyEmailServer(); break;
    case kSectionEmailAlerts: cell = makeCellForEmailAlerts(); break;
    case kSectionEmailPrivacy: cell = makeCellForEmailPrivacy(); break;
    default: cell = makeCellForSupportEmail(); break;
    }
    // Controls drawn as pictures get words, and every control an accessible name.
    SettingsControlNames::nameControls(cell);
    slot = cell;
    return cell;
}

void SettingsViewController::rebuildSection(int section) {
    if (section < 0 || section >= kNumberOfSections)
        return;
    auto& slot = cells_[static_cast<std::size_t>(section)];
    std::optional<FocusedControl> focused = focusedControlInRows();
    if (focused && focused->section != section)
        focused.reset();
    // The row may be rebuilt from a handler of one of its own controls: it goes once the
    // handler has returned.
    if (slot)
        slot->deleteLater();
    slot = nullptr;
    if (settingsTableView_) {
        settingsTableView_->reloadSection(section);
        orderKeyboardFocus();
        if (focused)
            giveFocusBack(*focused);
    }
}

double SettingsViewController::getViewContentHeight(const QWidget* view, double yOrigin) {
    // The row is measured from the frames of what it holds, visible or not.
    std::function<ViewBox(const QWidget*)> box = [&](const QWidget* w) {
        ViewBox b{{static_cast<double>(w->x()), static_cast<double>(w->y()), static_cast<double>(w->width()),
                   static_cast<double>(w->height())},
                  {}};
        for (QObject* child : w->children())
            if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
                b.subviews.push_back(box(cw));
        return b;
    };
    return contentHeight(box(view), yOrigin);
}

// ---- Closing and keyboard -----------------------------------------------------------------------------

void SettingsViewController::endEditing() {
    // Only an edit is ended: the keyboard focus stays where it is, so that a control pressed
    // from the keyboard, or a field left with Return, keeps it and Tab goes on from there.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        focus = window()->focusWidget();
    auto* field = qobject_cast<SettingsTextField*>(focus);
    if (field && isAncestorOf(field))
        field->endEdit();
}

void SettingsViewController::doneButtonClicked() {
    ADX_LOG("Entered");
    // The field being edited is stored by its own end-of-edit handler before the managers
    // read the store again.
    endEditing();
    if (services_.resetReprimandManager)
        services_.resetReprimandManager();
    if (services_.resetRemoteMonitoringManager)
        services_.resetRemoteMonitoringManager();
    if (services_.resetEmailAlertManager)
        services_.resetEmailAlertManager();
    // A test or code send still running answers a screen that is going: its answer is dropped.
    serverTest_.abandon();
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, std::any{});
}

void SettingsViewController::receiveKeyboardWillShow(double keyboardWidth, double keyboardHeight) {
    if (!settingsTableView_)
        return;
    settingsTableView_->setBottomInset(std::min(keyboardWidth, keyboardHeight));
    settingsTableView_->scrollToSectionAtBottom(textFieldBeingEditedSection_);
}

void SettingsViewController::receiveKeyboardWillHide() {
    if (settingsTableView_)
        settingsTableView_->setBottomInset(0);
}

void SettingsViewController::showOkAlert(const std::string& title, const std::string& message) {
    auto alert = interface::DLAVAlertView::create(title, message, nullptr, platform::localizedString("OK_BUTTON_TITLE"),
                                                  {});
    alert->show();
}

} // namespace settings
