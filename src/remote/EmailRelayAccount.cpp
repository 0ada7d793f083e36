/*
 * Reads the relay account from a text file of "key = value" lines and checks it as a whole at the
 * end. Unusable lines are logged and skipped; only an unopenable file or a missing or invalid
 * field makes the load fail, and then the logged reason is also the return value.
 */
#include "remote/EmailRelayAccount.h"

#include "platform/Log.h"
#include "platform/LogRedaction.h"
#include "platform/UserDefaults.h"
#include "platform/mail/MessageBuilder.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// Removes carriage returns too, so files with CRLF line ends parse the same.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string EmailRelayAccount::defaultPath() {
    return (std::filesystem::path(platform::UserDefaults::standardPath()).parent_path() / "relay.conf").string();
}

std::variant<EmailRelayAccount, std::string> EmailRelayAccount::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::string why = "The send relay is not configured (" + path + " is missing).";
        ADX_LOG("%s", why.c_str());
        return why;
    }
    struct stat st{};
    // Loose permissions are only logged; the load goes on.
    if (stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH))) {
        ADX_LOG("%s can be read by other users; it holds the relay password (chmod 600 it)", path.c_str());
    }
    EmailRelayAccount a;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::string t = trim(line);
        // "#" starts a comment only at the beginning of a line; after a value it is part of the
        // value.
        if (t.empty() || t[0] == '#') continue;
        // Only the first "=" separates, so "password = a=b" gives "a=b". When a key is repeated,
        // the last line wins.
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            // The log gives the line's number but not its text, which might be a password typed
            // without the "=".
            ADX_LOG("%s line %d is not \"key = value\"; ignored", path.c_str(), lineNumber);
            continue;
        }
        std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
        if (key == "host") a.host = value;
        else if (key == "mailbox") a.mailbox = value;
        else if (key == "password") {
            a.password = value;
            platform::log_redaction::addSecret(value); // kept out of every log line
        }
        else ADX_LOG("%s line %d: unknown key \"%s\"; ignored", path.c_str(), lineNumber, key.c_str());
    }
    // Each name brings its own leading space, so the text reads "lacks a valid host password" when
    // those two are absent.
    std::string missing;
    if (a.host.empty()) missing += " host";
    if (!platform::mail::MessageBuilder::isValidMailbox(a.mailbox)) missing += " mailbox";
    if (a.password.empty()) missing += " password";
    if (!missing.empty()) {
        std::string why = "The send relay is not configured (" + path + " lacks a valid" + missing + ").";
        ADX_LOG("%s", why.c_str());
        return why;
    }
    return a;
}
