#pragma once
// The owner's outgoing mail server as typed: a host name (with or without a dot: "localhost",
// "mailhub" and "smtp.example.org" alike), an IPv4 address, or a bracketed IPv6 address, each
// optionally followed by ":PORT". A bare IPv6 address (several colons) is the address alone.
// Any thread (plain values).

#include <optional>
#include <string>

namespace platform::mail {

struct ServerAddress {
    std::string host;        // without brackets
    std::optional<int> port; // 1 to 65535 when given
};

// nullopt: not a host with an optional port (an empty host, a port that is not 1 to 65535, a
// colon with nothing after it).
std::optional<ServerAddress> parseServerAddress(const std::string& text);

} // namespace platform::mail
