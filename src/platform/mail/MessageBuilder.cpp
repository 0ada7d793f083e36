/*
 * Turns the collected addresses, text and attachments into one serialised MIME message and the
 * envelope for its delivery. The addresses are checked before vmime is touched; vmime then
 * assembles the parts, Date and Message-ID are set on the assembled header, and the bytes are
 * generated last. The envelope is filled from the same fields as the address headers, so the two
 * agree. Building leaves the builder's fields unchanged, and a failed check or a vmime exception
 * comes back as a MailError.
 */
#include "platform/mail/MessageBuilder.h"

#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <vmime/vmime.hpp>

namespace platform::mail {
namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Header text is one line: a line break inside it would start a header of the caller's making.
std::string oneLine(std::string s) {
    // Characters are replaced one for one, so a CR LF pair becomes two spaces.
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

// Gives vmime the local wall-clock time plus its offset from UTC. tm_gmtoff is in seconds and
// vmime takes minutes: 7200 becomes 120. localtime_r fills a local struct, so concurrent builds
// share no buffer.
vmime::datetime toVmime(Date date) {
    auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm local{};
    localtime_r(&seconds, &local);
    int zoneMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return vmime::datetime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, zoneMinutes);
}

std::shared_ptr<vmime::mailbox> mailboxOf(const std::string& address) {
    return vmime::make_shared<vmime::mailbox>(vmime::emailAddress(address));
}

} // namespace

void MessageBuilder::addAttachment(Data bytes, std::string fileName, std::string mediaType) {
    // Has to come before the next line, which moves fileName away.
    if (mediaType.empty()) mediaType = mediaTypeForFileName(fileName);
    attachments_.push_back(Attachment{std::move(bytes), oneLine(std::move(fileName)), std::move(mediaType)});
}

bool MessageBuilder::isValidMailbox(const std::string& mailbox) {
    auto at = mailbox.find('@');
    // For "a@", at is 1 and at + 1 equals the size 2, so the missing domain is caught here.
    if (at == std::string::npos || at == 0 || at + 1 >= mailbox.size()) return false;
    if (mailbox.find('@', at + 1) != std::string::npos) return false;
    for (unsigned char c : mailbox) {
        // Bytes from 0x80 up pass, so non-ASCII addresses in UTF-8 are accepted. The unsigned type
        // keeps them from comparing as negative and failing the first test.
        if (c <= 0x20 || c == 0x7f) return false;
        if (std::string_view("<>,;:\"()[]\\").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

std::string MessageBuilder::mediaTypeForFileName(const std::string& fileName) {
    // The last dot counts: "a.tar.gz" yields "gz". A name without a dot yields an empty extension
    // and falls through to the generic type.
    auto dot = fileName.rfind('.');
    std::string ext = dot == std::string::npos ? "" : lower(fileName.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "pdf") return "application/pdf";
    if (ext == "txt") return "text/plain";
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "gpx") return "application/gpx+xml";
    if (ext == "m4a") return "audio/mp4";
    return "application/octet-stream";
}

std::variant<OutgoingMessage, MailError> MessageBuilder::build() const {
    if (!isValidMailbox(from_)) {
        return MailError(MailErrorCode::InvalidMessage, "The sender is not a valid e-mail address.",
                         "Check the sender address in the e-mail settings.");
    }
    // Cc alone is enough; an empty To list is an error only when Cc is empty too.
    if (to_.empty() && cc_.empty()) {
        return MailError(MailErrorCode::InvalidMessage, "The message has no recipient.",
                         "Add at least one recipient.");
    }
    for (const auto* list : {&to_, &cc_}) {
        for (const auto& a : *list) {
            if (!isValidMailbox(a)) {
                return MailError(MailErrorCode::InvalidMessage, "A recipient is not a valid e-mail address.",
                                 "Check the recipient addresses.");
            }
        }
    }
    // vmime reports every failure by throwing; nothing of it may leave this layer.
    try {
        vmime::messageBuilder mb;
        mb.setExpeditor(vmime::mailbox(vmime::emailAddress(from_)));
        for (const auto& a : to_) mb.getRecipients().appendAddress(mailboxOf(a));
        for (const auto& a : cc_) mb.getCopyRecipients().appendAddress(mailboxOf(a));
        mb.setSubject(*vmime::text::newFromString(oneLine(subject_), vmime::charsets::UTF_8));

        // The text part must exist before it is fetched, and its text/html type is what makes the
        // cast to htmlTextPart succeed.
        mb.constructTextPart(vmime::mediaType(vmime::mediaTypes::TEXT, vmime::mediaTypes::TEXT_HTML));
        auto part = vmime::dynamicCast<vmime::htmlTextPart>(mb.getTextPart());
        part->setCharset(vmime::charset(vmime::charsets::UTF_8));
        part->setText(vmime::make_shared<vmime::stringContentHandler>(html_));

        for (const auto& a : attachments_) {
            // The content handler takes a string, so the raw bytes go in with an explicit length
            // and zero bytes survive. Base64 then keeps the attachment 7-bit on the wire.
            auto content = vmime::make_shared<vmime::stringContentHandler>(
                std::string(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
            auto att = vmime::make_shared<vmime::defaultAttachment>(
                content, vmime::encoding(vmime::encodingTypes::BASE64), vmime::mediaType(a.mediaType), vmime::text(),
                vmime::word(a.fileName, vmime::charset(vmime::charsets::UTF_8)));
            mb.appendAttachment(att);
        }

        auto msg = mb.construct();
        auto header = msg->getHeader();
        // Set after construct(), because the header belongs to the message made there.
        header->Date()->setValue(toVmime(date_ ? *date_ : Date::now()));
        // The right-hand side names the sender's domain rather than this machine, whose host
        // name is rarely a domain of its own.
        auto generated = vmime::messageId::generateId();
        vmime::messageId id(generated.getLeft(), from_.substr(from_.find('@') + 1));
        header->MessageId()->setValue(id);

        std::string out;
        vmime::utility::outputStreamStringAdapter os(out);
        msg->generate(os);

        OutgoingMessage m;
        m.bytes.assign(out.begin(), out.end());
        m.envelopeFrom = from_;
        m.envelopeRecipients = to_;
        // To comes first, then Cc. Duplicates stay, so an address in both lists is a recipient
        // twice.
        m.envelopeRecipients.insert(m.envelopeRecipients.end(), cc_.begin(), cc_.end());
        m.messageId = id.getId();
        return m;
    } catch (const std::exception& e) {
        ADX_LOG("Message could not be built: %s", e.what());
        return MailError(MailErrorCode::InvalidMessage, "The message could not be built.",
                         "Check the addresses and the text of the message.");
    } catch (...) {
        ADX_LOG("Message could not be built: unknown failure");
        return MailError(MailErrorCode::InvalidMessage, "The message could not be built.",
                         "Check the addresses and the text of the message.");
    }
}

} // namespace platform::mail
