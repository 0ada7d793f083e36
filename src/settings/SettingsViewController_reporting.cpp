// The rows that govern how the owner is kept informed: location tracking, the e-mailed screen
// capture, the two export kinds, the cloud feed, the privacy note and the support address.

#include "settings/SettingsViewController.h"

#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QLabel>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;

namespace {

platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

const std::string kLocationKey(settings_keys::kSettingName_LocationMonitoring_Enabled);
const std::string kSupportKey("kSettingName_SupportEmailAddress");

// The shorter of two items is centred on the taller (its y rounded down).
void centreShorterOnTaller(QWidget* a, QWidget* b) {
    // Of two equal heights the first item counts as the tall one and stays put. A tall item at y
    // 10 and 31 high puts one 20 high at 10 + 5.5, rounded down to 15.
    QWidget* tall = a->height() >= b->height() ? a : b;
    QWidget* shorter = tall == a ? b : a;
    shorter->move(shorter->x(), static_cast<int>(std::floor(tall->y() + (tall->height() - shorter->height()) / 2.0)));
}

} // namespace

// ---- Location ---------------------------------------------------------------------------------------

std::shared_ptr<session::LocationProvider> SettingsViewController::locationQuery() {
    // Gives the manager kept from a permission request, else a provider made for this one
    // question. The latter is not stored and gets no delegate here, so it lives only as long as
    // the caller holds it. The result is null when the services offer no way to make one.
    if (locationManager_)
        return locationManager_;
    return services_.makeLocationProvider ? services_.makeLocationProvider() : nullptr;
}

// Replaces the kept manager and asks for permission through the new one. The answer arrives later
// in locationManagerDidChangeAuthorizationStatus, so the manager is held in the member until then.
void SettingsViewController::requestLocationAuthorisation() {
    // The old manager may still be held elsewhere; without its delegate it can no longer report to
    // this screen.
    if (locationManager_)
        locationManager_->setDelegate(nullptr);
    locationManager_ = services_.makeLocationProvider ? services_.makeLocationProvider() : nullptr;
    if (!locationManager_)
        return;
    // The delegate is set before the request, so that an answer given at once is not missed.
    locationManager_->setDelegate(this);
    ADX_LOG("Request Location Services Authorisation "
            "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++");
    locationManager_->requestAlwaysAuthorization();
}

// Turning tracking off needs no permission and is stored straight away. Turning it on depends on
// the location services and the permission at this moment, which locationTickAction weighs.
void SettingsViewController::storeLocationTick(bool checked) {
    if (!checked) {
        store().setBool(kLocationKey, false);
        return;
    }
    auto provider = locationQuery();
    const bool on = provider && provider->locationServicesEnabled();
    // With no provider the services count as off and the permission as denied.
    const auto status = provider ? provider->authorizationStatus() : session::LocationAuthorizationStatus::Denied;
    switch (locationTickAction(on, status)) {
    case LocationTickAction::Store:
        store().setBool(kLocationKey, true);
        break;
    // Nothing is stored yet: the setting is written only when the permission comes back as
    // AuthorizedAlways.
    case LocationTickAction::RequestAuthorisation:
        requestLocationAuthorisation();
        break;
    // The stored value stays as it was.
    case LocationTickAction::Refuse:
        break;
    }
}

void SettingsViewController::locationManagerDidChangeAuthorizationStatus(session::LocationAuthorizationStatus status) {
    // A lesser permission or a refusal changes nothing here; the row deals with those when it is
    // next built.
    if (status != session::LocationAuthorizationStatus::AuthorizedAlways)
        return;
    // The setting is stored before the row is rebuilt, because makeCellForLocationMonitoring reads
    // it to decide on the tick.
    store().setBool(kLocationKey, true);
    store().synchronize();
    rebuildSection(kSectionLocationMonitoring);
}

