#pragma once
// One SMTP session: sends finished message bytes to one server, on a worker thread, and
// reports the outcome on the main queue. The connection is always encrypted before any
// credential is sent: implicit TLS (the whole connection, usually port 465) or STARTTLS
// (usually port 587), which the server must offer or the send fails before AUTH.
// Certificate checking is a separate switch. Every wait is bounded by the time-outs.

#include "platform/mail/MailError.h"
#include "platform/mail/OutgoingMessage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::mail {

enum class ConnectionType {
    StartTLS,  // clear greeting, then STARTTLS, required before anything else is said
    TLS,       // TLS from the first byte
};

struct SmtpSessionConfiguration {
    std::string hostname;
    int port = 587;
    ConnectionType connectionType = ConnectionType::StartTLS;
    // Given only when authentication is asked; no AUTH is attempted without a user name.
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool checkCertificate = true;

    // Installation and test settings of the transport.
    std::string caFile;  // certificate authorities to trust (PEM); the system's when empty
    // Connect elsewhere than the name says, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; the
    // certificate is still checked against HOST.
    std::vector<std::string> connectTo;
    double connectTimeout = 30.0;   // seconds to connect and finish the TLS handshake
    double responseTimeout = 60.0;  // seconds to wait for any one answer of the server
    double totalTimeout = 300.0;    // seconds for the whole send
};

class SmtpSession : public std::enable_shared_from_this<SmtpSession> {
public:
    // Called on the main queue with nothing on success, or the error.
    using Completion = std::function<void(const std::optional<MailError>&)>;

    static std::shared_ptr<SmtpSession> create(SmtpSessionConfiguration configuration);
    explicit SmtpSession(SmtpSessionConfiguration configuration) : configuration_(std::move(configuration)) {}

    const SmtpSessionConfiguration& configuration() const { return configuration_; }

    // Any thread. Sends on a worker thread; the session stays alive until the completion
    // has run. The completion is called exactly once.
    void sendMessage(OutgoingMessage message, Completion completion);

    // Sends on the calling thread and returns the outcome (the worker's part; blocks).
    std::optional<MailError> sendNow(const OutgoingMessage& message) const;

    // How a libcurl result maps onto the mail errors; `detail` is libcurl's error text.
    static MailError errorFromCurl(int curlCode, const std::string& detail);

private:
    SmtpSessionConfiguration configuration_;
};

} // namespace platform::mail
