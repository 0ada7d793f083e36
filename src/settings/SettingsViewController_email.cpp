// The e-mail server row (the relay or the owner's own server, its test send and the webmail
// help button) and the e-mail alerts row (the alerts box, the two intervals and up to ten
// recipients with their confirmation codes).

#include "settings/SettingsViewController.h"

#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/mail/MessageBuilder.h"
#include "platform/Dispatch.h"
#include "platform/ui/Fonts.h"
#include "remote/AdxEmailAlertManager.h"
#include "settings/CheckBoxState.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsEmailRules.h"
#include "settings/SettingsFieldTable.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;
namespace keys = settings_keys;

namespace {

// Draws both e-mail rows from the shared user defaults, so a rebuilt row shows what is stored, not
// what a widget last held. A test send starts in testEmailConnection and ends, by answer or
// time-out, in serverTestCompleted, which stores whether the server passed. Both row builders read
// that flag, and together with the relay choice it decides whether alerts may be on. With the
// relay, a recipient is confirmed by a code derived from the address: sendConfirmationEmail mails
// it, and the row compares it with the stored one. Callbacks that outlive a click hold guarded
// pointers, since the screen or a button may be gone by then.
platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

std::string k(std::string_view key) {
    return std::string(key);
}

std::string textOf(const QLineEdit* field) {
    return field->text().toStdString();
}

} // namespace

// Condenses the six stored server settings into one number. testEmailConnection takes it when a
// test begins and serverTestCompleted takes it again when the answer arrives, so a change made in
// between can be noticed. A further setting that affects sending has to be added here too, or
// changing it during a test would go unseen.
std::uint64_t SettingsViewController::storedServerFingerprint() const {
    auto& s = store();
    return ServerTestTracker::fingerprint(
        s.stringForKey(k(keys::kSetting_EmailConfig_Server)), s.stringForKey(k(keys::kSetting_EmailConfig_Login)),
        s.stringForKey(k(keys::kSetting_EmailConfig_Password)), s.stringForKey(k(keys::kSetting_EmailConfig_From)),
        s.boolForKey(k(keys::kSetting_EmailConfig_IsSecure)),
        s.boolForKey(k(keys::kSetting_EmailConfig_IsSSLValidated)));
}

// Answers from a compacted copy of the stored recipients and writes nothing back, unlike
// validateEmailsAndConfirmationCodes. The call at the end is qualified with the namespace because
// this member has the same name as the free function and would hide it.
bool SettingsViewController::alertsReachARecipient(bool relay) const {
    auto& s = store();
    // The arrays have ten places while the loop runs to kMaximumRecipients, so the two numbers
    // must be changed together.
    std::array<std::optional<std::string>, 10> addresses, codes;
    for (int n = 1; n <= kMaximumRecipients; ++n) {
        // Recipients are numbered from 1 in the stored keys and from 0 in the arrays: recipient 10
        // goes to index 9.
        addresses[static_cast<std::size_t>(n - 1)] = s.optionalStringForKey(recipientAddressKey(n));
        codes[static_cast<std::size_t>(n - 1)] = s.optionalStringForKey(recipientCodeKey(n));
    }
    // The same tests the alerts are sent under.
    return settings::alertsReachARecipient(
        compactRecipients(addresses, codes), relay,
        [](const std::string& address) { return platform::mail::MessageBuilder::isValidMailbox(address); },
        [](const std::string& address) { return frame::AppDelegate::generateUUIDStringFromString(address).value_or(""); });
}

// ---- Validation -----------------------------------------------------------------------------------

bool SettingsViewController::validateUsersEmailServerConfig() {
    auto& s = store();
    // The check reads the store, not the fields, so text still being typed does not count until it
    // has been stored. testEmailConnection calls endEditing before it comes here.
    const ServerConfigCheck check = validateServerConfig(
        s.stringForKey(k(keys::kSetting_EmailConfig_Server)), s.stringForKey(k(keys::kSetting_EmailConfig_Login)),
        s.stringForKey(k(keys::kSetting_EmailConfig_Password)), s.stringForKey(k(keys::kSetting_EmailConfig_From)));
    if (!check.ok)
        showOkAlert("Email Server Configuration Problems", check.message);
    return check.ok;
}

