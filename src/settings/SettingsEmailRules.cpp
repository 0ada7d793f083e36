/*
 * Decides, on plain values, what the e-mail rows accept and say. validateServerConfig gathers the
 * problems of the server settings, using host and address checks built up from single labels to
 * dotted names and numeric addresses. compactRecipients turns the ten stored slots into the kind
 * of list alertsReachARecipient judges, and emailedAlertsCaptionKey takes such a judgement to pick
 * a caption. ServerTestTracker is the one part with state: begin hands out a number, and complete
 * accepts an answer only for that number and unchanged settings.
 */
#include "settings/SettingsEmailRules.h"

#include "settings/SettingsFieldTable.h"

#include "platform/Localization.h"
#include "platform/mail/ServerAddress.h"
#include "remote/AdxEmailAlertManager.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <functional>

namespace settings {

namespace {

// Brackets come off before either family is tried, so a bracketed IPv4 address passes as well.
bool isIpAddress(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool isLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (unsigned char c : label)
        if (!std::isalnum(c) && c != '-')
            return false;
    return true;
}

bool isDnsName(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    std::vector<std::string> labels;
    std::size_t start = 0;
    // Empty pieces are kept, so that a doubled or trailing dot is refused by isLabel: mail..org
    // gives mail, an empty label and org.
    for (;;) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (labels.size() < 2)
        return false;
    for (const std::string& l : labels)
        if (!isLabel(l))
            return false;
    // A last label of letters alone keeps a dotted number with a part out of range, such as 300,
    // from passing as a name.
    const std::string& tld = labels.back();
    if (tld.size() < 2)
        return false;
    for (unsigned char c : tld)
        if (!std::isalpha(c))
            return false;
    return true;
}

} // namespace

// A mail server may be a machine of the owner's own network known by its name alone
// ("localhost", "mailhub"): one label, not all digits.
bool isHostName(const std::string& host) {
    if (host.find('.') != std::string::npos)
        return isDnsName(host);
    return isLabel(host) && !std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isValidMailHost(const std::string& typed) {
    const auto address = platform::mail::parseServerAddress(typed);
    if (!address)
        return false;
    const std::string& host = address->host;
    if (host.find_first_of(":[]") == std::string::npos && !host.empty() && std::isdigit((unsigned char)host.back()))
        return isIpAddress(host);
    return isIpAddress(host) || isHostName(host);
}

// The split is at the last @, so an earlier one falls in the local part and is refused there. The
// domain must be a dotted name or a bracketed IP address: localhost alone, accepted as a mail
// server, fails here.
bool isValidMailAddress(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() || at > 64)
        return false;
    const std::string local = address.substr(0, at), domain = address.substr(at + 1);
    static const std::string allowed = "!#$%&'*+/=?^_`{|}~.-";
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return false;
    for (unsigned char c : local)
        if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string::npos)
            return false;
    if (domain.front() == '[')
        return domain.back() == ']' && isIpAddress(domain);
    return isDnsName(domain);
}

// Blank fields are found on trimmed text, while the format checks see the text as typed. The
// heading is in the message even when no problem is found, so success is told by ok, not by an
// empty message.
ServerConfigCheck validateServerConfig(const std::string& server, const std::string& login,
                                       const std::string& password, const std::string& from) {
    ServerConfigCheck r;
    r.message = "There are the following problems with the email config: ";
    auto problem = [&](const char* text) {
        r.message += " " + std::string(text) + ";";
        r.ok = false;
    };
    if (trimSpacesAndTabs(server).empty())
        problem("No outgoing email server;");
    else if (!isValidMailHost(server))
        problem("Not a valid email server");
    if (trimSpacesAndTabs(login).empty())
        problem("No user name");
    if (trimSpacesAndTabs(password).empty())
        problem("No password");
    if (trimSpacesAndTabs(from).empty())
        problem("No from address");
    else if (!isValidMailAddress(from))
        problem("Not a valid from email address");
    return r;
}

std::vector<Recipient> compactRecipients(const std::array<std::optional<std::string>, 10>& addresses,
                                         const std::array<std::optional<std::string>, 10>& codes) {
    std::vector<Recipient> list;
    // With slots 1 and 3 filled, the list has two entries and slot 3 moves to index 1, taking its
    // code along. A missing code becomes an empty one.
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i] && !addresses[i]->empty())
            list.push_back({*addresses[i], codes[i].value_or("")});
    return list;
}

bool alertsReachARecipient(const std::vector<Recipient>& list, bool relay,
                           const std::function<bool(const std::string&)>& sendable,
                           const std::function<std::string(const std::string&)>& expectedCode) {
    for (const Recipient& r : list) {
        if (!sendable(r.address))
            continue;
        if (!relay)
            return true;
        // An empty code never confirms, even if expectedCode were to give an empty string.
        if (!r.code.empty() && r.code == expectedCode(r.address))
            return true;
    }
    return false;
}

// tested matters only with alerts off and no relay, reachesARecipient only with alerts on.
const char* emailedAlertsCaptionKey(bool alertsOn, bool relay, bool tested, bool reachesARecipient) {
    if (alertsOn && relay)
        return reachesARecipient ? "EMAILED_ALERTS_ENABLED_FOR_MY_EMAIL_SERVER"
                                 : "EMAILED_ALERTS_ENABLED_NO_CONFIRMED_RECIPIENT";
    if (alertsOn)
        return reachesARecipient ? "EMAILED_ALERTS_ENABLED" : "EMAILED_ALERTS_ENABLED_NO_RECIPIENT";
    return relay ? "EMAILED_ALERTS_CAN_BE_ENABLED_FOR_MY_EMAIL_SERVER"
           : tested ? "EMAILED_ALERTS_CAN_BE_ENABLED"
                    : "EMAILED_ALERTS_DISABLED";
}

std::uint64_t ServerTestTracker::fingerprint(const std::string& server, const std::string& login,
                                             const std::string& password, const std::string& from, bool secure,
                                             bool checksCertificate) {
    // The line breaks keep neighbouring fields apart: without them login ab with password c would
    // hash like a with bc. The result is for comparing within one run, since std::hash promises no
    // equal values across runs.
    const std::string all = server + '\n' + login + '\n' + password + '\n' + from + '\n' + (secure ? '1' : '0') +
                            (checksCertificate ? '1' : '0');
    return std::hash<std::string>{}(all);
}

std::uint64_t ServerTestTracker::begin(std::uint64_t configuration) {
    running_ = next_++;
    configuration_ = configuration;
    return *running_;
}

// If test 2 began while 1 was running, the answer to 1 returns false and leaves 2 running. The
// answer to 2 ends it, and counts only if the fingerprint is still the one given to begin.
bool ServerTestTracker::complete(std::uint64_t test, std::uint64_t currentConfiguration) {
    if (!running_ || *running_ != test)
        return false;
    running_.reset();
    return configuration_ == currentConfiguration;
}

std::string secureConnectionWords(const std::string& server) {
    // As the sending rule picks them (AdxEmailAlertManager::sessionRule): the typed port wins.
    const auto address = platform::mail::parseServerAddress(server);
    const std::optional<int> typed = address ? address->port : std::nullopt;
    // A server typed with port 2525 shows 2525 in both places; text that cannot be parsed gets the
    // default ports.
    const int tls = typed.value_or(AdxEmailAlertManager::kImplicitTlsPort);
    const int startTls = typed.value_or(AdxEmailAlertManager::kStartTlsPort);
    return platform::fillPlaceholders(platform::localizedString("EMAILCONFIG_WANTS_SECURE"),
                                      {std::to_string(tls), std::to_string(startTls)});
}

} // namespace settings
