#pragma once
// The plain text of a rich-text (RTF) document, for code that has no text views: paragraphs
// and line breaks become "\n", tabs "\t", Windows-1252 and Unicode characters become UTF-8;
// font, colour and style tables, pictures, document information, headers, footers, field
// instructions and ignorable destinations are left out. Input that is not RTF is refused.
//
// Threads: any (no shared state). The document is split by platform::RtfTokenizer.

#include <optional>
#include <string>
#include <string_view>

namespace frame {

class RtfPlainText {
public:
    // The text of `rtf`; nullopt, with the reason in `error` when given, when it is not RTF.
    // A document cut short gives the text read so far; what follows its group is ignored.
    static std::optional<std::string> read(std::string_view rtf, std::string* error = nullptr);
};

} // namespace frame
