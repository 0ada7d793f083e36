#pragma once
// Splits a rich-text (RTF) document into what its readers act on: groups opening and closing,
// control words with their parameter, control symbols and characters. What every reader of
// the format does alike is done here, once:
//   - literal characters and \'hh escapes are decoded from Windows-1252 (the usual code page);
//     an escape without two hex digits gives no character;
//   - \uN gives its Unicode character (a surrogate pair of two \u makes one character, a lone
//     surrogate gives U+FFFD) and skips the \ucN fallback characters that follow it (one byte,
//     escape, control word or symbol each; a brace ends the skipping);
//   - \binN data is stepped over;
//   - \\, \{, \} give their character, \~ a no-break space, \_ a hyphen; \- (an optional
//     hyphen) and line ends in the text give nothing;
//   - the control words that stand for a character give it: \par, \line, \sect, \row,
//     \page and a backslash before a line end give "\n", \tab and \cell a tab, \emdash,
//     \endash, \bullet and the four quotes their character;
//   - a parameter longer than an int holds is held at the largest one.
// Reading ends when the document's own group closes: what follows it is not part of it.
//
// Threads: any (an instance is used by one thread at a time; no shared state).

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

class RtfTokenizer {
public:
    struct Token {
        enum class Kind {
            End,        // the document's group has closed, or the input ran out
            GroupStart, // {
            GroupEnd,   // }
            Word,       // a control word: `word`, and `parameter` when `hasParameter`
            Symbol,     // a control symbol without a character of its own (\*, \|, \: ...)
            Character,  // `character`, a Unicode code point
        };
        Kind kind = Kind::End;
        std::string_view word;
        bool hasParameter = false;
        int parameter = 0;
        char symbol = 0;
        char32_t character = 0;
    };

    // Whether `text` begins as an RTF document does ("{\rtf", after white space).
    static bool beginsAsRtf(std::string_view text);
    // Whether a group this control word opens holds nothing a reader shows (style sheets,
    // document information, pictures, headers, footers, list and revision tables ...). The
    // font and colour tables and field instructions are not among them: a reader that keeps
    // the look of the text reads those.
    static bool isHiddenDestination(std::string_view word);

    // `rtf` must outlive the tokenizer; leading white space is passed over.
    explicit RtfTokenizer(std::string_view rtf);

    Token next();

private:
    Token nextUnpaired();
    Token scan();
    Token controlSequence();
    // Whether a token just scanned is one of the fallback characters after \u; counts it.
    bool skippedAsFallback();

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<int> unicodeSkip_; // \ucN of each open group
    int pendingSkip_ = 0;
    bool ended_ = false;
    std::optional<Token> queued_;
};

} // namespace platform
