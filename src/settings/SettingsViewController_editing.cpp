// The handlers that turn an edit into a write to the settings store, one per control kind,
// dispatching on the control's tag through the tables of SettingsFieldTable.

#include "settings/SettingsViewController.h"

#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "frame/UIColorProperties.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "settings/CheckBoxState.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsEmailRules.h"
#include "settings/SettingsFieldTable.h"

#include <QLabel>
#include <cmath>
#include <vector>

namespace settings {

namespace {

platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

std::string textOf(const QLineEdit* field) {
    return field->text().toStdString();
}

void colourField(SettingsTextField* field, bool valid) {
    if (valid)
        field->setColours(Qt::black, Qt::white);
    else
        field->setColours(Qt::white, Qt::red);
}

std::pair<double, double> frequencyRange() {
    if (auto* hub = frame::AppDelegateHub::shared())
        return {hub->frequencyMapping_minFrequency(), hub->frequencyMapping_maxFrequency()};
    return {frame::AppDelegateHub::kDefaultMinFrequency, frame::AppDelegateHub::kDefaultMaxFrequency};
}

} // namespace

// ---- Numeric fields ---------------------------------------------------------------------------------

void SettingsViewController::configureNumericTextFieldBeginEditing(SettingsTextField* field) {
    originalValueOfTextField_ = textOf(field);
    if (const NumericField* f = numericField(tagOf(field)))
        textFieldBeingEditedSection_ = f->section;
}

void SettingsViewController::configureNumericTextFieldChanged(SettingsTextField* field) {
    endEditing();
    const NumericField* f = numericField(tagOf(field));
    if (!f)
        return;
    const std::string key(f->key);
    const NumericEdit edit = parseNumericField(*f, textOf(field), services_.locale);
    if (edit.accepted) {
        if (f->kind == NumberKind::Integer)
            store().setInteger(key, static_cast<std::int64_t>(edit.value));
        else
            store().setFloat(key, static_cast<float>(edit.value));
        store().synchronize();
    } else {
        ADX_LOG("'%s' refused for %s: %s", textOf(field).c_str(), key.c_str(), edit.refusal.c_str());
    }
    // The field shows what the store holds, refused text or not.
    const std::string kept = formatNumber(storedNumber(*f), f->decimals, services_.locale);
    const std::string typed = trimSpacesAndTabs(textOf(field));
    field->setText(QString::fromStdString(kept));
    field->setColours(Qt::black, Qt::white);
    const int limitDecimals = edit.limit == std::trunc(edit.limit) ? 0 : f->decimals;
    tellNumberRefused(edit.reason, typed, formatNumber(edit.limit, limitDecimals, services_.locale), kept);
}

void SettingsViewController::tellNumberRefused(NumericRefusal reason, const std::string& typed,
                                               const std::string& limit, const std::string& kept) {
    // A number beyond the range is not dropped without a word: the owner is told the limit.
    if (const char* messageKey = refusalMessageKey(reason))
        showOkAlert(platform::localizedString("NUMBER_NOT_ACCEPTED_ALERT_TITLE"),
                    platform::fillPlaceholders(platform::localizedString(messageKey), {typed, limit, kept}));
}

// ---- Text fields --------------------------------------------------------------------------------------

void SettingsViewController::configureStringTextFieldBeginEditing(SettingsTextField* field) {
    originalValueOfTextField_ = textOf(field);
    if (auto f = textField(tagOf(field)))
        textFieldBeingEditedSection_ = f->section;
}

void SettingsViewController::abandonRunningServerTest() {
    if (!serverTest_.isRunning())
        return;
    serverTest_.abandon();
    if (testEmailButton_)
        testEmailButton_->setText(text("EMAILCONFIG_TEST_BUTTON_TEXT"));
}

void SettingsViewController::clearTestedState() {
    // A test still running tested the settings as they were: its answer no longer counts.
    abandonRunningServerTest();
    auto& s = store();
    const std::string testedKey(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully),
        alertsKey(settings_keys::kSetting_EmailedAlerts);
    const bool changes = s.boolForKey(testedKey) || s.boolForKey(alertsKey);
    s.setBool(testedKey, false);
    s.setBool(alertsKey, false);
    if (webEmailStatusLabel_)
        webEmailStatusLabel_->setText(QString::fromUtf8("\u274C"));
    // The alerts row is built again when what it shows changes: its box locks, and its caption,
    // which may need more lines than the one it had, says why.
    if (changes)
        rebuildSection(kSectionEmailAlerts);
}

void SettingsViewController::configureStringTextFieldChanged(SettingsTextField* field) {
    endEditing();
    const int tag = tagOf(field);
    const std::string typedText = textOf(field);
    const std::string trimmed = trimSpacesAndTabs(typedText);
    field->setText(QString::fromStdString(trimmed));
    const auto f = textField(tag);
    if (!f) {
        store().synchronize();
        return;
    }
    const std::string value = applyCase(trimmed, f->textCase);
    // A field only passed through (Tab walks every field) changes nothing: the server stays
    // tested, and no row is built anew under the keyboard. Anything typed counts as an edit.
    const bool unchanged = typedText == originalValueOfTextField_;
    if (f->isRecipient) {
        store().setString(f->key, value);
        store().synchronize();
        if (!unchanged)
            rebuildSection(kSectionEmailAlerts);
        return;
    }
    if (tag == kTagSupportEmail) {
        field->setText(QString::fromStdString(value));
        if (!value.empty()) {
            store().setString(f->key, value);
            validateEmailAddress(field);
        } else {
            store().removeObject(f->key);
            field->setColours(Qt::black, Qt::white);
        }
        store().synchronize();
        return;
    }
    // The owner's mail server: any change must be tested again before alerts can go out.
    store().setString(f->key, value);
    if (unchanged) {
        store().synchronize();
        return;
    }
    if (tag == kTagServer) {
        if (value == kWebmailSmtpHost)
            showOkAlert(platform::localizedString("EMAIL_USING_GMAIL_SERVER_ALERT_TITLE"),
                        platform::localizedString("EMAIL_USING_GMAIL_SERVER_ALERT_MESSAGE"));
        configureEmailWebSetupButton(rowButton_, value);
        // The secure box says the port the typed server will be reached on.
        if (secureConnectionLabel_)
            secureConnectionLabel_->setText(QString::fromStdString(secureConnectionWords(value)));
    }
    if (f->clearsTestedState)
        clearTestedState();
    store().synchronize();
}

bool SettingsViewController::isValidEmailAddress(const std::string& address) {
    return isValidMailAddress(address);
}

void SettingsViewController::validateEmailAddress(SettingsTextField* field) {
    colourField(field, isValidEmailAddress(textOf(field)));
}

// ---- Whistle fields -------------------------------------------------------------------------------------

void SettingsViewController::textFieldBeginEditing(SettingsTextField* field) {
    originalValueOfTextField_ = textOf(field);
    textFieldBeingEditedSection_ = tagOf(field) > 9 ? kSectionTritoneWhistle : kSectionWhistle;
}

void SettingsViewController::textFieldChanged(SettingsTextField* field) {
    endEditing();
    const int tag = tagOf(field);
    const std::string key = whistleKey(tag);
    if (key.empty())
        return;
    const std::string typed = trimSpacesAndTabs(textOf(field));
    const WhistleEdit edit = checkWhistleField(tag, typed, originalValueOfTextField_, services_.locale);
    const bool frequency = whistleQuantity(tag) == WhistleQuantity::Frequency;
    if (edit.clamped)
        ADX_LOG("'%s' for %s is beyond its range: %s", typed.c_str(), key.c_str(), edit.text.c_str());
    field->setText(QString::fromStdString(edit.text));
    if (frequency)
        store().setInteger(key, static_cast<std::int64_t>(edit.number));
    else
        store().setFloat(key, static_cast<float>(edit.number));
    store().synchronize();
}

// ---- Mood frequency fields --------------------------------------------------------------------------------

void SettingsViewController::configureLabelFrequencyTextFieldBeginEditing(SettingsTextField* field) {
    originalValueOfTextField_ = textOf(field);
    textFieldBeingEditedSection_ = kSectionMoodFrequencies;
}

void SettingsViewController::configureLabelFrequencyTextFieldChanged(SettingsTextField* field) {
    endEditing();
    const auto [lo, hi] = frequencyRange();
    const int tag = tagOf(field);
    const std::string typed = trimSpacesAndTabs(textOf(field));
    const NumericEdit edit = checkMoodFrequency(typed, lo, hi);
    if (!edit.accepted) {
        // The red field is the whole answer: it stays red, and the stored value stays, until a
        // frequency within the range is typed.
        ADX_LOG("'%s' for mood %d: %s", typed.c_str(), tag, edit.refusal.c_str());
        colourField(field, false);
        return;
    }
    const auto value = static_cast<std::int64_t>(edit.value);
    colourField(field, true);
    if (const MoodField* mood = moodField(tag)) {
        store().setInteger(std::string(mood->key), value);
        store().synchronize();
        // The sample follows the typed frequency.
        colourSample(moodSample(tag), value);
    }
}

// ---- Check boxes ---------------------------------------------------------------------------------------------

void SettingsViewController::checkboxChanged(interface::SCO_CheckBox* box) {
    endEditing();
    if (!box)
        return;
    const int tag = tagOf(box);
    const bool checked = box->isChecked();
    if (checked && tag == 9)
        showOkAlert(platform::localizedString("REMOTE_MONITORING_INFO_ALERT_TITLE"),
                    platform::localizedString("REMOTE_MONITORING_INFO_ALERT_MESSAGE"));
    const CheckBoxField* f = checkBoxField(tag);
    if (!f)
        return;
    const std::string key(f->key);
    auto& s = store();
    if (tag == 14) {
        const bool usable =
            emailAlertsMayBeEnabled(s.boolForKey(std::string(settings_keys::kSetting_MyEmailServer)),
                                    s.boolForKey(std::string(settings_keys::kSetting_mailConfig_HasBeenTestedSuccessfully)));
        if (!checked || usable)
            s.setBool(key, checked);
    } else if (tag == 15) {
        storeLocationTick(checked);
    } else if (tag == 12 || tag == 13) {
        // A test mark stands for the way of reaching the server that was tested (a certificate
        // check can make a tested server fail): a new way must be tested again, as a new server
        // must, and a test still running tried the old way.
        s.setBool(key, checked);
        clearTestedState();
        // Untested, the row offers its webmail help again, as a rebuilt row would.
        configureEmailWebSetupButton(rowButton_,
                                     s.stringForKey(std::string(settings_keys::kSetting_EmailConfig_Server)));
    } else {
        s.setBool(key, checked);
        if (checked && f->exclusiveWith != 0) {
            QWidget* other = nullptr;
            switch (f->exclusiveWith) {
            case 1: other = chkBox1_; break;
            case 2: other = chkBox2_; break;
            case 4: other = chkBox4_; break;
            case 5: other = chkBox5_; break;
            default: break;
            }
            if (auto* otherBox = qobject_cast<interface::SCO_CheckBox*>(other)) {
                s.setBool(std::string(checkBoxField(f->exclusiveWith)->key), false);
                setCheckBoxState(otherBox, false);
            }
        }
    }
    s.synchronize();
    for (int section : f->rebuilds)
        rebuildSection(section);
}

} // namespace settings
