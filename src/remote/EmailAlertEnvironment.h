#pragma once
// What the e-mail alerts need from the application frame: the background flag, reachability,
// the device's name, confirmation codes, the send relay account and the installation's
// transport settings. The application delegate implements it and installs itself at launch;
// until then (tests, tools) a DefaultEmailAlertEnvironment answers.

#include "platform/mail/SmtpSession.h"
#include "remote/EmailRelayAccount.h"

#include <memory>
#include <string>
#include <variant>

class EmailAlertEnvironment {
public:
    virtual ~EmailAlertEnvironment() = default;

    // Whether the application runs in the background (copied once, when the manager is made).
    virtual bool isBackground() const = 0;
    // Whether a network path exists (asked when alerts start).
    virtual bool isInternetReachable() const = 0;
    // The device's user-visible name, for the texts of the mails.
    virtual std::string deviceName() const = 0;
    // The 23-character confirmation code of an address ("" for an empty text).
    virtual std::string generateUUIDStringFromString(const std::string& text) const = 0;
    // The send relay's account, or why there is none.
    virtual std::variant<EmailRelayAccount, std::string> relayAccount() const = 0;
    // Lets the installation adjust every SMTP session: trusted authorities, time-outs, and
    // (tests) where a host name connects. Does nothing by default.
    virtual void configureTransport(platform::mail::SmtpSessionConfiguration&) const {}

    // The installed environment, or a DefaultEmailAlertEnvironment when none is.
    static std::shared_ptr<EmailAlertEnvironment> shared();
    static void install(std::shared_ptr<EmailAlertEnvironment> environment);
};
