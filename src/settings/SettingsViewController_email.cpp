// The e-mail server row and the e-mail alerts row.

#include "settings/SettingsViewController.h"

#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsCells.h"

#include <QLabel>

namespace settings {

SettingsCell* SettingsViewController::makeCellForUseOfMyEmailServer() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const bool relay =
        platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kSetting_MyEmailServer));
    chkBoxUseMyAppsEmailServer_ = makeCheckbox(metrics_->stg_cellCheckBoxFrame, 11, false, relay, QString(), content);
    QLabel* label = makeLabel(content, metrics_->stg_cellCheckboxLabelFrame,
                              text(relay ? "USE_APPS_EMAIL_SERVER_ENABLED_AND_ON" : "USE_APPS_EMAIL_SERVER_ENABLED_AND_OFF",
                                   "Tessivon"),
                              true);
    verticallyAlign({chkBoxUseMyAppsEmailServer_, label});
    return cell;
}

SettingsCell* SettingsViewController::makeCellForEmailAlerts() {
    SettingsCell* cell = makePlainCell();
    makeLongLabel(cell->contentView(), text("EMAIL_BARKING_ALERTS_SECTION_HEADER", "Tessivon"));
    return cell;
}

} // namespace settings
