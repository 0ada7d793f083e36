/*
 * Builds and edits rich-text documents through text cursors. enlargeFonts and detectLinks work on
 * the document in place and change formats only, not characters, while fromPlainText and copy
 * return a new document owned by the caller.
 */
#include "interface/AttributedText.h"

#include "platform/ui/Fonts.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <vector>

namespace interface::AttributedText {

std::shared_ptr<QTextDocument> fromPlainText(const QString& text, const QFont& font) {
    auto doc = std::make_shared<QTextDocument>();
    doc->setDefaultFont(font);
    QTextCursor c(doc.get());
    QTextCharFormat f;
    f.setFont(font);
    c.insertText(text, f);
    return doc;
}

void enlargeFonts(QTextDocument& document, double factor) {
    struct Run {
        int start, length;
        QFont font;
    };
    // The runs are collected before any is changed, since merging formats can split or join the
    // fragments being walked.
    std::vector<Run> runs;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            runs.push_back({frag.position(), frag.length(), frag.charFormat().font()});
        }
    }
    for (const auto& r : runs) {
        QTextCursor c(&document);
        c.setPosition(r.start);
        c.setPosition(r.start + r.length, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        // The new size is rounded up: 13 points at a factor of 1.5 is 19.5 and becomes 20.
        double size = platform::ui::Fonts::pointSize(r.font);
        f.setFont(platform::ui::Fonts::withPointSize(r.font, std::ceil(size * factor)));
        c.mergeCharFormat(f);
    }
    QFont base = document.defaultFont();
    document.setDefaultFont(
        platform::ui::Fonts::withPointSize(base, std::ceil(platform::ui::Fonts::pointSize(base) * factor)));
}

void detectLinks(QTextDocument& document) {
    static const QRegularExpression pattern(
        R"((https?://[^\s<>"]+|www\.[^\s<>"]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))");
    const QString text = document.toPlainText();
    // Positions found in this copy of the text stay valid throughout, because setting a format
    // moves no characters.
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        QString found = m.captured(1);
        // A sentence's full stop or comma is not part of the address.
        while (!found.isEmpty() && QString(".,;:)!?").contains(found.back()))
            found.chop(1);
        // The shown text stays as written; only the target gains a scheme, https for www and
        // mailto for a mail address.
        QString href = found;
        if (found.startsWith("www."))
            href = "https://" + found;
        else if (!found.contains("://"))
            href = "mailto:" + found;
        QTextCursor c(&document);
        c.setPosition(static_cast<int>(m.capturedStart(1)));
        c.setPosition(static_cast<int>(m.capturedStart(1) + found.size()), QTextCursor::KeepAnchor);
        // With a selection, charFormat gives the format before the cursor's position, here the
        // last character of the address, so an address that is a link already keeps its target.
        if (c.charFormat().isAnchor())
            continue;
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorHref(href);
        f.setFontUnderline(true);
        f.setForeground(QColor(0, 122, 255));
        c.mergeCharFormat(f);
    }
}

std::shared_ptr<QTextDocument> copy(const QTextDocument& document) {
    return std::shared_ptr<QTextDocument>(document.clone());
}

} // namespace interface::AttributedText
