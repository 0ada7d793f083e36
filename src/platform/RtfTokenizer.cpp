/*
 * Splits RTF text into tokens: group starts and ends, characters, symbols, control words and a
 * final End. next() joins surrogate halves and draws on nextUnpaired(), which gives back a queued
 * token before it lets scan() read on; scan() hands whatever follows a backslash to
 * controlSequence(). They share the read position, a stack with the fallback length in force for
 * each open group, and the number of fallback characters still to drop. Hidden destinations are
 * not dropped here; a caller can recognise them with isHiddenDestination().
 */
#include "platform/RtfTokenizer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

namespace platform {
namespace {

using Token = RtfTokenizer::Token;

// Windows-1252 0x80 ... 0x9F (U+FFFD where the code page has no character); the rest is Latin-1.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

char32_t fromCp1252(unsigned char b) {
    return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b;
}

int hexValue(char h) {
    if (h >= '0' && h <= '9')
        return h - '0';
    if (h >= 'a' && h <= 'f')
        return h - 'a' + 10;
    if (h >= 'A' && h <= 'F')
        return h - 'A' + 10;
    return -1;
}

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Control words that stand for a character of the text.
std::optional<char32_t> characterOfWord(std::string_view w) {
    // Rows end in a newline and cells in a tab, so a table comes out as tab-separated lines.
    if (w == "par" || w == "line" || w == "sect" || w == "row" || w == "page")
        return U'\n';
    if (w == "tab" || w == "cell")
        return U'\t';
    if (w == "emdash")
        return U'\u2014';
    if (w == "endash")
        return U'\u2013';
    if (w == "bullet")
        return U'\u2022';
    if (w == "lquote")
        return U'\u2018';
    if (w == "rquote")
        return U'\u2019';
    if (w == "ldblquote")
        return U'\u201C';
    if (w == "rdblquote")
        return U'\u201D';
    return std::nullopt;
}

Token character(char32_t c) {
    Token t;
    t.kind = Token::Kind::Character;
    t.character = c;
    return t;
}

Token ofKind(Token::Kind kind) {
    Token t;
    t.kind = kind;
    return t;
}

} // namespace

bool RtfTokenizer::isHiddenDestination(std::string_view word) {
    // Allocated once and never freed, so it stays usable while the process is ending. The match is
    // exact, capitals included.
    static const auto* names = new std::set<std::string_view>{
        "annotation",
        "author",
        "bkmkend",
        "bkmkstart",
        "colorschememapping",
        "comment",
        "datastore",
        "expandedcolortbl",
        "filetbl",
        "footer",
        "footerf",
        "footerl",
        "footerr",
        "footnote",
        "generator",
        "header",
        "headerf",
        "headerl",
        "headerr",
        "info",
        "latentstyles",
        "listoverridetable",
        "listtable",
        "mmathPr",
        "nonshppict",
        "object",
        "operator",
        "pgdsctbl",
        "pict",
        "pntext",
        "private",
        "revtbl",
        "rsidtbl",
        "stylesheet",
        "themedata",
        "title",
        "xmlnstbl",
    };
    return names->count(word) > 0;
}

bool RtfTokenizer::beginsAsRtf(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    return text.substr(b, 5) == "{\\rtf";
}

RtfTokenizer::RtfTokenizer(std::string_view rtf) : in_(rtf) {
    while (pos_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[pos_])))
        ++pos_;
}

RtfTokenizer::Token RtfTokenizer::next() {
    Token t = nextUnpaired();
    if (t.kind != Token::Kind::Character)
        return t;
    // Characters beyond U+FFFF arrive as two units: D83D and DE00 give 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (isHighSurrogate(t.character)) {
        Token low = nextUnpaired();
        if (low.kind == Token::Kind::Character && isLowSurrogate(low.character))
            return character(0x10000 + ((t.character - 0xD800) << 10) + (low.character - 0xDC00));
        // The token read ahead must not be lost. It goes through next() again, so if it is itself
        // a high surrogate it can still begin a pair of its own.
        queued_ = low;
        return character(U'\uFFFD');
    }
    if (isLowSurrogate(t.character))
        return character(U'\uFFFD');
    return t;
}

RtfTokenizer::Token RtfTokenizer::nextUnpaired() {
    // At most one token waits here, because next() fills the queue only after a read that emptied
    // it.
    if (queued_) {
        Token t = *queued_;
        queued_.reset();
        return t;
    }
    return scan();
}

// Uses up one pending fallback character, if there is one. Call it exactly once per character or
// control sequence, since each call that returns true lowers the count.
bool RtfTokenizer::skippedAsFallback() {
    if (pendingSkip_ <= 0)
        return false;
    --pendingSkip_;
    return true;
}

