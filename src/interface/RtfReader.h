#pragma once
// Reads the rich text of help texts and bulletins (RTF) into a text document: paragraphs,
// alignment, bold, italic, underline, font, size and colour, Unicode and code-page characters,
// and hyperlink fields; pictures, style sheets and other groups it does not show are skipped.
// Text that is not RTF is refused, so the caller can show it plain. The document is split by
// platform::RtfTokenizer.

#include <QByteArray>
#include <QString>

class QTextDocument;

namespace interface {

class RtfReader {
public:
    // Appends the text of `rtf` to `into`. False (with a reason) when `rtf` is not RTF.
    static bool read(const QByteArray& rtf, QTextDocument& into, QString* error = nullptr);
};

} // namespace interface
