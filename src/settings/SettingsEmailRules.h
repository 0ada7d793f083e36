#pragma once
// The rules of the settings screen's e-mail rows, without widgets: what counts as a mail
// server's host name and as an address, the check of the owner's server settings, the
// compaction of the recipient list, and the bookkeeping that ties a server test's answer to
// the settings it tested.
//
// Any thread (plain values); the screen uses them on the main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace settings {

// A host name of dot-separated labels (letters, digits, inner hyphens, 1 to 63 each) whose
// last label is a top-level domain of 2 to 63 letters, or one such label alone (a machine of the
// owner's network: "localhost"); or an IPv4 or IPv6 address (the latter bare or in brackets).
// Any of them may end in ":PORT" (a bracketed IPv6 address only).
bool isValidMailHost(const std::string& host);
// local@domain: the local part of the characters an address may carry unquoted, the domain a
// valid host or a bracketed IP address.
bool isValidMailAddress(const std::string& address);

// The secure box's words for the server as typed: the connection and port each state of the box
// gives it. A typed ":PORT" is the port either way; without one, TLS is on 465 and STARTTLS on
// 587.
std::string secureConnectionWords(const std::string& server);

struct ServerConfigCheck {
    bool ok = true;
    std::string message; // every problem found, after the heading
};
ServerConfigCheck validateServerConfig(const std::string& server, const std::string& login,
                                       const std::string& password, const std::string& from);

struct Recipient {
    std::string address;
    std::string code; // empty: none stored
};
// The stored recipients 1 to 10 (nullopt: no key) in order, without the empty ones; each code
// stays with its address.
std::vector<Recipient> compactRecipients(const std::array<std::optional<std::string>, 10>& addresses,
                                         const std::array<std::optional<std::string>, 10>& codes);

// Whether an alert reaches anyone: a recipient whose address can be sent to and, when the
// relay sends, whose code confirms the address (`expectedCode` gives the code an address needs).
bool alertsReachARecipient(const std::vector<Recipient>& list, bool relay,
                           const std::function<bool(const std::string&)>& sendable,
                           const std::function<std::string(const std::string&)>& expectedCode);

// The localisation key of the e-mailed alerts box's caption, which says what will happen: alerts
// on and reaching someone (through the relay or the owner's server), on but reaching no one yet,
// possible, or not possible until the owner's server is tested.
const char* emailedAlertsCaptionKey(bool alertsOn, bool relay, bool tested, bool reachesARecipient);

// Which server test is running and for which settings. A test's answer counts only when it is
// the running test and the settings it tested are still the stored ones; an answer to an
// older test, to changed settings or after the screen closed is dropped.
class ServerTestTracker {
public:
    static constexpr double kTimeout = 90.0; // seconds without an answer

    // A fingerprint of the settings a test sends with (the password only as part of a hash).
    static std::uint64_t fingerprint(const std::string& server, const std::string& login, const std::string& password,
                                     const std::string& from, bool secure, bool checksCertificate);

    std::uint64_t begin(std::uint64_t configuration);
    bool isRunning() const { return running_.has_value(); }
    std::optional<std::uint64_t> runningTest() const { return running_; }
    // True when the answer to `test` is to be acted on; the test is over either way.
    bool complete(std::uint64_t test, std::uint64_t currentConfiguration);
    // The settings changed, the test timed out or the screen closes: no answer counts now.
    void abandon() { running_.reset(); }

private:
    std::uint64_t next_ = 1;
    std::optional<std::uint64_t> running_;
    std::uint64_t configuration_ = 0;
};

} // namespace settings
