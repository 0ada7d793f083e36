#include "frame/RtfPlainText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <vector>

namespace frame {
namespace {

// Windows-1252 0x80 ... 0x9F (0 where the code page has no character).
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t fromCp1252(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F)
        return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : U'\uFFFD';
    return b;
}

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

const std::set<std::string_view>& skippedDestinations() {
    static const auto* names = new std::set<std::string_view>{
        "fonttbl",
        "colortbl",
        "stylesheet",
        "info",
        "pict",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "footnote",
        "object",
        "fldinst",
        "themedata",
        "datastore",
        "latentstyles",
        "xmlnstbl",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "filetbl",
        "revtbl",
        "colorschememapping",
        "pgdsctbl",
        "private",
        "nonshppict",
        "operator",
        "author",
        "title",
        "comment",
    };
    return *names;
}

struct Group {
    bool skip = false;
    int unicodeSkip = 1;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    std::string run() {
        std::vector<Group> stack{Group{}};
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                stack.push_back(stack.back());
                pendingSkip_ = 0;
            } else if (c == '}') {
                ++pos_;
                stack.pop_back();
                pendingSkip_ = 0;
                // What follows the document's own group is not part of it.
                if (stack.size() <= 1)
                    break;
            } else if (c == '\\') {
                ++pos_;
                controlWord(stack);
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                text(stack.back(), fromCp1252(static_cast<unsigned char>(c)));
            }
        }
        // A document cut short keeps the text read so far.
        flushSurrogate();
        return out_;
    }

private:
    void text(const Group& g, char32_t c) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (g.skip)
            return;
        if (c >= 0xD800 && c <= 0xDBFF) {
            flushSurrogate();
            highSurrogate_ = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            if (highSurrogate_) {
                appendUtf8(out_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (c - 0xDC00));
                highSurrogate_ = 0;
            } else {
                appendUtf8(out_, U'\uFFFD');
            }
            return;
        }
        flushSurrogate();
        appendUtf8(out_, c);
    }

    void flushSurrogate() {
        if (highSurrogate_)
            appendUtf8(out_, U'\uFFFD');
        highSurrogate_ = 0;
    }

    static int hexValue(char h) {
        if (h >= '0' && h <= '9')
            return h - '0';
        if (h >= 'a' && h <= 'f')
            return h - 'a' + 10;
        if (h >= 'A' && h <= 'F')
            return h - 'A' + 10;
        return -1;
    }

    void controlWord(std::vector<Group>& stack) {
        Group& g = stack.back();
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\\':
            case '{':
            case '}':
                text(g, static_cast<unsigned char>(c));
                break;
            case '~':
                text(g, U'\u00A0');
                break;
            case '_':
                text(g, U'-');
                break;
            case '-':
                break;
            case '*':
                g.skip = true;
                break;
            case '\r':
            case '\n':
                text(g, U'\n');
                break;
            case '\'':
                if (pos_ + 1 < in_.size() && hexValue(in_[pos_]) >= 0 && hexValue(in_[pos_ + 1]) >= 0) {
                    const int b = hexValue(in_[pos_]) * 16 + hexValue(in_[pos_ + 1]);
                    pos_ += 2;
                    text(g, fromCp1252(static_cast<unsigned char>(b)));
                }
                break;
            default:
                break;
            }
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32)
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            if (digits < 10)
                param = param * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
            hasParam = true;
        }
        if (negative)
            param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;

        if (skippedDestinations().count(word)) {
            g.skip = true;
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "row" || word == "page") {
            text(g, U'\n');
        } else if (word == "tab" || word == "cell") {
            text(g, U'\t');
        } else if (word == "uc" && hasParam) {
            g.unicodeSkip = static_cast<int>(std::max(0L, param));
        } else if (word == "u" && hasParam) {
            text(g, static_cast<char32_t>(param < 0 ? param + 65536 : param) & 0xFFFF);
            pendingSkip_ = g.unicodeSkip;
        } else if (word == "emdash") {
            text(g, U'\u2014');
        } else if (word == "endash") {
            text(g, U'\u2013');
        } else if (word == "bullet") {
            text(g, U'\u2022');
        } else if (word == "lquote") {
            text(g, U'\u2018');
        } else if (word == "rquote") {
            text(g, U'\u2019');
        } else if (word == "ldblquote") {
            text(g, U'\u201C');
        } else if (word == "rdblquote") {
            text(g, U'\u201D');
        } else if (word == "bin" && hasParam && param > 0) {
            // Binary data: skipped whole.
            pos_ = std::min(in_.size(), pos_ + static_cast<std::size_t>(param));
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
    int pendingSkip_ = 0;
    char32_t highSurrogate_ = 0;
};

} // namespace

std::optional<std::string> RtfPlainText::read(std::string_view rtf, std::string* error) {
    std::size_t b = 0;
    while (b < rtf.size() && std::isspace(static_cast<unsigned char>(rtf[b])))
        ++b;
    if (rtf.substr(b, 5) != "{\\rtf") {
        if (error)
            *error = "not an RTF document";
        return std::nullopt;
    }
    return Reader(rtf.substr(b)).run();
}

} // namespace frame