// Rewrites the stored recipients as the compacted list, numbered from 1 without gaps. If two
// entries remain, they take numbers 1 and 2, and numbers 3 to 10 have neither an address nor a
// code stored. It shows no message to the owner.
void SettingsViewController::validateEmailsAndConfirmationCodes() {
    auto& s = store();
    std::array<std::optional<std::string>, 10> addresses, codes;
    for (int n = 1; n <= kMaximumRecipients; ++n) {
        addresses[static_cast<std::size_t>(n - 1)] = s.optionalStringForKey(recipientAddressKey(n));
        codes[static_cast<std::size_t>(n - 1)] = s.optionalStringForKey(recipientCodeKey(n));
    }
    const std::vector<Recipient> list = compactRecipients(addresses, codes);
    // Every number is cleared before the list is written back, because the new list may be shorter
    // than the old one. Without this a dropped recipient would survive under a higher number.
    for (int n = 1; n <= kMaximumRecipients; ++n) {
        s.removeObject(recipientAddressKey(n));
        s.removeObject(recipientCodeKey(n));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        s.setString(recipientAddressKey(n), list[i].address);
        // An empty code is left out, so its key stays absent instead of holding an empty string.
        if (!list[i].code.empty())
            s.setString(recipientCodeKey(n), list[i].code);
    }
    s.synchronize();
}

// ---- The help button --------------------------------------------------------------------------------

void SettingsViewController::configureEmailWebSetupButton(QPushButton* button, const std::string& server) {
    if (!button)
        return;
    // Hidden first, so that a button shown for an earlier server disappears when the host no
    // longer matches.
    button->hide();
    // Spaces and tabs around the host and the case of its letters do not matter for the match.
    if (applyCase(trimSpacesAndTabs(server), TextCase::Lower) != kWebmailSmtpHost)
        return;
    button->show();
    button->setText("Gmail");
    button->setGeometry(button->x(), button->y(), width(), button->height());
    metrics_->setSizeThatFits(button);
    // The address is kept for openWebAtGmail, which does nothing as long as it is empty.
    webEmailConfigURL_ = kWebmailHelpPage;
}

void SettingsViewController::openWebAtGmail() {
    if (!webEmailConfigURL_.empty() && services_.openURL)
        services_.openURL(webEmailConfigURL_);
}

// ---- The test send --------------------------------------------------------------------------------------

void SettingsViewController::testEmailConnection() {
    endEditing();
    // The validation comes last because it can raise an alert. A click while a test is still
    // running is therefore dropped without a message.
    if (!testEmailButton_ || serverTest_.isRunning() || !validateUsersEmailServerConfig())
        return;
    testEmailButton_->setText("...");
    AdxEmailAlertManager* manager = services_.emailAlertManager ? services_.emailAlertManager() : nullptr;
    // Without a manager no answer would ever arrive, so the title is put back at once and no test
    // is begun.
    if (!manager) {
        testEmailButton_->setText(text("EMAILCONFIG_TEST_BUTTON_TEXT"));
        return;
    }
    manager->reset();
    // The test is registered before the send, so that even an immediate answer finds it running.
    // Its number goes into both callbacks below and ties them to this one send.
    const std::uint64_t test = serverTest_.begin(storedServerFingerprint());
    // The guarded pointer turns null when the screen is destroyed, and both callbacks check it
    // before touching a member.
    QPointer<SettingsViewController> self(this);
    manager->sendTestMessagewithCompletion([self, test](bool success, const std::string& error) {
        if (self)
            self->serverTestCompleted(test, success, error);
    });
    // An answer that never comes must not leave "..." for good.
    platform::dispatch::afterMain(services_.serverTestTimeout, [self, test] {
        if (!self)
            return;
        // The timer fires even when the answer came long ago. Suppose test 1 was answered and test
        // 2 is running when the timer of test 1 fires: the numbers differ, so test 2 is left alone
        // and its button keeps showing "...".
        if (self->serverTest_.runningTest() != test) {
            // Answered, or dropped when the settings changed: nothing may still show "...".
            if (!self->serverTest_.isRunning() && self->testEmailButton_)
                self->testEmailButton_->setText(self->text("EMAILCONFIG_TEST_BUTTON_TEXT"));
            return;
        }
        // The test is taken off the tracker before the failure is reported. The number 0 then
        // skips the tracker check in serverTestCompleted, which would otherwise refuse a test that
        // is no longer running.
        self->serverTest_.abandon();
        self->serverTestCompleted(0, false, "no answer from the server (timed out)");
    });
}

