/*
 * Delivers a finished message through libcurl and translates the result into a MailError. A queued
 * send starts on the caller's thread, runs the blocking transfer on a private worker queue and
 * hands the outcome to the main queue. The transfer checks configuration and envelope first, then
 * sets up a fresh handle, lets libcurl pull the message bytes through a read callback, and maps a
 * failure by its result code and error text. Since each transfer has its own handle and only reads
 * the session's configuration, sends of one session can overlap.
 */
#include "platform/mail/SmtpSession.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogRedaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <mutex>

namespace platform::mail {
namespace {

void initialiseCurlOnce() {
    // Both the queued and the direct send come through here, possibly from several threads at
    // once; call_once makes the later ones wait until the set-up is complete.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host goes into the URL; anything beyond a plain name or address could change the URL.
bool isPlainHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// The read position of one transfer. The bytes are borrowed, so the message must outlive the
// transfer.
struct Upload {
    const Data* bytes;
    size_t offset = 0;
};

// libcurl calls this repeatedly for the next piece of the message. It copies whatever fits and
// advances the offset: 100 bytes left and room for 64 gives 64, then 36, then 0, and 0 means the
// end of the data.
size_t readChunk(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t room = size * count;
    size_t left = up->bytes->size() - up->offset;
    size_t n = std::min(room, left);
    if (n > 0) std::memcpy(buffer, up->bytes->data() + up->offset, n);
    up->offset += n;
    return n;
}

// Converts seconds to libcurl's milliseconds: 30.0 becomes 30000. The floor of one millisecond
// matters because libcurl reads 0 as "use the default" or "no limit", which would undo the bounded
// wait.
long millis(double seconds) { return static_cast<long>(std::max(0.001, seconds) * 1000.0); }

// Owns the easy handle and both lists, so an early return or an exception releases them. libcurl
// does not copy option lists; they have to stay allocated until the transfer is over, which is why
// they live beside the handle.
struct CurlHandle {
    CURL* h = curl_easy_init();
    curl_slist* recipients = nullptr;
    curl_slist* connectTo = nullptr;
    ~CurlHandle() {
        if (recipients) curl_slist_free_all(recipients);
        if (connectTo) curl_slist_free_all(connectTo);
        if (h) curl_easy_cleanup(h);
    }
};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

} // namespace

std::shared_ptr<SmtpSession> SmtpSession::create(SmtpSessionConfiguration configuration) {
    // The session must be owned by a shared_ptr, since sendMessage calls shared_from_this(); on a
    // plain object that call throws std::bad_weak_ptr.
    return std::make_shared<SmtpSession>(std::move(configuration));
}

// The result code picks the error, except where one code covers several causes and the text has to
// decide. Codes not listed become a general SendMessage error.
MailError SmtpSession::errorFromCurl(int curlCode, const std::string& detail) {
    MailError e;
    switch (curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        e = MailError(MailErrorCode::Certificate, "The e-mail server's certificate could not be verified.",
                      "Check the server name, or turn off certificate checking for a server you trust.");
        break;
    // This is how a missing STARTTLS surfaces, because sendNow demands encryption with
    // CURLUSESSL_ALL.
    case CURLE_USE_SSL_FAILED:
        e = MailError(MailErrorCode::TlsNotAvailable, "The e-mail server does not offer an encrypted connection.",
                      "Turn on the secure connection, or ask the server's provider which port offers encryption.");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        e = MailError(MailErrorCode::TlsNotAvailable,
                      "The encrypted connection to the e-mail server could not be set up.",
                      "Check whether the server expects a secure connection from the first byte or STARTTLS.");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        e = MailError(MailErrorCode::Connection, "The e-mail server's name could not be found.",
                      "Check the server name and the network connection.");
        break;
    case CURLE_COULDNT_CONNECT:
        e = MailError(MailErrorCode::Connection, "Could not connect to the e-mail server.",
                      "Check the server name, the network connection and whether the server accepts mail.");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        e = MailError(MailErrorCode::Timeout, "The e-mail server did not answer in time.",
                      "Try again later, or check the server name.");
        break;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        e = MailError(MailErrorCode::Authentication, "The e-mail server refused the user name or password.",
                      "Check the user name and password in the e-mail settings.");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        e = MailError(MailErrorCode::Parse, "The e-mail server gave an answer that could not be understood.",
                      "Check that the server name and port belong to an SMTP server.");
        break;
    // libcurl returns this one code for a refused MAIL, RCPT or DATA command and for a broken
    // connection. Only its message tells them apart: "RCPT failed: 550" becomes RecipientRejected.
    // The match depends on libcurl's wording, so check these strings when the library is updated.
    case CURLE_SEND_ERROR:
        if (contains(detail, "MAIL failed")) {
            e = MailError(MailErrorCode::SenderRejected, "The e-mail server refused the sender address.",
                          "Check the sender address in the e-mail settings.");
        } else if (contains(detail, "RCPT failed")) {
            e = MailError(MailErrorCode::RecipientRejected, "The e-mail server refused a recipient.",
                          "Check the recipient addresses.");
        } else if (contains(detail, "DATA failed")) {
            e = MailError(MailErrorCode::SendMessage, "The e-mail server refused the message.",
                          "Try again later.");
        } else {
            e = MailError(MailErrorCode::Connection, "The connection to the e-mail server was lost.",
                          "Try again later.");
        }
        break;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        e = MailError(MailErrorCode::Connection, "The connection to the e-mail server was lost.", "Try again later.");
        break;
    default:
        e = MailError(MailErrorCode::SendMessage, "The message could not be sent.", "Try again later.");
        break;
    }
    // Assigned after the switch, since each case replaces the whole error. libcurl may leave its
    // text buffer empty; the code's standard description then stands in.
    e.detail = detail.empty() ? curl_easy_strerror(static_cast<CURLcode>(curlCode)) : detail;
    return e;
}

// Returns nullopt on success. The checks up to the envelope test need no network and run before
// any libcurl set-up, so a configuration mistake is reported at once.
std::optional<MailError> SmtpSession::sendNow(const OutgoingMessage& message) const {
    const auto& c = configuration_;
    if (!isPlainHostName(c.hostname)) {
        return MailError(MailErrorCode::NotConfigured, "No valid e-mail server is set.",
                         "Enter the name of the outgoing e-mail server in the settings.");
    }
    if (c.port <= 0 || c.port > 65535) {
        return MailError(MailErrorCode::NotConfigured, "The e-mail server's port is not valid.",
                         "Check the e-mail settings.");
    }
    if (message.envelopeFrom.empty() || message.envelopeRecipients.empty()) {
        return MailError(MailErrorCode::InvalidMessage, "The message has no sender or no recipient.",
                         "Check the sender and recipient addresses.");
    }

    initialiseCurlOnce();
    CurlHandle curl;
    if (!curl.h) return MailError(MailErrorCode::SendMessage, "The message could not be sent.", "Try again later.");

    std::string url = std::string(c.connectionType == ConnectionType::TLS ? "smtps://" : "smtp://") + c.hostname +
                      ":" + std::to_string(c.port);
    // Zeroed so that a failure without any text reads as an empty string, which errorFromCurl
    // replaces.
    char errorText[CURL_ERROR_SIZE] = {};
    Upload upload{&message.bytes};

    CURL* h = curl.h;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits the handle to mail protocols, whatever else the linked libcurl supports.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its time-outs; signals act on the whole process, and
    // sends run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // STARTTLS is demanded, not hoped for: without it the session ends before AUTH or MAIL.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, c.checkCertificate ? 1L : 0L);
    // The value 2 requires the certificate to match the host name. VERIFYPEER alone checks only
    // the chain, so the two options are switched together.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, c.checkCertificate ? 2L : 0L);
    if (!c.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, c.caFile.c_str());
    for (const auto& entry : c.connectTo) curl.connectTo = curl_slist_append(curl.connectTo, entry.c_str());
    if (curl.connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, curl.connectTo);

    if (c.username) {
        curl_easy_setopt(h, CURLOPT_USERNAME, c.username->c_str());
        if (c.password)
            log_redaction::addSecret(*c.password); // kept out of every log line, the transfer's too
        // A user name without a password logs in with an empty one. libcurl copies string options,
        // so the pointer need not last.
        curl_easy_setopt(h, CURLOPT_PASSWORD, c.password ? c.password->c_str() : "");
    }

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(c.connectTimeout));
    // This option takes whole seconds, so adding 0.5 rounds to the nearest: 1.5 becomes 2. A value
    // of 0.2 would become 0, which the lower bound raises to 1.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, static_cast<long>(c.responseTimeout + 0.5)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(c.totalTimeout));
    // A server that accepts the connection and then goes silent mid-message.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above: a transfer averaging below one byte per second for this long
    // is aborted and reported as a time-out.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(c.responseTimeout + 0.5)));