RtfTokenizer::Token RtfTokenizer::scan() {
    for (;;) {
        if (ended_ || pos_ >= in_.size()) {
            ended_ = true;
            return ofKind(Token::Kind::End);
        }
        const char c = in_[pos_++];
        switch (c) {
        case '{':
            // A brace ends a run of fallback characters early, so the skipping cannot swallow the
            // group structure.
            pendingSkip_ = 0;
            // A group starts with the fallback length of the group around it, or 1 for the
            // outermost. Popping the entry at the closing brace undoes any change made inside.
            unicodeSkip_.push_back(unicodeSkip_.empty() ? 1 : unicodeSkip_.back());
            return ofKind(Token::Kind::GroupStart);
        case '}':
            pendingSkip_ = 0;
            if (!unicodeSkip_.empty())
                unicodeSkip_.pop_back();
            // What follows the document's own group is not part of it.
            if (unicodeSkip_.empty())
                ended_ = true;
            return ofKind(Token::Kind::GroupEnd);
        // Bare line breaks in the source are not text and do not count as fallback characters
        // either.
        case '\r':
        case '\n':
            break;
        case '\\': {
            Token t = controlSequence();
            // End means here that the sequence gave nothing, so the loop reads on; the real end is
            // found at the top of the loop.
            if (t.kind != Token::Kind::End)
                return t;
            break;
        }
        default:
            if (!skippedAsFallback())
                return character(fromCp1252(static_cast<unsigned char>(c)));
            break;
        }
    }
}

// After a backslash. Gives End for a sequence that yields nothing to its reader.
RtfTokenizer::Token RtfTokenizer::controlSequence() {
    const Token nothing = ofKind(Token::Kind::End);
    if (pos_ >= in_.size())
        return nothing;
    const char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
        ++pos_;
        std::optional<char32_t> ch;
        Token symbol = nothing;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            ch = static_cast<char32_t>(c);
            break;
        case '~':
            ch = U'\u00A0';
            break;
        case '_':
            ch = U'-';
            break;
        // An optional hyphen gives no character, yet it still counts as one fallback character
        // below.
        case '-':
            break;
        // An escaped line break is a newline. Of an escaped CR LF pair only the CR is taken here;
        // scan() then ignores the LF.
        case '\r':
        case '\n':
            ch = U'\n';
            break;
        case '\'': {
            // Exactly two hex digits; anything else (a sign, a blank) is no character. A brace or
            // a backslash is never taken for a digit: it still opens, closes or escapes.
            std::size_t take = 0;
            while (take < 2 && pos_ + take < in_.size() && in_[pos_ + take] != '{' && in_[pos_ + take] != '}' &&
                   in_[pos_ + take] != '\\')
                ++take;
            // \'e9 gives 14 * 16 + 9 = 233, which is U+00E9. If the digits are not valid, ch stays
            // empty and the sequence yields nothing.
            if (take == 2 && hexValue(in_[pos_]) >= 0 && hexValue(in_[pos_ + 1]) >= 0)
                ch = fromCp1252(static_cast<unsigned char>(hexValue(in_[pos_]) * 16 + hexValue(in_[pos_ + 1])));
            pos_ += take;
            break;
        }
        default:
            symbol.kind = Token::Kind::Symbol;
            symbol.symbol = c;
            break;
        }
        // The whole escape counts as one fallback character: the four bytes of \'e9 use up one,
        // not four.
        if (skippedAsFallback())
            return nothing;
        return ch ? character(*ch) : symbol;
    }

    const std::size_t start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
        ++pos_;
    Token t;
    t.kind = Token::Kind::Word;
    t.word = in_.substr(start, pos_ - start);
    bool negative = false;
    // The hyphen belongs to the number only when a digit follows; otherwise it stays in the input
    // as text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
        std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
        negative = true;
        ++pos_;
    }
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
        const int digit = in_[pos_++] - '0';
        t.hasParameter = true;
        // Stops at INT_MAX instead of overflowing: 214748364 followed by 7 is still exact,
        // followed by 8 it is capped. Negating the capped value is also within range.
        t.parameter = t.parameter > (INT_MAX - digit) / 10 ? INT_MAX : t.parameter * 10 + digit;
    }
    if (negative)
        t.parameter = -t.parameter;
    // One space ends the control word and is part of it; a second space would be text.
    if (pos_ < in_.size() && in_[pos_] == ' ')
        ++pos_;

    // Handled before the fallback test, because the data must be stepped over even when the word
    // itself is being dropped; otherwise its bytes would be read as RTF. A length beyond the input
    // stops at its end.
    if (t.word == "bin") {
        // Binary data, stepped over whole.
        if (t.hasParameter && t.parameter > 0)
            pos_ += std::min<std::size_t>(static_cast<std::size_t>(t.parameter), in_.size() - pos_);
        skippedAsFallback();
        return nothing;
    }
    // A dropped word has no effect, so a "uc" or "u" among the fallback characters is not acted
    // on.
    if (skippedAsFallback())
        return nothing;
    if (t.word == "uc") {
        // Changes the current group only; a negative length counts as 0.
        if (!unicodeSkip_.empty())
            unicodeSkip_.back() = std::max(0, t.parameter);
        return nothing;
    }
    if (t.word == "u" && t.hasParameter) {
        // A signed 16-bit code unit; the characters standing in for it follow.
        const long unit = t.parameter < 0 ? t.parameter + 65536L : t.parameter;
        pendingSkip_ = unicodeSkip_.empty() ? 1 : unicodeSkip_.back();
        return character(unit >= 0 && unit <= 0xFFFF ? static_cast<char32_t>(unit) : U'\uFFFD');
    }
    if (auto ch = characterOfWord(t.word))
        return character(*ch);
    return t;
}

} // namespace platform