// Builds the row from three facts, namely whether the services are on, the permission and the
// stored setting, which locationRowState turns into the lock, the tick and the text. Building is
// not free of effects: it can ask for permission again and can switch the stored setting off.
SettingsCell* SettingsViewController::makeCellForLocationMonitoring() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const bool stored = store().boolForKey(kLocationKey);
    auto provider = locationQuery();
    const bool on = provider && provider->locationServicesEnabled();
    const auto status = provider ? provider->authorizationStatus() : session::LocationAuthorizationStatus::Denied;
    const LocationRowState state = locationRowState(on, status, stored);
    // Only the kept manager is asked, as requestLocationAuthorisation made this screen its
    // delegate; a provider made just for this query would have nobody to report to.
    if (state.askAgainForAlways && locationManager_)
        locationManager_->requestAlwaysAuthorization();
    if (state.turnStoredValueOff) {
        // Tracking cannot stay on while location cannot be used for it.
        store().setBool(kLocationKey, false);
        store().synchronize();
    }
    chkBoxLocationMonitoring_ = makeCheckbox(metrics_->stg_cellCheckBoxFrame, 15, state.locked, state.checked,
                                             QString::fromUtf8("\U0001F512"), content);
    QLabel* label = makeLongLabel(content, text(std::string(state.textKey).c_str()));
    // The label's height is known only once it has been made with its text, so the box is centred
    // after that.
    centreShorterOnTaller(chkBoxLocationMonitoring_, label);
    // Without the callback the offset is taken as zero hours; it is used only for the mark of a
    // locked row.
    const double hours = services_.hoursFromGMT ? services_.hoursFromGMT() : 0.0;
    QLabel* mark = makeStatusMark(content,
                                  state.locked ? QString::fromStdString(lockedLocationMark(hours))
                                               : QString::fromUtf8("\U0001F513 \u2705"),
                                  label);
    // Only the mark of a locked row gets a border and tag 1, which sets it apart from the plain
    // mark of an open row.
    if (state.locked) {
        metrics_->addBordersToObject(mark);
        setTag(mark, 1);
    }
    return cell;
}

// ---- Text-only status rows --------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForStarredStatus(const QString& caption) {
    // Shared by the screen capture row and both export rows, which differ only in their caption.
    // These rows have no control and store nothing.
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const Rect& ef = metrics_->stg_cellEmojiFrame;
    auto* star = new QLabel(QString::fromUtf8("\u2B50\uFE0F"), content);
    star->setGeometry(static_cast<int>(ef.x), static_cast<int>(ef.y), static_cast<int>(ef.width),
                      static_cast<int>(ef.height));
    // The star's font is nine tenths of its frame's height, rounded up: a height of 25 gives 22.5,
    // hence 23.
    star->setFont(Fonts::font("AppleColorEmoji", std::ceil(0.9 * ef.height)));
    QLabel* label = makeLongLabel(content, caption);
    QLabel* mark = makeStatusMark(content, QString::fromUtf8("\U0001F513 \u2705"), label);
    // Aligned last, when all three items have their sizes.
    verticallyAlign({star, label, mark});
    return cell;
}

SettingsCell* SettingsViewController::makeCellForEMailScreenCapture() {
    return makeCellForStarredStatus(text("EMAIL_MONITOR_SCREEN_BUTTON_ENABLED"));
}

SettingsCell* SettingsViewController::makeCellForExportUnprotected() {
    // The wording depends on whether file sharing is enabled, since the exported files can then
    // also be reached through the documents storage.
    return makeCellForStarredStatus(isiTunesFileSharingEnabled_
                                        ? text("EXPORT_UNPROTECTED_BUTTON_ENABLED_DOCUMENTS_STORAGE", "Tessivon")
                                        : text("EXPORT_UNPROTECTED_BUTTON_ENABLED", "Tessivon"));
}

SettingsCell* SettingsViewController::makeCellForExportProtected() {
    return makeCellForStarredStatus(isiTunesFileSharingEnabled_
                                        ? text("EXPORT_PROTECTED_BUTTON_ENABLED_DOCUMENTS_STORAGE", "Tessivon")
                                        : text("EXPORT_PROTECTED_BUTTON_ENABLED", "Tessivon"));
}

