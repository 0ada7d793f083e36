// Sending: the session rule that opens every SMTP session, the alert message with its
// capture, the test and confirmation-code messages, and the text of a failed send.

#include "remote/AdxEmailAlertManager.h"

#include "frame/BuildSettings.h"
#include "frame/SettingsKeys.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/mail/MessageBuilder.h"
#include "platform/mail/ServerAddress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace keys = settings_keys;
using platform::Date;
using platform::UserDefaults;
using platform::mail::ConnectionType;
using platform::mail::MailError;
using platform::mail::MailErrorCode;
using platform::mail::MessageBuilder;
using platform::mail::OutgoingMessage;
using platform::mail::SmtpSession;
using platform::mail::SmtpSessionConfiguration;

namespace {

// startSend stores one of these first two texts: the snapshot one for an alert, the other for a
// test or confirmation mail.
constexpr const char* kSnapshotQueued = "Email of snapshot has been queued for send.";
constexpr const char* kTextQueued = "Email of text has been queued for send.";
constexpr const char* kNotUsingRelay = "Incorrect logic. Not using the app's own email server";

std::string key(std::string_view k) { return std::string(k); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// all_of is true for an empty range, so an empty string counts as blank.
bool isBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Matches the domain itself or a name below it. The dot before the suffix is required: for
// "example.com", "mail.example.com" matches and "myexample.com" does not. Only the host is
// lowered, so the domain must be passed in lower case.
bool hostIsInDomain(const std::string& host, const std::string& domain) {
    std::string h = lower(host);
    if (h == domain) return true;
    return h.size() > domain.size() && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
           h[h.size() - domain.size() - 1] == '.';
}

// The separator is exactly a comma and one space. "a, b" is cut at index 1 and the next piece
// starts at 3; "a,b" stays one piece, and an empty list gives one empty piece.
std::vector<std::string> splitRecipients(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(", ", start);
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return out;
}

} // namespace

// One pass over the input, so the '&' of an entity just written is not escaped again. Escape a
// text once only: a second call would escape that '&'.
std::string AdxEmailAlertManager::escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The texts are escaped before they go in, while the link is built here as markup and goes in as
// it is. Without a product page the link is empty; without a picture it shows the product name.
std::string AdxEmailAlertManager::alertBodyHtml(const std::string& subjectText, const std::string& deviceName,
                                                const std::string& productPage, const std::string& linkPicture) {
    std::string link;
    if (!productPage.empty()) {
        const std::string shown = linkPicture.empty()
                                      ? std::string(kProductName)
                                      : "<img src=\"" + escapeHtml(linkPicture) + "\" align=\"middle\">";
        link = "<br><a href=\"" + escapeHtml(productPage) + "\">" + shown + "</a>";
    }
    return formatWithArguments("<p>%@ %@ %@.%@</p><br><br><br><p>%@</p>",
                               {escapeHtml(subjectText), escapeHtml(platform::localizedString("EMAIL_ALERT_SENT_TO_YOU_FROM")),
                                kProductName, link, escapeHtml(deviceName)});
}

// Fills printf-like placeholders with ready-made strings. "%@" takes the next argument, and "%2$@"
// takes the second without moving that count: "%2$@ %1$@ %@" with {"a", "b"} gives "b a a".
// Inserted text is not scanned again, so a percent sign in an argument survives. A missing
// argument adds nothing.
std::string AdxEmailAlertManager::formatWithArguments(const std::string& format,
                                                      const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // An optional position "N$".
        size_t position = 0;
        size_t k = j;
        while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k]))) ++k;
        // Digits count as a position only when '$' follows. In "%5d" j stays on the 5, which is no
        // conversion letter, so the percent sign is copied and "5d" follows as plain text.
        if (k > j && k < format.size() && format[k] == '$') {
            position = static_cast<size_t>(std::stoul(format.substr(j, k - j)));
            j = k + 1;
        }
        size_t end = j;
        while (end < format.size() && (format[end] == 'l' || format[end] == 'q')) ++end;
        if (end < format.size() && std::string_view("@dDiuU").find(format[end]) != std::string_view::npos) {
            size_t index = position > 0 ? position - 1 : next++;
            if (index < arguments.size()) out += arguments[index];
            i = end;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Uses local time and drops fractions of a second. tm counts years from 1900 and months from 0, so
// tm_year 124 and tm_mon 2 print as 2024 and 03; the time 07:08:09 prints as 070809.
std::string AdxEmailAlertManager::attachmentFileName(Date date) {
    auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d%02d%02d.jpg", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

void AdxEmailAlertManager::takeRelayPasswordWhenNoneIsHeld() {
    // The relay's password goes to the relay alone; an owner's server without a stored
    // password is offered an empty one.
    if (email_serverPassword_) return;
    if (usingRelay_ && relayAccount_) email_serverPassword_ = relayAccount_->password;
}

// Picks the password in the same order as takeRelayPasswordWhenNoneIsHeld but changes no field, so
// a session gets the relay's password even if that step has not run.
SmtpSessionConfiguration AdxEmailAlertManager::smtpSessionConfiguration() const {
    std::optional<std::string> password;
    if (email_serverPassword_) password = *email_serverPassword_;
    else if (usingRelay_ && relayAccount_) password = relayAccount_->password;
    return sessionRule(email_server_, email_serverRequiresAuthorisation_, email_serverLogin_, password.value_or(""),
                       email_serverWantsSecure_, email_serverChecksCertificate_, *appDelegate_);
}

// Everything comes in as a parameter, so the alerts' own fields and the stored settings read by
// testedOwnServer follow one rule. The connection type sets the usual port first, then a port in
// the host text replaces it: "mail.example.com:2525" without the secure setting gives StartTLS on
// 2525.
SmtpSessionConfiguration AdxEmailAlertManager::sessionRule(const std::string& host, bool requiresAuthorisation,
                                                           const std::string& login, const std::string& password,
                                                           bool wantsSecure, bool checksCertificate,
                                                           const EmailAlertEnvironment& environment) {
    SmtpSessionConfiguration c;
    // "HOST:PORT" names the port the owner's server listens on; the connection is encrypted
    // all the same, as the secure box says.
    const auto address = platform::mail::parseServerAddress(host);
    c.hostname = address ? address->host : host;
    if (requiresAuthorisation) {
        c.username = login;
        c.password = password;
    }
    // Tests c.hostname, where a port is already cut off, since a trailing ":465" would defeat the
    // suffix match. A webmail host gets TLS even with the secure setting off.
    if (hostIsInDomain(c.hostname, kWebmailDomain) || wantsSecure) {
        c.connectionType = ConnectionType::TLS;
        c.port = kImplicitTlsPort;
    } else {
        // Never clear: the password and the mails go only over an encrypted connection.
        c.connectionType = ConnectionType::StartTLS;
        c.port = kStartTlsPort;
    }
    if (address && address->port)
        c.port = *address->port;
    c.checkCertificate = checksCertificate;
    environment.configureTransport(c);
    return c;
}

// Gives a server only when the settings mark it as tested and the From address is a valid mailbox.
// A blank login means a session without authorisation.
std::optional<AdxEmailAlertManager::OwnServer> AdxEmailAlertManager::testedOwnServer(
    const EmailAlertEnvironment& environment) {
    auto& defaults = UserDefaults::standard();
    const std::string from = defaults.stringForKey(key(keys::kSetting_EmailConfig_From));
    if (!defaults.boolForKey(key(keys::kSetting_mailConfig_HasBeenTestedSuccessfully)) ||
        !MessageBuilder::isValidMailbox(from))
        return std::nullopt;
    // The same reading of the settings as the alerts' own (reset).
    const std::string login = defaults.stringForKey(key(keys::kSetting_EmailConfig_Login));
    OwnServer own;
    own.from = from;
    own.session = sessionRule(defaults.stringForKey(key(keys::kSetting_EmailConfig_Server)), !isBlank(login), login,
                              defaults.stringForKey(key(keys::kSetting_EmailConfig_Password)),
                              defaults.boolForKey(key(keys::kSetting_EmailConfig_IsSecure)),
                              defaults.boolForKey(key(keys::kSetting_EmailConfig_IsSSLValidated)), environment);
    return own;
}

// The first reason that applies wins. Callers with a completion block ask this before storing it,
// so a refusal does not replace the block of the mail in flight.
std::optional<std::string> AdxEmailAlertManager::refusalForTextSend() const {
    if (smtpSession_) return platform::localizedString("EMAIL_SEND_BUSY");
    if (usingRelay_ && !relayAccount_) return relayProblem_;
    if (isBlank(email_from_)) return platform::localizedString("EMAIL_NO_SENDER_ADDRESS");
    return std::nullopt;
}

std::string AdxEmailAlertManager::errorTextFor(const MailError& error) const {
    if (error.is(MailErrorCode::Certificate)) return platform::localizedString("EMAIL_SSL_CERTIFICATE_VALIDATION_FAILED");
    // The arguments are strings, so %li only marks the place of the code: code 7 gives "= 7:"
    // after the translated word, then description and suggestion in quotes.
    return formatWithArguments("%@ = %li: '%@' '%@'", {platform::localizedString("ERROR"), std::to_string(error.code),
                                                       platform::localizedString(error.description, "Errors"),
                                                       platform::localizedString(error.recoverySuggestion, "Errors")});
}

// Both send paths end here with a finished message. smtpSession_ is set before the send starts,
// because its presence is what refuses or postpones further mails.
void AdxEmailAlertManager::startSend(OutgoingMessage message, bool isAlert, const char* transientState) {
    auto session = SmtpSession::create(smtpSessionConfiguration());
    smtpSession_ = session;
    inFlightIsAlert_ = isAlert;
    auto& defaults = UserDefaults::standard();
    defaults.setString(key(keys::kActivityInProgressTransientState), transientState);
    defaults.synchronize();
    // The completion may run after the manager is gone; it holds life_ weakly and returns before
    // using this if that has expired.
    std::weak_ptr<int> life = life_;
    std::string login = email_serverLogin_;
    session->sendMessage(std::move(message), [this, life, session, login](const std::optional<MailError>& error) {
        if (life.expired()) return;
        if (error) {
            ADX_LOG("%s Error sending email:%s", login.c_str(), error->toString().c_str());
            messageFailed(session, *error);
        } else {
            ADX_LOG("%s Successfully sent email!", login.c_str());
            messageSent(session);
        }
    });
}

// Callers store savedBlock_ first, because a refusal or a failed build is reported through it from
// here.
void AdxEmailAlertManager::sendTextEmailTo(const std::string& address, const std::string& subjectText,
                                           const std::string& htmlBodyText) {
    if (smtpSession_) {
        // Not this send's block to call: it belongs to the mail in flight.
        ADX_LOG("Another e-mail is in flight; this one is not sent");
        return;
    }
    if (auto refusal = refusalForTextSend()) {
        ADX_LOG("E-mail not sent: %s", refusal->c_str());
        callSavedBlock(false, *refusal);
        return;
    }
    takeRelayPasswordWhenNoneIsHeld();
    MessageBuilder b;
    b.setFrom(email_from_);
    b.setTo({address});
    b.setSubject(subjectText);
    b.setHtmlBody(htmlBodyText);
    auto built = b.build();
    // On a build error no session has been made, so smtpSession_ stays null and a later mail can
    // go out.
    if (auto* error = std::get_if<MailError>(&built)) {
        ADX_LOG("E-mail not sent: %s", error->toString().c_str());
        callSavedBlock(false, errorTextFor(*error));
        return;
    }
    startSend(std::move(std::get<OutgoingMessage>(built)), false, kTextQueued);
}

// The checks run in order: a mail in flight postpones the alert, a capture that cannot be encoded
// ends in alertNotSent, and a missing relay account or a failed build ends in messageFailed. Only
// after these does startSend open a session.
void AdxEmailAlertManager::sendImageViaEmail(const std::shared_ptr<const AdxScreenSnapshot>& picture,
                                             const std::string& subjectText) {
    if (smtpSession_) {
        // A test or confirmation mail is in flight: this alert waits for it.
        ADX_LOG("Email alert waits for the mail in flight");
        // This alert did not go out, so it is taken back out of the count, which is kept from
        // falling below zero.
        if (numberOfEmailsSent_ > 0) --numberOfEmailsSent_;
        // The flag records the kind of alert that waits; the picture and subject are not kept
        // here.
        if (currentAlertIsClosing_) isClosingEmailAlertPending_ = true;
        else isAnotherEmailAlertPending_ = true;
        return;
    }
    takeRelayPasswordWhenNoneIsHeld();
    // One clock reading serves both the file name and the message date, so they agree.
    Date now = Date::now();
    std::string fileName = attachmentFileName(now);

    std::string html = alertBodyHtml(subjectText, appDelegate_->deviceName(), frame::BuildSettings::productPageURL(),
                                     frame::BuildSettings::likePictureURL());
    ADX_LOG("Email HTML TEXT:\n%s", html.c_str());

    auto jpeg = picture ? picture->jpegData(kAlertPictureQuality) : std::nullopt;
    if (!jpeg || jpeg->empty()) {
        alertNotSent("the capture could not be encoded");
        return;
    }

    // Set here as well as in startSend, because the two failures below reach messageFailed without
    // passing through startSend.
    inFlightIsAlert_ = true;
    if (usingRelay_ && !relayAccount_) {
        messageFailed(nullptr, MailError(MailErrorCode::NotConfigured, relayProblem_,
                                         "Install the relay configuration, or choose your own e-mail server."));
        return;
    }
    MessageBuilder b;
    b.setFrom(email_from_);
    b.setTo(email_to_ ? splitRecipients(*email_to_) : std::vector<std::string>{});
    b.setSubject(std::string(kProductName) + " - " + subjectText);
    b.setHtmlBody(html);
    b.addAttachment(std::move(*jpeg), fileName, "image/jpeg");
    b.setDate(now);
    auto built = b.build();
    if (auto* error = std::get_if<MailError>(&built)) {
        messageFailed(nullptr, *error);
        return;
    }
    startSend(std::move(std::get<OutgoingMessage>(built)), true, kSnapshotQueued);
}

void AdxEmailAlertManager::sendTestMessagewithCompletion(CompletionBlock completion) {
    // Refused at once, before anything of the mail in flight is touched.
    if (auto refusal = refusalForTextSend()) {
        ADX_LOG("Test e-mail not sent: %s", refusal->c_str());
        if (completion) completion(false, *refusal);
        return;
    }
    // No mail is in flight at this point, so resetting the count and replacing the block does not
    // disturb another send.
    sendFailCount_ = 0;
    savedBlock_ = std::move(completion);
    std::string subject =
        formatWithArguments(platform::localizedString("EMAIL_TEST_MESSAGE_SUBJECT_TEMPLATE"), {kProductName});
    std::string body = formatWithArguments(platform::localizedString("EMAIL_TEST_MESSAGE_BODY_TEMPLATE"),
                                           {kProductName, escapeHtml(appDelegate_->deviceName()), kProductName});
    sendTextEmailTo(email_from_, subject, body);
}

void AdxEmailAlertManager::sendConfirmationCode(const std::string& code, const std::string& toEmail,
                                                CompletionBlock withCompletion) {
    // With this setting off the code is refused before anything else is checked. The refusals in
    // this method call the block directly, if there is one, and leave savedBlock_ untouched.
    if (!UserDefaults::standard().boolForKey(key(keys::kSetting_MyEmailServer))) {
        if (withCompletion) withCompletion(false, kNotUsingRelay);
        return;
    }
    if (auto refusal = refusalForTextSend()) {
        ADX_LOG("Confirmation e-mail not sent: %s", refusal->c_str());
        if (withCompletion) withCompletion(false, *refusal);
        return;
    }
    sendFailCount_ = 0;
    savedBlock_ = std::move(withCompletion);
    std::string subject =
        formatWithArguments(platform::localizedString("EMAIL_CONFIRMATION_CODE_SUBJECT_TEMPLATE"), {kProductName});
    // Address and code are escaped for the HTML body only; sendTextEmailTo gets the address as it
    // was given.
    std::string body = formatWithArguments(platform::localizedString("EMAIL_CONFIRMATION_CODE_BODY_TEMPLATE"),
                                           {kProductName, escapeHtml(appDelegate_->deviceName()), escapeHtml(toEmail),
                                            escapeHtml(code), kProductName});
    sendTextEmailTo(toEmail, subject, body);
}
