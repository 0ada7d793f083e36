/*
 * Builds mail messages and inspects the resulting bytes, envelope and errors without any network.
 * A builder is filled through its setters, and build() then returns a variant holding either a
 * finished message or a MailError. The tests look at a full message with non-ASCII text and a
 * binary attachment, at addresses that must be refused, and at a subject containing line breaks.
 */
#include "platform/mail/MessageBuilder.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>

using namespace platform;
using namespace platform::mail;

namespace {

std::string text(const Data& d) { return std::string(d.begin(), d.end()); }

// Takes the calendar month, 1 to 12, and a local clock time. tm_isdst = -1 lets mktime work out
// daylight saving, so the hour does not shift.
Date localDate(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return Date::fromSecondsSince1970(static_cast<double>(std::mktime(&t)));
}

MessageBuilder fullMessage() {
    MessageBuilder b;
    b.setFrom("sender@tessivon.test");
    b.setTo({"one@tessivon.test", "two@tessivon.test"});
    b.setCc({"copy@tessivon.test"});
    b.setSubject("Tessivon - Bellen erkannt: Hündin \xF0\x9F\x90\x95");
    b.setHtmlBody("<p>Grüße aus dem Wohnzimmer</p>");
    Data bytes;
    // Every byte value occurs once, including CR, LF and values above 127, so the attachment
    // passes the line checks only if it is encoded.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    b.addAttachment(bytes, "2024-03-05 091502.jpg");
    b.setDate(localDate(2024, 3, 5, 9, 15, 2));
    return b;
}

} // namespace

TEST(MessageBuilder, BuildsSevenBitCrlfMessageWithHeadersAndEnvelope) {
    auto result = fullMessage().build();
    ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(result));
    const auto& m = std::get<OutgoingMessage>(result);
    std::string s = text(m.bytes);

    // Every line ends in CRLF, stays 7-bit and within the line limit of the mail format.
    size_t lineStart = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(s[i]), 128u) << "at byte " << i;
        if (s[i] == '\n') {
            // Guards the look back at s[i - 1].
            ASSERT_GT(i, 0u);
            ASSERT_EQ(s[i - 1], '\r') << "bare LF at byte " << i;
            // The difference counts the line with its CR but without its LF.
            EXPECT_LE(i - lineStart, 1000u);
            lineStart = i + 1;
        }
    }
    EXPECT_NE(s.find("\r\nFrom: sender@tessivon.test\r\n"), std::string::npos) << s.substr(0, 600);
    EXPECT_NE(s.find("To: one@tessivon.test, two@tessivon.test\r\n"), std::string::npos);
    EXPECT_NE(s.find("Cc: copy@tessivon.test\r\n"), std::string::npos);
    // The ASCII start of the subject stays readable; encoding begins only at the word that needs
    // it.
    EXPECT_NE(s.find("Subject: Tessivon - Bellen erkannt: =?"), std::string::npos) << "non-ASCII sent as encoded words";
    // The pattern stops before the zone offset, which depends on the machine running the test.
    EXPECT_NE(s.find("Date: Tue, 5 Mar 2024 09:15:02 "), std::string::npos);
    EXPECT_NE(s.find("Message-Id: <" + m.messageId + ">"), std::string::npos);
    EXPECT_NE(s.find("text/html"), std::string::npos);
    EXPECT_NE(s.find("2024-03-05 091502.jpg"), std::string::npos);

    EXPECT_EQ(m.envelopeFrom, "sender@tessivon.test");
    // The envelope lists To and Cc together, To first, since the server delivers by the envelope
    // and not by the headers.
    EXPECT_EQ(m.envelopeRecipients,
              (std::vector<std::string>{"one@tessivon.test", "two@tessivon.test", "copy@tessivon.test"}));
    EXPECT_EQ(m.messageId.substr(m.messageId.find('@')), "@tessivon.test");
    // The content is identical, so the id cannot come from the content alone.
    EXPECT_NE(std::get<OutgoingMessage>(fullMessage().build()).messageId, m.messageId) << "each message its own id";
}

TEST(MessageBuilder, RefusesMalformedAddressesWithoutThrowing) {
    struct Case {
        const char* from;
        const char* to;
    };
    // Each row has one bad address and one good one, so the refusal can only come from the bad
    // one. An entry in setTo is one bare address: display names and comma lists are not split up.
    const Case cases[] = {
        {"", "to@tessivon.test"},
        {"no-at-sign", "to@tessivon.test"},
        {"sender@tessivon.test", "two@@tessivon.test"},
        {"sender@tessivon.test", "to@tessivon.test\r\nBcc: spy@evil.test"},  // header injection
        {"sender@tessivon.test", "Name <to@tessivon.test>"},
        {"sender@tessivon.test", "to@tessivon.test, other@tessivon.test"},
        {"sender@tessivon.test", "@tessivon.test"},
        {"sender@tessivon.test", "to@"},
    };
    for (const auto& c : cases) {
        MessageBuilder b;
        b.setFrom(c.from);
        b.setTo({c.to});
        b.setHtmlBody("<p>x</p>");
        auto r = b.build();
        ASSERT_TRUE(std::holds_alternative<MailError>(r)) << c.from << " / " << c.to;
        EXPECT_TRUE(std::get<MailError>(r).is(MailErrorCode::InvalidMessage));
    }
    MessageBuilder none;
    none.setFrom("sender@tessivon.test");
    EXPECT_TRUE(std::holds_alternative<MailError>(none.build())) << "no recipient";
}

TEST(MessageBuilder, SubjectLineBreaksCannotAddHeaders) {
    MessageBuilder b;
    b.setFrom("sender@tessivon.test");
    b.setTo({"to@tessivon.test"});
    b.setSubject("hello\r\nBcc: spy@evil.test");
    auto r = b.build();
    ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(r));
    // Unlike a bad address, such a subject does not fail the build. Its words may remain in the
    // message, but no line may start with Bcc:.
    EXPECT_EQ(text(std::get<OutgoingMessage>(r).bytes).find("\r\nBcc:"), std::string::npos);
}