// ---- Cloud feed ---------------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForRemoteMonitoring() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    auto& s = store();
    // Read once and used for both the box and the caption, so the two agree within one build of
    // the row.
    const bool on = s.boolForKey(std::string(settings_keys::kSetting_iCloudRemoteMonitoring));
    chkBoxiCloudRemoteMonitoring_ =
        makeCheckbox(metrics_->stg_cellCheckBoxFrame, 9, false, on, QString(), content);
    QLabel* label =
        makeLongLabel(content, text(on ? "REMOTE_MONITORING_ENABLED_AND_ON" : "REMOTE_MONITORING_ENABLED_AND_OFF"));
    QLabel* mark = makeStatusMark(content, QString::fromUtf8("\U0001F513 \u2705"), label);
    verticallyAlign({chkBoxiCloudRemoteMonitoring_, label, mark});

    // Both frames are kept in members; the text box frame is read again below, to place the
    // cellular box at the same x as the fields.
    optionLabelFrame_ = metrics_->stg_cellConfigureRemoteMonitoringLabelFrame;
    optionTextBoxFrame_ = metrics_->stg_cellConfigureRemoteMonitoringTextboxFrame;
    const double g = metrics_->stg_cellConfigureReprimandInterLineSpacing;
    // y is the top of the next line throughout. A caption at y 10, 40 high, with a gap of 8 puts
    // the first field line at 58; each later line starts at the value the call returns plus the
    // gap.
    double y = label->y() + label->height() + g;
    // The entries are dereferenced without a test, so numbers 8 and 9 have to stay in the field
    // table. The same number goes on to the row builder.
    y = addOptionPlusNumericFieldRowToCell(cell, y, text("REMOTE_MONITORING_PERIODIC_UPDATE_INTERVAL"),
                                           storedNumber(*numericField(8)), false, 8, true) +
        g;
    y = addOptionPlusNumericFieldRowToCell(cell, y,
                                           text("REMOTE_MONITORING_CONSECUTIVE_BARKING_UPDATE_INTERVAL", "Tessivon"),
                                           storedNumber(*numericField(9)), false, 9, true) +
        g;
    // A copy of the frame, since only its y differs from the one in the metrics.
    Rect lf = metrics_->stg_cellConfigureRemoteMonitoringLabelFrame;
    lf.y = y;
    QLabel* cellular = makeLabel(content, lf, text("REMOTE_MONITORING_ENABLE_OVER_CELLULAR_NETWORK"), true);
    const Rect& bf = metrics_->stg_cellCheckBoxFrame;
    // The box is centred on its label by hand, as this line is not part of the verticallyAlign
    // call above: a label at y 100, 30 high, puts a box 20 high at 105.
    chkBoxEnableOverCellular_ = makeCheckbox(
        {optionTextBoxFrame_.x, cellular->y() + (cellular->height() - bf.height) / 2.0, bf.width, bf.height}, 10,
        false,
        s.boolForKey(std::string(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData)),
        QString(), content);
    return cell;
}

// ---- Privacy and support ----------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForEmailPrivacy() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    auto* emoji = new QLabel(QString::fromUtf8("\U0001F4E7"), content);
    emoji->move(static_cast<int>(metrics_->stg_cellEmojiFrame.x), static_cast<int>(metrics_->stg_cellEmojiFrame.y));
    emoji->setFont(Fonts::font(metrics_->stg_cellEmojiFont));
    // The emoji takes its size from its font here; centring compares heights, so this has to come
    // first.
    emoji->adjustSize();
    QLabel* label = makeLongLabel(content, text("EMAIL_PRIVACY_POLICY"));
    centreShorterOnTaller(emoji, label);
    grayOutOption(content, true);
    verticallyAlign({emoji, label});
    return cell;
}

SettingsCell* SettingsViewController::makeCellForSupportEmail() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    auto* emoji = new QLabel(QString::fromUtf8("\U0001F4DD"), content);
    emoji->move(static_cast<int>(metrics_->stg_cellEmojiFrame.x), static_cast<int>(metrics_->stg_cellEmojiFrame.y));
    emoji->setFont(Fonts::font(metrics_->stg_cellEmojiFont));
    emoji->adjustSize();
    QLabel* label = makeLongLabel(content, text("SUPPORT_EMAIL_DETAILS"));
    centreShorterOnTaller(emoji, label);
    // Done before the field is placed, because the field's position is worked out from where the
    // label ends up.
    verticallyAlign({emoji, label});

    auto& s = store();
    const std::string stored = s.stringForKey(kSupportKey);
    // An empty text stored under the key is removed, so that a blank address and one that was not
    // entered look the same in the store. The local copy is empty in either case and stays valid.
    if (stored.empty() && s.hasKey(kSupportKey)) {
        s.removeObject(kSupportKey);
        s.synchronize();
    }
    SettingsTextField* field = makeField(content, kTagSupportEmail, false, true);
    // The space above the field equals the label's own top margin: a label at y 10, 40 high, puts
    // the field at 60. Its height is one and a half times the font size with the fraction dropped,
    // so size 17 gives 25.
    field->setGeometry(label->x(), label->y() + label->height() + label->y(), label->width(),
                       static_cast<int>(1.5 * metrics_->stg_cellFont.size()));
    field->setText(QString::fromStdString(stored));
    // The callbacks capture this screen, so the field must not outlive it; it is made inside the
    // row's content.
    field->onBeginEditing = [this](SettingsTextField* f) { configureStringTextFieldBeginEditing(f); };
    field->onEndEditing = [this](SettingsTextField* f) { configureStringTextFieldChanged(f); };
    // A stored address is checked as the row is built, so its state shows before any edit. An
    // empty field is left unchecked.
    if (!stored.empty())
        validateEmailAddress(field);
    return cell;
}

} // namespace settings
