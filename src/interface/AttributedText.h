#pragma once
// Attributed text as the pop-ups keep it: a rich-text document. Helpers to make one from plain
// text, to enlarge every font in it, and to turn the web and mail addresses in it into links.

#include <QFont>
#include <QString>
#include <memory>

class QTextDocument;

namespace interface::AttributedText {

// A document of `text` in `font`.
std::shared_ptr<QTextDocument> fromPlainText(const QString& text, const QFont& font);
// Every run takes the same font at ceil(its size x factor).
void enlargeFonts(QTextDocument& document, double factor);
// Web addresses ("http://", "https://", "www.") and mail addresses become links.
void detectLinks(QTextDocument& document);
// A copy that shares nothing with `document`.
std::shared_ptr<QTextDocument> copy(const QTextDocument& document);

} // namespace interface::AttributedText
