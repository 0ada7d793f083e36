#pragma once
// What went wrong with one e-mail: a code, a description and a suggestion of what the owner
// can do about it. Descriptions and suggestions are plain English sentences; callers that
// show them look them up in the "Errors" table, which is keyed by these sentences.

#include <string>

namespace platform::mail {

enum class MailErrorCode : long {
    Connection = 1,          // refused, unreachable, dropped or unresolvable
    TlsNotAvailable = 2,     // no STARTTLS offered, or the TLS handshake failed
    Parse = 3,               // the server answered something that is not SMTP
    Authentication = 5,      // the server refused the user name and password
    SenderRejected = 6,      // MAIL FROM refused
    RecipientRejected = 7,   // RCPT TO refused
    SendMessage = 8,         // the server refused or lost the message itself
    Timeout = 9,             // the server stopped answering
    InvalidMessage = 10,     // the message could not be built (bad address, bad content)
    NotConfigured = 11,      // no server, no sender or no send relay
    Busy = 12,               // another message of the same sender is still in flight
    // The platform's code for a certificate chain that could not be verified; kept so that
    // callers that tell certificate failures apart by it need no change.
    Certificate = -9807,
};

struct MailError {
    long code = 0;
    std::string description;
    std::string recoverySuggestion;
    // What the library or the server said, for the log; never shown to the owner as it is.
    std::string detail;

    MailError() = default;
    MailError(MailErrorCode c, std::string desc, std::string suggestion = {})
        : code(static_cast<long>(c)), description(std::move(desc)), recoverySuggestion(std::move(suggestion)) {}

    bool is(MailErrorCode c) const { return code == static_cast<long>(c); }
    // "code: description (suggestion) [detail]", for log lines.
    std::string toString() const;
};

} // namespace platform::mail