void SettingsViewController::serverTestCompleted(std::uint64_t test, bool success, const std::string& error) {
    // test 0: the time-out, already taken off the tracker.
    if (test != 0 && !serverTest_.complete(test, storedServerFingerprint())) {
        // An ignored answer leaves the stored flags, the status mark and the alerts box as they
        // were.
        ADX_LOG("A server test answer for settings no longer in force is ignored");
        // The button waits for no answer now: the owner may test the settings in force.
        if (!serverTest_.isRunning() && testEmailButton_)
            testEmailButton_->setText(text("EMAILCONFIG_TEST_BUTTON_TEXT"));
        return;
    }
    auto& s = store();
    const std::string from = s.stringForKey(k(keys::kSetting_EmailConfig_From));
    // This flag outlives the screen: both row builders read it to choose the mark, the help button
    // and whether alerts may be enabled.
    s.setBool(k(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), success);
    std::string message;
    if (success) {
        if (rowButton_)
            rowButton_->hide();
        // A successful test also turns the alerts on, whatever the owner had chosen before. A
        // failed one turns them off in the store and on the screen.
        s.setBool(k(keys::kSetting_EmailedAlerts), true);
        if (webEmailStatusLabel_)
            webEmailStatusLabel_->setText(QString::fromUtf8("\u2714\uFE0F"));
        message = platform::fillPlaceholders(platform::localizedString("EMAIL_TEST_MESSAGE_SENT"), {from});
    } else {
        configureEmailWebSetupButton(rowButton_, s.stringForKey(k(keys::kSetting_EmailConfig_Server)));
        // The cast gives null when there is no alerts box at the moment, and then only the stored
        // setting changes.
        if (auto* box = qobject_cast<interface::SCO_CheckBox*>(chkBoxEmailedAlerts_.data()))
            setCheckBoxState(box, false);
        s.setBool(k(keys::kSetting_EmailedAlerts), false);
        if (webEmailStatusLabel_)
            webEmailStatusLabel_->setText(QString::fromUtf8("\u274C"));
        message = platform::fillPlaceholders(platform::localizedString("EMAIL_TEST_MESSAGE_FAIL"), {from, error});
    }
    s.synchronize();
    if (testEmailButton_)
        testEmailButton_->setText(text("EMAILCONFIG_TEST_BUTTON_TEXT"));
    showOkAlert(platform::localizedString("EMAIL_TEST_MESSAGE_ALERT_TITLE"), message);
    // The rebuild comes after the flags are stored, because makeCellForEmailAlerts works out the
    // box, its lock and the caption from them.
    if (success)
        rebuildSection(kSectionEmailAlerts);
}

// ---- Confirmation codes -----------------------------------------------------------------------------------

