// The rich-text tokeniser both readers share: groups, control words and the characters every
// reader decodes alike.

#include "platform/RtfTokenizer.h"

#include <gtest/gtest.h>

#include <string>

using platform::RtfTokenizer;
using Kind = RtfTokenizer::Token::Kind;

namespace {

// The tokens as a line: {, }, \word[param], \sym and the characters as they are (U+XXXX for
// anything outside ASCII).
std::string spell(std::string_view rtf) {
    // Tokens are pulled one at a time until End, so a tokeniser that never reached End would hang
    // here rather than fail.
    RtfTokenizer tokens(rtf);
    std::string out;
    for (auto t = tokens.next(); t.kind != Kind::End; t = tokens.next()) {
        switch (t.kind) {
        case Kind::GroupStart:
            out += "{";
            break;
        case Kind::GroupEnd:
            out += "}";
            break;
        case Kind::Word:
            // The space added after each word is part of this notation, not of the input. In the
            // first case \b0 is followed by two spaces: the first delimits the word and vanishes,
            // the second is text, so two appear in the expected line.
            out += "\\" + std::string(t.word) + (t.hasParameter ? std::to_string(t.parameter) : "") + " ";
            break;
        case Kind::Symbol:
            out += std::string("\\") + t.symbol;
            break;
        case Kind::Character:
            // An escaped brace arrives as a Character and prints just like a group's brace, so the
            // expected lines do not tell them apart.
            if (t.character >= 0x20 && t.character < 0x7F) {
                out += static_cast<char>(t.character);
            } else {
                char buf[16];
                // Four digits are the minimum, not the limit: U+1F600 prints five.
                std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(t.character));
                out += buf;
            }
            break;
        case Kind::End:
            break;
        }
    }
    return out;
}

TEST(RtfTokenizerTest, SplitsAndDecodesAsEveryReaderWould) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string tokens;
    };
    const Case cases[] = {
        {"words, parameters and their delimiting space", "{\\rtf1\\fs-28 a\\b0  b}", "{\\rtf1 \\fs-28 a\\b0  b}"},
        {"escaped characters and symbols", "{a\\{\\}\\\\\\~\\_\\-\\*\\|}", "{a{}\\U+00A0-\\*\\|}"},
        {"words that stand for a character", "{\\par\\tab\\cell\\row\\emdash\\ldblquote\\\nx}",
         "{U+000AU+0009U+0009U+000AU+2014U+201CU+000Ax}"},
        {"code page escapes and literal bytes", "{\\'e9\\'93\\'81\x80}", "{U+00E9U+201CU+FFFDU+20AC}"},
        {"an escape without two hex digits gives nothing", "{a\\'-1b\\' 9c\\'4}", "{abc}"},
        {"a broken escape leaves a brace or backslash", "{a\\'\\'e9{b}}", "{aU+00E9{b}}"},
        {"line ends in the text give nothing", "{a\r\nb}", "{ab}"},
        {"unicode with one fallback character", "{\\u8364?x}", "{U+20ACx}"},
        {"the fallback count of the group", "{\\uc2\\u8364??x{\\uc0\\u8364?}\\u8364??y}", "{U+20ACx{U+20AC?}U+20ACy}"},
        {"a fallback escape or word counts as one", "{\\u8364\\'80x\\u8217\\par y}", "{U+20ACxU+2019y}"},
        {"a brace ends the fallback", "{\\uc3\\u8364{a}b}", "{U+20AC{a}b}"},
        {"a surrogate pair is one character", "{\\u-10179?\\u-8704?}", "{U+1F600}"},
        {"a lone surrogate", "{\\u-10179?x\\u-8704?}", "{U+FFFDxU+FFFD}"},
        {"binary data stepped over", "{a\\bin3 }{xb}", "{ab}"},
        {"a huge parameter is held", "{\\fs99999999999 \\u99999999999 x}", "{\\fs2147483647 U+FFFD}"},
        {"the document's end", "{a}b}", "{a}"},
        {"cut short", "{a\\", "{a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spell(c.rtf), c.tokens) << c.name;
}

TEST(RtfTokenizerTest, KnowsAnRtfDocumentAndWhatItHides) {
    // White space before the opening brace is allowed, but other text is not, even when an RTF
    // header follows it.
    EXPECT_TRUE(RtfTokenizer::beginsAsRtf("\n  {\\rtf1 x}"));
    EXPECT_FALSE(RtfTokenizer::beginsAsRtf("plain {\\rtf1"));
    EXPECT_FALSE(RtfTokenizer::beginsAsRtf(""));
    for (const char* hidden : {"stylesheet", "info", "pict", "header", "bkmkstart"})
        EXPECT_TRUE(RtfTokenizer::isHiddenDestination(hidden)) << hidden;
    // Font and colour tables are not reported as hidden, so a reader that does not want their
    // contents as text has to handle them itself.
    for (const char* read : {"fonttbl", "colortbl", "fldinst", "fldrslt", "listtext", "par"})
        EXPECT_FALSE(RtfTokenizer::isHiddenDestination(read)) << read;
}

} // namespace
