/*
 * Reads RTF and appends it as formatted text to a QTextDocument. After a check of the opening
 * bytes, a parser takes tokens one by one: control words change the current state, and characters
 * go to the text buffer, a table or a field instruction, depending on that state. Buffered text is
 * inserted with the state in force when it is flushed, so a flush has to come before a change of
 * look. Font and colour tables are filled as they are met and serve only the text after them.
 */
#include "interface/RtfReader.h"

#include "platform/RtfTokenizer.h"
#include "platform/ui/Fonts.h"

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace interface {
namespace {

// Everything that ends with a group. It is copied when a group opens and restored when it closes,
// so a setting made inside cannot leak out.
struct State {
    bool bold = false, italic = false, underline = false;
    double size = 12;
    int font = -1;
    int colour = 0;
    bool skip = false; // a group whose text is not shown
    Qt::Alignment align = Qt::AlignLeft;
    enum class Dest { Text, FontTable, ColourTable, FieldInstruction, FieldResult } dest = Dest::Text;
};

using Token = platform::RtfTokenizer::Token;

class Parser {
public:
    // The tokenizer is given a view of the bytes, not a copy, so the array must stay alive and
    // unchanged while the parser runs.
    Parser(const QByteArray& in, QTextDocument& doc)
        : tokens_(std::string_view(in.constData(), static_cast<std::size_t>(in.size()))), cursor_(&doc), doc_(doc) {
        cursor_.movePosition(QTextCursor::End);
    }

    void run() {
        for (Token t = tokens_.next(); t.kind != Token::Kind::End; t = tokens_.next()) {
            switch (t.kind) {
            case Token::Kind::GroupStart:
                // Words that switch the destination do not flush, so text waiting from before the
                // group has to be inserted here, under its own destination.
                flush();
                stack_.push_back(state_);
                break;
            case Token::Kind::GroupEnd:
                flush();
                // Must come before the state is restored, which would lose the destination. With
                // nested groups it runs at each closing, and the last run sees the whole
                // instruction.
                if (state_.dest == State::Dest::FieldInstruction)
                    takeHyperlink();
                // A closing brace without an open group ends the reading; the text before it has
                // already been flushed.
                if (stack_.empty())
                    return;
                {
                    bool leavingResult = state_.dest == State::Dest::FieldResult;
                    state_ = stack_.back();
                    stack_.pop_back();
                    // Groups nested in a result inherit its destination, so the link is dropped
                    // only when the outermost one closes. Otherwise the text after a nested group
                    // would lose its link.
                    if (leavingResult && state_.dest != State::Dest::FieldResult)
                        href_.clear();
                }
                break;
            case Token::Kind::Symbol:
                if (t.symbol == '*')
                    state_.skip = true;
                break;
            case Token::Kind::Word:
                apply(t.word, t.hasParameter, t.parameter);
                break;
            case Token::Kind::Character:
                text(t.character);
                break;
            case Token::Kind::End:
                break;
            }
        }
        flush();
    }

private:
    void text(char32_t ch) {
        if (state_.skip)
            return;
        switch (state_.dest) {
        case State::Dest::FontTable:
            if (ch == ';')
                fonts_[fontNumber_] = fontName_.trimmed(), fontName_.clear();
            else
                appendTo(fontName_, ch);
            return;
        case State::Dest::ColourTable:
            if (ch == ';') {
                // An entry without components is stored as an invalid colour, which keeps the
                // numbering right: a table that opens with a semicolon has its default at 0 and
                // its first real colour at 1. The flag tells such an entry from black.
                colours_.push_back(colourSeen_ ? QColor(red_, green_, blue_) : QColor());
                red_ = green_ = blue_ = 0;
                colourSeen_ = false;
            }
            return;
        case State::Dest::FieldInstruction:
            appendTo(instruction_, ch);
            return;
        default:
            appendTo(buffer_, ch);
            return;
        }
    }

    static void appendTo(QString& s, char32_t ch) {
        // Converting from UCS-4 turns a character above U+FFFF into a surrogate pair instead of
        // cutting it short.
        const char32_t one[1] = {ch};
        s += QString::fromUcs4(one, 1);
    }

    void apply(std::string_view w, bool hasParam, int param) {
        if (platform::RtfTokenizer::isHiddenDestination(w)) {
            state_.skip = true;
            return;
        }
        if (w == "fonttbl")
            return void(state_.dest = State::Dest::FontTable);
        if (w == "colortbl")
            return void(state_.dest = State::Dest::ColourTable);
        if (w == "fldinst") {
            state_.skip = false; // read, though not shown
            state_.dest = State::Dest::FieldInstruction;
            instruction_.clear();
            return;
        }
        if (w == "fldrslt")
            return void(state_.dest = State::Dest::FieldResult);
        if (state_.dest == State::Dest::FontTable) {
            if (w == "f")
                fontNumber_ = param;
            return;
        }
        if (state_.dest == State::Dest::ColourTable) {
            colourSeen_ = true;
            if (w == "red")
                red_ = param;
            if (w == "green")
                green_ = param;
            if (w == "blue")
                blue_ = param;
            return;
        }
        if (state_.skip)
            return;
        // A bare b or b1 switches bold on, b0 switches it off. The fs value below counts half
        // points, so 24 means 12 points.
        const bool on = !hasParam || param != 0;
        // The rest change the look of what follows.
        flush();
        if (w == "b")
            state_.bold = on;
        else if (w == "i")
            state_.italic = on;
        else if (w == "ul")
            state_.underline = on;
        else if (w == "ulnone")
            state_.underline = false;
        else if (w == "fs" && hasParam)
            state_.size = std::clamp(param / 2.0, 1.0, 1000.0); // a damaged size still draws
        else if (w == "f")
            state_.font = param;
        else if (w == "cf")
            state_.colour = param;
        else if (w == "plain") {
            // Resets the character look only. Losing the destination here would cut a link short,
            // and losing skip would show hidden text.
            State keep = state_;
            state_ = State{};
            state_.dest = keep.dest;
            state_.skip = keep.skip;
            state_.align = keep.align;
        } else if (w == "pard")
            state_.align = Qt::AlignLeft;
        else if (w == "qc")
            state_.align = Qt::AlignHCenter;
        else if (w == "qr")
            state_.align = Qt::AlignRight;
        else if (w == "qj")
            state_.align = Qt::AlignJustify;
        else if (w == "ql")
            state_.align = Qt::AlignLeft;
    }

    void takeHyperlink() {
        // HYPERLINK "https://..." (with or without quotes)
        QString ins = instruction_.trimmed();
        if (!ins.startsWith("HYPERLINK", Qt::CaseInsensitive))
            return;
        // 9 is the length of HYPERLINK. For a quoted "top" the closing quote is at 4, so three
        // characters are taken from position 1.
        QString target = ins.mid(9).trimmed();
        if (target.startsWith('"'))
            target = target.mid(1, target.indexOf('"', 1) - 1);
        else
            target = target.section(' ', 0, 0);
        href_ = target;
    }

    void flush() {
        if (buffer_.isEmpty())
            return;
        QTextCharFormat f;
        QFont font = doc_.defaultFont();
        auto named = fonts_.find(state_.font);
        if (named != fonts_.end() && !named->second.isEmpty()) {
            std::string name = named->second.toStdString();
            font = platform::ui::Fonts::isKnownName(name) ? platform::ui::Fonts::font(name, state_.size)
                                                          : QFont(named->second);
        }
        font = platform::ui::Fonts::withPointSize(font, state_.size);
        if (state_.bold)
            font.setBold(true);
        if (state_.italic)
            font.setItalic(true);
        font.setUnderline(state_.underline);
        f.setFont(font);
        // The number comes from the input, so it is checked against the table. Colour 0, an
        // unknown number or an invalid entry leaves the default colour.
        if (state_.colour > 0 && state_.colour < static_cast<int>(colours_.size()) && colours_[state_.colour].isValid())
            f.setForeground(colours_[state_.colour]);
        if (state_.dest == State::Dest::FieldResult && !href_.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(href_);
        }
        // Alignment belongs to the paragraph, not to the run of text, so the last flush into a
        // paragraph decides it.
        QTextBlockFormat b = cursor_.blockFormat();
        b.setAlignment(state_.align);
        cursor_.setBlockFormat(b);
        cursor_.insertText(buffer_, f);
        buffer_.clear();
    }

    platform::RtfTokenizer tokens_;
    QTextCursor cursor_;
    QTextDocument& doc_;
    State state_;
    std::vector<State> stack_;
    QString buffer_;
    std::map<int, QString> fonts_;
    int fontNumber_ = 0;
    QString fontName_;
    std::vector<QColor> colours_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colourSeen_ = false;
    QString instruction_;
    QString href_;
};

} // namespace

// On false the document is untouched, and error may be null. True means only that the opening
// matched, since the parser reports no errors of its own.
bool RtfReader::read(const QByteArray& rtf, QTextDocument& into, QString* error) {
    if (!platform::RtfTokenizer::beginsAsRtf(std::string_view(rtf.constData(), static_cast<std::size_t>(rtf.size())))) {
        if (error)
            *error = "the text does not begin as RTF does";
        return false;
    }
    Parser(rtf, into).run();
    return true;
}

} // namespace interface