void SettingsViewController::sendConfirmationEmail(QPushButton* button) {
    if (!button)
        return;
    // A row's address field has the start tag and its send button the start tag plus 2. With a
    // start tag of 30 the button carries 32, and 32 - 2 finds the address field again.
    SettingsTextField* field = fieldWithTag(kSectionEmailAlerts, tagOf(button) - 2);
    if (!field)
        return;
    const std::string address = applyCase(textOf(field), TextCase::Lower);
    // The code is computed from the address and is not stored here.
    // addTextFieldPairAndButtonRowToCell computes a code from the stored address to judge what was
    // entered.
    const std::string code = frame::AppDelegate::generateUUIDStringFromString(address).value_or("");
    // One code at a time for a row: whether one is on its way is the screen's to know, whatever
    // its button shows (a rebuilt row shows its title again).
    const int row = tagOf(button);
    if (std::find(confirmationsSending_.begin(), confirmationsSending_.end(), row) != confirmationsSending_.end())
        return;
    AdxEmailAlertManager* manager = services_.emailAlertManager ? services_.emailAlertManager() : nullptr;
    if (!manager || code.empty())
        return;
    // The row is marked as sending only after the checks above, since an early return past this
    // point would leave it blocked with no callback to release it.
    confirmationsSending_.push_back(row);
    button->setText("...");
    manager->reset();
    QPointer<SettingsViewController> self(this);
    // The button has its own guard because a rebuild can destroy it while the screen lives on. The
    // result is then still shown, and just the title is not restored.
    QPointer<QPushButton> sender(button);
    manager->sendConfirmationCode(code, address, [self, sender, address, row](bool success, const std::string& error) {
        if (!self)
            return;
        // Released on success and on failure alike, so the owner can ask for the code again.
        std::erase(self->confirmationsSending_, row);
        const std::string relay = self->services_.relaySenderAddress ? self->services_.relaySenderAddress() : "";
        if (success)
            self->showOkAlert(
                platform::localizedString("EMAIL_CONFIRMATION_CODE_SENT_ALERT_TITLE"),
                platform::fillPlaceholders(platform::localizedString("EMAIL_CONFIRMATION_CODE_SENT_ALERT_MESSAGE"),
                                           {address, relay}));
        else
            self->showOkAlert(
                platform::localizedString("EMAIL_CONFIRMATION_CODE_SEND_FAILURE_ALERT_TITLE"),
                platform::fillPlaceholders(
                    platform::localizedString("EMAIL_CONFIRMATION_CODE_SEND_FAILURE_ALERT_MESSAGE"), {address, error}));
        if (sender)
            sender->setText(self->text("EMAILED_ALERTS_EMAIL_CONFIRMATION_BUTTON_TITLE"));
    });
}

