// The plain text of rich-text documents, as the bulletins need it.

#include "frame/RtfPlainText.h"

#include <gtest/gtest.h>

TEST(RtfPlainText, ReadsTheTextAndLeavesTheRestOut) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"paragraphs and tabs", "{\\rtf1\\ansi Hello\\par World\\tab !}", "Hello\nWorld\t!"},
        {"tables and information skipped",
         "{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}{\\info{\\title T}}\\f0\\cf1 Text}",
         "Text"},
        {"ignorable destinations", "{\\rtf1{\\*\\expandedcolortbl;;}A{\\*\\unknown hidden}B}", "AB"},
        {"escapes", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"code page characters", "{\\rtf1\\ansi caf\\'e9 \\'93q\\'94}", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"unicode with its fallback skipped", "{\\rtf1\\uc1 \\u8364? \\u-10179?\\u-8704?}",
         "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"field result kept, instruction dropped",
         "{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt the site}}.}", "See the site."},
        {"control words end at a space", "{\\rtf1\\b Bold\\b0  text}", "Bold text"},
        {"a document cut short", "{\\rtf1 partial", "partial"},
        {"what follows the document", "{\\rtf1 a}}}x", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame::RtfPlainText::read(c.rtf), c.text) << c.name;
}

// The reason is an optional argument, filled on refusal. White space before the opening brace is
// no ground for refusal.
TEST(RtfPlainText, RefusesWhatIsNotRtf) {
    std::string why;
    EXPECT_FALSE(frame::RtfPlainText::read("plain text", &why));
    EXPECT_FALSE(why.empty());
    // The length is given so that the two zero bytes stay in the string.
    EXPECT_FALSE(frame::RtfPlainText::read(std::string("\x89PNG\0\0", 6)));
    EXPECT_EQ(frame::RtfPlainText::read("  \n{\\rtf1 ok}"), "ok");
}
