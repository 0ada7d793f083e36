// The recorded-commands row and the boost row.

#include "settings/SettingsViewController.h"

#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsCells.h"

#include <QLabel>

namespace settings {

SettingsCell* SettingsViewController::makeCellForRecordingReprimandAndPraiseCommands() {
    SettingsCell* cell = makePlainCell();
    makeLongLabel(cell->contentView(), text("RECORDED_COMMANDS_SECTION_HEADER"));
    return cell;
}

SettingsCell* SettingsViewController::makeCellForBoostVolumeOfReprimandAndPraiseCommands() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    chkBoxBoost_ = makeCheckbox(
        metrics_->stg_cellCheckBoxFrame, 7, false,
        platform::UserDefaults::standard().boolForKey(
            std::string(settings_keys::kSetting_boostVolumeOfReprimandAndPraiseCommands)),
        QString(), content);
    QLabel* label = makeLabel(content, metrics_->stg_cellCheckboxLabelFrame,
                              text("BOOST_VOLUME_OF_REPRIMAND_AND_PRAISE_SWITCH_LABEL"), true);
    verticallyAlign({chkBoxBoost_, label});
    return cell;
}

} // namespace settings