// ---- The rows ------------------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForUseOfMyEmailServer() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    auto& s = store();
    const bool relay = s.boolForKey(k(keys::kSetting_MyEmailServer));
    const bool tested = s.boolForKey(k(keys::kSetting_mailConfig_HasBeenTestedSuccessfully));
    // With neither the relay nor a tested server there is nothing to send alerts through, so the
    // stored choice is switched off while the row is being built.
    if (!relay && !tested) {
        s.setBool(k(keys::kSetting_EmailedAlerts), false);
        s.synchronize();
    }
    chkBoxUseMyAppsEmailServer_ = makeCheckbox(metrics_->stg_cellCheckBoxFrame, 11, false, relay, QString(), content);
    QLabel* caption = makeLabel(
        content, metrics_->stg_cellCheckboxLabelFrame,
        text(relay ? "USE_APPS_EMAIL_SERVER_ENABLED_AND_ON" : "USE_APPS_EMAIL_SERVER_ENABLED_AND_OFF", "Tessivon"), true);
    verticallyAlign({chkBoxUseMyAppsEmailServer_, caption});
    // Cleared before the early return, because with the relay neither widget is made. The test
    // code checks both for null and so does not reach for those of an earlier row.
    testEmailButton_ = nullptr;
    webEmailStatusLabel_ = nullptr;
    if (relay)
        return cell;

    // makeCellForEmailAlerts uses the same two members with its own text box frame, so they have
    // to be set before any option row is added. The test button below also takes its x from
    // optionTextBoxFrame_.
    optionLabelFrame_ = metrics_->stg_cellConfigureRemoteMonitoringLabelFrame;
    optionTextBoxFrame_ = metrics_->stg_cellConfigureEmailServerTextboxFrame;
    const double g = metrics_->stg_cellAlertEmailsInterLineSpacing;
    double y = caption->y() + caption->height() + g;
    struct TextRow {
        const char* key;
        int tag;
        std::string_view setting;
    };
    for (const TextRow& r : {TextRow{"EMAILCONFIG_SERVER", kTagServer, keys::kSetting_EmailConfig_Server},
                             TextRow{"EMAILCONFIG_LOGIN", kTagLogin, keys::kSetting_EmailConfig_Login},
                             TextRow{"EMAILCONFIG_PASSWORD", kTagPassword, keys::kSetting_EmailConfig_Password},
                             TextRow{"EMAILCONFIG_FROM", kTagFrom, keys::kSetting_EmailConfig_From}}) {
        SettingsTextField* field = nullptr;
        // Each call returns the height of the row it added, and y moves on by that plus the gap.
        y += addOptionAndTextFieldRowToCell(cell, y, text(r.key), QString::fromStdString(s.stringForKey(k(r.setting))),
                                            r.tag, true, &field) +
             g;
        // This masks the characters on the screen only; the field's text() still returns what was
        // typed.
        if (r.tag == kTagPassword)
            field->setEchoMode(QLineEdit::Password);
    }
    // Remembered so that the test button can be centred against the two check box rows together.
    const double firstBoxY = y;
    double h1 = 0, h2 = 0;
    secureConnectionLabel_ = addOptionAndCheckboxRowToCell(
        cell, y, QString::fromStdString(secureConnectionWords(s.stringForKey(k(keys::kSetting_EmailConfig_Server)))),
        &h1, s.boolForKey(k(keys::kSetting_EmailConfig_IsSecure)), 12, true);
    y += h1 + g;
    addOptionAndCheckboxRowToCell(cell, y, text("EMAILCONFIG_SSL_VALIDATION"), &h2,
                                  s.boolForKey(k(keys::kSetting_EmailConfig_IsSSLValidated)), 13, true);
    const double secondBottom = y + h2;

    testEmailButton_ = new QPushButton(text("EMAILCONFIG_TEST_BUTTON_TEXT"), content);
    testEmailButton_->setObjectName("testEmailButton");
    testEmailButton_->setFont(Fonts::font(metrics_->stg_cellButtonFont));
    testEmailButton_->setGeometry(0, 0, static_cast<int>(metrics_->stg_cellTrainButtonFrame.width),
                                  static_cast<int>(metrics_->stg_cellTrainButtonFrame.height));
    metrics_->setSizeThatFits(testEmailButton_);
    metrics_->addBordersToObject(testEmailButton_);
    // The x leaves room for a check box as wide as its row is high, plus 20. For the y, take a
    // first box at 200, both rows 30 high, a gap of 10 and a button 40 high: the second row ends
    // at 270, and 200 + (70 + 10 - 40) / 2 gives 220. The added gap puts the button half a gap
    // below the exact middle.
    testEmailButton_->move(
        static_cast<int>(optionTextBoxFrame_.x + h2 + 20),
        static_cast<int>(std::floor(firstBoxY + (secondBottom - firstBoxY + g - testEmailButton_->height()) / 2.0)));
    connect(testEmailButton_, &QPushButton::clicked, this, [this] { testEmailConnection(); });

    webEmailStatusLabel_ = new QLabel(
        tested ? QString::fromUtf8("\u2714\uFE0F") : QString::fromUtf8("\u274C"), content);
    webEmailStatusLabel_->setFont(Fonts::font(metrics_->stg_cellTrainButtonFont));
    webEmailStatusLabel_->adjustSize();
    // The mark and then the help button are placed from the measured size of their left neighbour,
    // so each has to be sized before the next is positioned.
    webEmailStatusLabel_->move(testEmailButton_->x() + testEmailButton_->width() + 5,
                               testEmailButton_->y() + (testEmailButton_->height() - webEmailStatusLabel_->height()) / 2);

    rowButton_ = new QPushButton(content);
    rowButton_->setObjectName("webmailHelpButton");
    rowButton_->setFont(Fonts::font(metrics_->stg_cellButtonFont));
    rowButton_->setGeometry(webEmailStatusLabel_->x() + webEmailStatusLabel_->width() + 5, testEmailButton_->y(),
                            static_cast<int>(metrics_->stg_cellTrainButtonFrame.width), testEmailButton_->height());
    // After a passed test no help is offered. Otherwise the button appears only if the stored host
    // is the webmail one.
    if (tested)
        rowButton_->hide();
    else
        configureEmailWebSetupButton(rowButton_, s.stringForKey(k(keys::kSetting_EmailConfig_Server)));
    metrics_->addBordersToObject(rowButton_);
    connect(rowButton_, &QPushButton::clicked, this, [this] { openWebAtGmail(); });
    return cell;
}

