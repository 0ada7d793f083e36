#pragma once
// The frame's answers until the application delegate provides its own: not in the
// background, reachability from the network interfaces, the host name as the device's name,
// the confirmation-code algorithm, and the relay account from a configuration file.

#include "remote/EmailAlertEnvironment.h"

class DefaultEmailAlertEnvironment : public EmailAlertEnvironment {
public:
    // `relayConfigurationPath` empty: EmailRelayAccount::defaultPath().
    explicit DefaultEmailAlertEnvironment(std::string relayConfigurationPath = {});

    bool isBackground() const override { return false; }
    // A network interface is up, running, not the loopback and has an address.
    bool isInternetReachable() const override;
    std::string deviceName() const override;
    std::string generateUUIDStringFromString(const std::string& text) const override {
        return confirmationCode(text);
    }
    std::variant<EmailRelayAccount, std::string> relayAccount() const override;

    // The code of a text: its UTF-16 code units repeated and summed into four 32-bit words,
    // shown as the first 23 characters of a UUID ("abc" gives 23272A24-262A-2427-2924).
    // An empty text has no code: "".
    static std::string confirmationCode(const std::string& text);

private:
    std::string relayConfigurationPath_;
};
