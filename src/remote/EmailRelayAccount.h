#pragma once
// The send relay: the maker's SMTP account that alert e-mails use when the owner chooses it.
// It is installation configuration, read from a file that only its owner should be able to
// read ("relay.conf" in the configuration folder), never a value of the program:
//
//     # the send relay
//     host = smtp.relay.example
//     mailbox = alerts@relay.example
//     password = ...
//
// Without the file (or with a key missing) relay sends fail with the text load() returns.

#include <string>
#include <variant>

struct EmailRelayAccount {
    std::string host;
    std::string mailbox;  // the sender address, which is also the login
    std::string password;

    // The account, or a text for the owner and the log that says why there is none.
    static std::variant<EmailRelayAccount, std::string> load(const std::string& path);
    // "relay.conf" in the configuration folder, the folder of the settings store.
    static std::string defaultPath();
};
