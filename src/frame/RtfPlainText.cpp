/*
 * Turns RTF into UTF-8 text in one pass over the tokens. A stack holds one flag per open group,
 * and only Character tokens add output; Word and Symbol tokens serve just to mark the current
 * group as left out. All state is local to the call.
 */
#include "frame/RtfPlainText.h"

#include "platform/RtfTokenizer.h"

#include <vector>

namespace frame {
namespace {

// The lead byte carries the top bits and each later byte six more: U+20AC is above 0x7FF, so it
// becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Left out, beside what no reader shows: the font and colour tables and field instructions.
bool skippedDestination(std::string_view word) {
    return platform::RtfTokenizer::isHiddenDestination(word) || word == "fonttbl" || word == "colortbl" ||
           word == "fldinst";
}

} // namespace

std::optional<std::string> RtfPlainText::read(std::string_view rtf, std::string* error) {
    if (!platform::RtfTokenizer::beginsAsRtf(rtf)) {
        if (error)
            *error = "not an RTF document";
        return std::nullopt;
    }
    using Kind = platform::RtfTokenizer::Token::Kind;
    platform::RtfTokenizer tokens(rtf);
    // Whether each open group's text is left out; a document cut short keeps what was read.
    std::vector<bool> skip{false};
    std::string out;
    for (auto t = tokens.next(); t.kind != Kind::End; t = tokens.next()) {
        switch (t.kind) {
        case Kind::GroupStart:
            // A nested group inherits the flag, so text deep inside a skipped group stays out; a
            // flag the child sets later ends with the child.
            skip.push_back(skip.back());
            break;
        case Kind::GroupEnd:
            // The bottom entry is never popped, so surplus closing braces cannot leave back()
            // reading an empty vector.
            if (skip.size() > 1)
                skip.pop_back();
            break;
        case Kind::Symbol:
            if (t.symbol == '*')
                skip.back() = true;
            break;
        case Kind::Word:
            if (skippedDestination(t.word))
                skip.back() = true;
            break;
        case Kind::Character:
            if (!skip.back())
                appendUtf8(out, t.character);
            break;
        case Kind::End:
            break;
        }
    }
    return out;
}

} // namespace frame
