/*
 * Turns a one-line start failure, as written for the terminal, into a modal error box. show()
 * passes the line through html(), which builds on the plain wording of text() and makes it rich
 * text whose options stay unbroken.
 */
#include "app/LaunchErrorDialog.h"

#include <cctype>

#include <QMessageBox>
#include <QString>

namespace app {

std::string LaunchErrorDialog::text(const std::string& line) {
    constexpr std::string_view prefix = "tessivon: ";
    std::string body = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    // An empty line has no first letter to raise. The cast keeps bytes above 127 from reaching
    // toupper as negative values, which is undefined.
    if (!body.empty())
        body[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
    return body + "\n\nTessivon cannot start. Run \"tessivon --help\" in a terminal for the options.";
}

std::string LaunchErrorDialog::html(const std::string& line) {
    const QString plain = QString::fromStdString(text(line));
    QString out;
    qsizetype at = 0;
    while (at < plain.size()) {
        // A word that begins with "--" is an option, typed as it is: the toolkit would break it
        // at its hyphens.
        const bool wordStart = at == 0 || plain[at - 1].isSpace() || plain[at - 1] == '"' || plain[at - 1] == '(';
        if (wordStart && plain.mid(at, 2) == QStringLiteral("--")) {
            // The span takes letters, digits and hyphens: "--data-dir=x" keeps "--data-dir"
            // together and goes on as ordinary text from "=".
            qsizetype end = at + 2;
            while (end < plain.size() && (plain[end].isLetterOrNumber() || plain[end] == '-'))
                ++end;
            out += QStringLiteral("<span style=\"white-space:nowrap\">") + plain.mid(at, end - at).toHtmlEscaped() +
                   QStringLiteral("</span>");
            at = end;
            continue;
        }
        const QChar c = plain[at];
        if (c == '\n')
            out += QStringLiteral("<br>");
        else
            out += QString(c).toHtmlEscaped();
        ++at;
    }
    return out.toStdString();
}

void LaunchErrorDialog::show(const std::string& line) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tessivon cannot start"),
                    QString::fromStdString(html(line)), QMessageBox::Ok);
    // The text is already escaped markup, so its format is stated, not left to detection.
    box.setTextFormat(Qt::RichText);
    box.setObjectName(kObjectName);
    box.setAccessibleName(QStringLiteral("Tessivon cannot start"));
    box.exec();
}

} // namespace app