// Adds one recipient row and returns its height for the caller to add to y. It has three forms: an
// address field alone, address and code with a mark, or these plus a send button while the code
// does not match. The fields and the button take startTag, startTag + 1 and startTag + 2, which
// sendConfirmationEmail relies on.
double SettingsViewController::addTextFieldPairAndButtonRowToCell(SettingsCell* cell, double y,
                                                                  const std::string& address, const std::string& code,
                                                                  int startTag, bool onlyAddress) {
    QWidget* content = cell->contentView();
    // Only x, width and height come from the column frame; the y is that of the current row.
    auto place = [&](QWidget* w, const Rect& f) {
        w->setGeometry(static_cast<int>(f.x), static_cast<int>(y), static_cast<int>(f.width),
                       static_cast<int>(f.height));
    };
    SettingsTextField* addressField = makeField(content, startTag, false, true);
    place(addressField, textFieldPair1Frame_);
    addressField->setText(QString::fromStdString(address));
    addressField->onBeginEditing = [this](SettingsTextField* f) { configureStringTextFieldBeginEditing(f); };
    addressField->onEndEditing = [this](SettingsTextField* f) { configureStringTextFieldChanged(f); };
    double height = textFieldPair1Frame_.height;
    // Codes are not used with the owner's own server, and a blank row has no address to confirm
    // yet.
    if (onlyAddress || address.empty())
        return height;
    SettingsTextField* codeField = makeField(content, startTag + 1, false, true);
    place(codeField, textFieldPair2Frame_);
    codeField->setText(QString::fromStdString(code));
    codeField->onBeginEditing = [this](SettingsTextField* f) { configureStringTextFieldBeginEditing(f); };
    codeField->onEndEditing = [this](SettingsTextField* f) { configureStringTextFieldChanged(f); };
    // The row counts as confirmed when the stored code equals the one computed from its address,
    // so a different address needs a different code.
    const bool confirmed = frame::AppDelegate::generateUUIDStringFromString(address).value_or("") == code;
    auto* mark = new QLabel(confirmed ? QString::fromUtf8("\u2705") : QString::fromUtf8("\u274C"), content);
    mark->setFont(Fonts::font(metrics_->stg_cellTrainButtonFont));
    mark->adjustSize();
    mark->move(codeField->x() + codeField->width() + 2, static_cast<int>(y));
    if (confirmed)
        return height;
    auto* send = new QPushButton(text("EMAILED_ALERTS_EMAIL_CONFIRMATION_BUTTON_TITLE"), content);
    setTag(send, startTag + 2);
    send->setFont(Fonts::font(metrics_->stg_cellButtonFont));
    place(send, textFieldPair3Frame_);
    // Replaces the x of the column frame: the button follows the mark, whose width depends on the
    // font.
    send->move(mark->x() + mark->width() + 5, static_cast<int>(y));
    metrics_->setSizeThatFits(send);
    metrics_->addBordersToObject(send);
    connect(send, &QPushButton::clicked, this, [this, send] { sendConfirmationEmail(send); });
    // The button may be taller than the field. With 34 against 30 the next row starts 34 plus the
    // gap further down, so the rows do not overlap.
    return std::max<double>(send->height(), addressField->height());
}

