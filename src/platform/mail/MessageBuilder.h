#pragma once
// Builds one MIME message: From, To, Cc, Subject (any language: non-ASCII text is sent as
// encoded words), Date, Message-ID, an HTML body and attachments made from bytes and a file
// name. Addresses are bare mailboxes ("name@example.org"). Any thread; one builder per
// message.

#include "platform/Clock.h"
#include "platform/Value.h"
#include "platform/mail/MailError.h"
#include "platform/mail/OutgoingMessage.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::mail {

class MessageBuilder {
public:
    void setFrom(std::string mailbox) { from_ = std::move(mailbox); }
    void setTo(std::vector<std::string> mailboxes) { to_ = std::move(mailboxes); }
    void setCc(std::vector<std::string> mailboxes) { cc_ = std::move(mailboxes); }
    void setSubject(std::string text) { subject_ = std::move(text); }
    void setHtmlBody(std::string html) { html_ = std::move(html); }
    // The media type is taken from the file name's extension when none is given.
    void addAttachment(Data bytes, std::string fileName, std::string mediaType = {});
    // The Date header; the platform clock's now when not set.
    void setDate(Date date) { date_ = date; }

    // The serialised message, or why it could not be made (a malformed address, no
    // recipient, a library failure). Never throws.
    std::variant<OutgoingMessage, MailError> build() const;

    // A bare mailbox: one "@" with text on both sides, no white space, no control characters
    // and none of the characters that would let it escape its header (<>,;:"()[]\).
    static bool isValidMailbox(const std::string& mailbox);
    // "image/jpeg" for "x.jpg", "application/octet-stream" when the extension is unknown.
    static std::string mediaTypeForFileName(const std::string& fileName);

private:
    struct Attachment {
        Data bytes;
        std::string fileName;
        std::string mediaType;
    };
    std::string from_;
    std::vector<std::string> to_;
    std::vector<std::string> cc_;
    std::string subject_;
    std::string html_;
    std::vector<Attachment> attachments_;
    std::optional<Date> date_;
};

} // namespace platform::mail
