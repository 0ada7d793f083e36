/*
 * Splits a typed server address into host and optional port, trying the bracketed form first and
 * then counting colons to tell a port from a bare IPv6 address. It checks the shape only; the
 * host's characters are not examined.
 */
#include "platform/mail/ServerAddress.h"

#include <algorithm>
#include <cctype>

namespace platform::mail {

namespace {

std::optional<int> portOf(const std::string& digits) {
    // Five digits at most, so std::stoi cannot overflow.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int port = std::stoi(digits);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<ServerAddress> parseServerAddress(const std::string& text) {
    ServerAddress a;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // A bracket at index 1 means "[]", an empty host.
        if (close == std::string::npos || close == 1)
            return std::nullopt;
        a.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (rest.empty())
            return a;
        // The condition stores the port as well as testing it; "[::1]:25" gives host "::1", port
        // 25.
        if (rest.front() != ':' || !(a.port = portOf(rest.substr(1))))
            return std::nullopt;
        return a;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        // No port, or a bare IPv6 address.
        a.host = text;
        return a.host.empty() ? std::nullopt : std::optional(a);
    }
    a.host = text.substr(0, colon);
    if (a.host.empty() || !(a.port = portOf(text.substr(colon + 1))))
        return std::nullopt;
    return a;
}

} // namespace platform::mail