SettingsCell* SettingsViewController::makeCellForEmailAlerts() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    auto& s = store();
    const bool relay = s.boolForKey(k(keys::kSetting_MyEmailServer));
    const bool tested = s.boolForKey(k(keys::kSetting_mailConfig_HasBeenTestedSuccessfully));
    const bool usable = emailAlertsMayBeEnabled(relay, tested);
    // Corrects a choice left on from a time when alerts could be sent, for example after the relay
    // was turned off with no tested server behind it. The store is written only when there is
    // something to correct.
    if (!usable && s.boolForKey(k(keys::kSetting_EmailedAlerts))) {
        s.setBool(k(keys::kSetting_EmailedAlerts), false);
        s.synchronize();
    }
    const bool on = usable && s.boolForKey(k(keys::kSetting_EmailedAlerts));
    chkBoxEmailedAlerts_ = makeCheckbox(metrics_->stg_cellCheckBoxFrame, 14, !usable, on,
                                        QString::fromUtf8("\U0001F512"), content);
    // The caption depends on whether a recipient can be reached as well as on the box, so an
    // enabled box can still come with different words.
    QLabel* caption =
        makeLongLabel(content, text(emailedAlertsCaptionKey(on, relay, tested, alertsReachARecipient(relay))));
    emailedAlertsCaption_ = caption;
    verticallyAlign({chkBoxEmailedAlerts_, caption});

    optionLabelFrame_ = metrics_->stg_cellConfigureRemoteMonitoringLabelFrame;
    optionTextBoxFrame_ = metrics_->stg_cellConfigureRemoteMonitoringTextboxFrame;
    const double g = metrics_->stg_cellAlertEmailsInterLineSpacing;
    double y = caption->y() + caption->height() + g;
    // The tag of each interval field is also its key in the numeric field table. The result of
    // numericField is dereferenced directly, so the table must have entries for 14 and 15.
    y = addOptionPlusNumericFieldRowToCell(cell, y, text("EMAILED_ALERTS_PERIODIC_DISPATCH_INTERVAL"),
                                           storedNumber(*numericField(14)),
                                           false, 14, true) +
        g;
    y = addOptionPlusNumericFieldRowToCell(
            cell, y, text("EMAILED_ALERTS_CONSECUTIVE_BARKING_DISPATCH_INTERVAL", "Tessivon"),
            storedNumber(*numericField(15)), false, 15, true) +
        g;

    // addTextFieldPairAndButtonRowToCell reads these three members, so they must be set before the
    // first recipient row. The titles use the first two, which keeps them above their columns.
    textFieldPair1Frame_ = metrics_->stg_cellAlertEmailsAddressFrame;
    textFieldPair2Frame_ = metrics_->stg_cellAlertEmailsConfirmationFrame;
    textFieldPair3Frame_ = metrics_->stg_cellAlertEmailsConfirmationSendFrame;
    // Captures y by reference and does not advance it, so both titles land on the same line. Their
    // height is 1.4 times the font size: a size of 10 gives 14.
    auto columnTitle = [&](const char* key, const Rect& column) {
        auto* t = new QLabel(text(key), content);
        t->setFont(Fonts::font(metrics_->stg_cellAlertEmailsAddressTitleFont));
        t->setAlignment(Qt::AlignCenter);
        t->setGeometry(static_cast<int>(column.x), static_cast<int>(y), static_cast<int>(column.width),
                       static_cast<int>(metrics_->stg_cellAlertEmailsAddressTitleFont.size() * 1.4));
        shrinkToFit(t, 0.75);
        return t;
    };
    QLabel* title = columnTitle("EMAILED_ALERTS_EMAIL_ADDRESS_COLUMN_TITLE", textFieldPair1Frame_);
    // The code column has a title only with the relay, matching the rows below, which leave out
    // the code field otherwise.
    if (relay)
        columnTitle("EMAILED_ALERTS_EMAIL_CONFIRMATION_CODE_TITLE", textFieldPair2Frame_);
    y += title->height() + g;

    // Has to run before the loop. Once the stored numbers have no gaps, the recipient numbered n
    // is drawn in row n - 1, and the tags, which are taken from the row, agree with the stored
    // numbers.
    validateEmailsAndConfirmationCodes();
    int rows = 0;
    for (int n = 1; n <= kMaximumRecipients; ++n) {
        auto address = s.optionalStringForKey(recipientAddressKey(n));
        if (!address)
            continue;
        y += addTextFieldPairAndButtonRowToCell(cell, y, *address, relay ? s.stringForKey(recipientCodeKey(n)) : "",
                                                recipientStartTag(rows), !relay) +
             g;
        ++rows;
    }
    // One blank row lets the owner add a recipient, unless the list is full. With three stored,
    // rows is 3 and the blank one is the fourth. Its height is not needed because nothing follows
    // it.
    if (rows < kMaximumRecipients)
        addTextFieldPairAndButtonRowToCell(cell, y, "", "", recipientStartTag(rows), !relay);
    return cell;
}

} // namespace settings