    std::string from = "<" + message.envelopeFrom + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    for (const auto& r : message.envelopeRecipients) {
        std::string rcpt = "<" + r + ">";
        // curl_slist_append copies the string, so rcpt may go out of scope. The returned pointer
        // must be kept, as it is the list's head.
        curl.recipients = curl_slist_append(curl.recipients, rcpt.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, curl.recipients);

    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // Tells libcurl the exact length, which it can announce to servers that support the SIZE
    // extension, so an oversized message may be refused before it is transferred.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.bytes.size()));

    // Blocks until the session ends or a time-out fires. The strings, the lists and the upload
    // state handed over above must all still exist here.
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return std::nullopt;
    MailError e = errorFromCurl(rc, errorText);
    // The URL holds only scheme, host and port; the credentials were passed as separate options.
    ADX_LOG("SMTP send to %s failed: %s", url.c_str(), e.toString().c_str());
    return e;
}

// Sends wait on the network for up to their time-outs, so they have threads of their own
// rather than holding the shared global queues.
namespace {
const dispatch::QueuePtr& sendQueue() {
    // Leaked like the global queues: a send may still be under way while the process exits.
    static auto* q =
        new dispatch::QueuePtr(dispatch::Queue::createConcurrent("tessivon.mail.send", dispatch::Priority::Default, 4));
    return *q;
}
} // namespace

void SmtpSession::sendMessage(OutgoingMessage message, Completion completion) {
    // The library's one-time set-up runs here, on the caller's thread, not first on a worker:
    // a worker doing it while the process exits races the crypto library's own clean-up.
    initialiseCurlOnce();
    // This reference keeps the session alive while the send waits in the queue and runs, even if
    // the caller drops its own.
    auto self = shared_from_this();
    // The lambda is mutable so that the completion can be moved on to the main queue instead of
    // being copied.
    sendQueue()->async(
        [self, message = std::move(message), completion = std::move(completion)]() mutable {
            std::optional<MailError> outcome;
            // An exception must not leave the worker: it would skip the completion. Both handlers
            // turn it into an outcome, so the step below runs either way.
            try {
                outcome = self->sendNow(message);
            } catch (const std::exception& e) {
                outcome = MailError(MailErrorCode::SendMessage, "The message could not be sent.", "Try again later.");
                outcome->detail = e.what();
            } catch (...) {
                outcome = MailError(MailErrorCode::SendMessage, "The message could not be sent.", "Try again later.");
            }
            // Capturing self again holds the session until the completion has run, after the
            // worker's own reference is gone. An empty completion is allowed; the outcome is then
            // dropped.
            dispatch::Queue::main()->async([self, outcome = std::move(outcome), completion = std::move(completion)] {
                if (completion) completion(outcome);
            });
        });
}

} // namespace platform::mail
