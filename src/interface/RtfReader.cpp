#include "interface/RtfReader.h"

#include "platform/ui/Fonts.h"

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace interface {
namespace {

struct State {
    bool bold = false, italic = false, underline = false;
    double size = 12;
    int font = -1;
    int colour = 0;
    bool skip = false; // a group whose text is not shown
    int unicodeSkip = 1;
    Qt::Alignment align = Qt::AlignLeft;
    enum class Dest { Text, FontTable, ColourTable, FieldInstruction, FieldResult } dest = Dest::Text;
};

// Groups whose content is not text to show.
const std::set<QString>& skippedDestinations() {
    static const std::set<QString> s{"stylesheet",       "info",      "pict",       "header",
                                     "footer",           "headerl",   "headerr",    "footerl",
                                     "footerr",          "object",    "themedata",  "colorschememapping",
                                     "latentstyles",     "datastore", "listtable",  "listoverridetable",
                                     "rsidtbl",          "generator", "xmlnstbl",   "mmathPr",
                                     "expandedcolortbl", "listtext",  "pntext",     "bkmkstart",
                                     "bkmkend",          "footnote",  "annotation", "nonshppict"};
    return s;
}

// The largest control-word parameter kept (the format's own are 16-bit).
constexpr int kMaxParameter = std::numeric_limits<int>::max();

// Windows-1252 (the usual code page of \'hh escapes) to Unicode for 0x80..0x9F; the rest is
// Latin-1.
QChar fromCodePage(int byte) {
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(high[byte - 0x80]);
    return QChar(byte);
}

class Parser {
public:
    Parser(const QByteArray& in, QTextDocument& doc) : in_(in), cursor_(&doc), doc_(doc) {
        cursor_.movePosition(QTextCursor::End);
    }

    void run() {
        while (pos_ < in_.size()) {
            char c = in_[pos_++];
            switch (c) {
            case '{':
                flush();
                stack_.push_back(state_);
                break;
            case '}':
                flush();
                if (state_.dest == State::Dest::FieldInstruction)
                    takeHyperlink();
                if (stack_.empty())
                    return;
                {
                    bool leavingResult = state_.dest == State::Dest::FieldResult;
                    state_ = stack_.back();
                    stack_.pop_back();
                    if (leavingResult && state_.dest != State::Dest::FieldResult)
                        href_.clear();
                }
                break;
            case '\\':
                control();
                break;
            case '\r':
            case '\n':
                break;
            default:
                text(QChar(static_cast<unsigned char>(c)));
                break;
            }
        }
        flush();
    }

private:
    void text(QChar ch) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (state_.skip)
            return;
        switch (state_.dest) {
        case State::Dest::FontTable:
            if (ch == ';')
                fonts_[fontNumber_] = fontName_.trimmed(), fontName_.clear();
            else
                fontName_ += ch;
            return;
        case State::Dest::ColourTable:
            if (ch == ';') {
                colours_.push_back(colourSeen_ ? QColor(red_, green_, blue_) : QColor());
                red_ = green_ = blue_ = 0;
                colourSeen_ = false;
            }
            return;
        case State::Dest::FieldInstruction:
            instruction_ += ch;
            return;
        default:
            buffer_ += ch;
            return;
        }
    }

    void control() {
        if (pos_ >= in_.size())
            return;
        char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '\'': {
                // Exactly two hex digits; anything else (a sign, a blank) is no character.
                const QByteArray digits = in_.mid(pos_, 2);
                pos_ += 2;
                if (digits.size() == 2 && std::isxdigit(static_cast<unsigned char>(digits[0])) &&
                    std::isxdigit(static_cast<unsigned char>(digits[1])))
                    text(fromCodePage(digits.toInt(nullptr, 16)));
                break;
            }
            case '*':
                state_.skip = true;
                break;
            case '~':
                text(QChar(0x00A0));
                break;
            case '_':
                text(QChar('-'));
                break;
            case '-':
                break;
            case '\r':
            case '\n':
                text(QChar('\n'));
                break;
            default:
                text(QChar(static_cast<unsigned char>(c)));
                break;
            }
            return;
        }
        QString word;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
            word += QChar(in_[pos_++]);
        bool hasParam = false;
        int param = 0;
        int sign = 1;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            sign = -1;
            ++pos_;
        }
        // A parameter is a 16-bit number; a longer run of digits is held at the largest value
        // an int keeps rather than overflowing.
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            hasParam = true;
            const int digit = in_[pos_++] - '0';
            param = param > (kMaxParameter - digit) / 10 ? kMaxParameter : param * 10 + digit;
        }
        param *= sign;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        apply(word, hasParam, param);
    }

    void apply(const QString& w, bool hasParam, int param) {
        if (skippedDestinations().count(w)) {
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
        if (w == "u") {
            text(QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param)));
            pendingSkip_ = state_.unicodeSkip;
            return;
        }
        if (state_.skip)
            return;
        const bool on = !hasParam || param != 0;
        if (w == "par" || w == "line" || w == "sect" || w == "page")
            return text(QChar('\n'));
        if (w == "tab")
            return text(QChar('\t'));
        if (w == "emdash")
            return text(QChar(0x2014));
        if (w == "endash")
            return text(QChar(0x2013));
        if (w == "bullet")
            return text(QChar(0x2022));
        if (w == "lquote")
            return text(QChar(0x2018));
        if (w == "rquote")
            return text(QChar(0x2019));
        if (w == "ldblquote")
            return text(QChar(0x201C));
        if (w == "rdblquote")
            return text(QChar(0x201D));
        if (w == "uc")
            return void(state_.unicodeSkip = param);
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
            State keep = state_;
            state_ = State{};
            state_.dest = keep.dest;
            state_.skip = keep.skip;
            state_.unicodeSkip = keep.unicodeSkip;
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
        if (state_.colour > 0 && state_.colour < static_cast<int>(colours_.size()) && colours_[state_.colour].isValid())
            f.setForeground(colours_[state_.colour]);
        if (state_.dest == State::Dest::FieldResult && !href_.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(href_);
        }
        QTextBlockFormat b = cursor_.blockFormat();
        b.setAlignment(state_.align);
        cursor_.setBlockFormat(b);
        cursor_.insertText(buffer_, f);
        buffer_.clear();
    }

    const QByteArray& in_;
    qsizetype pos_ = 0;
    QTextCursor cursor_;
    QTextDocument& doc_;
    State state_;
    std::vector<State> stack_;
    QString buffer_;
    int pendingSkip_ = 0;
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

bool RtfReader::read(const QByteArray& rtf, QTextDocument& into, QString* error) {
    if (!rtf.trimmed().startsWith("{\\rtf")) {
        if (error)
            *error = "the text does not begin as RTF does";
        return false;
    }
    Parser(rtf, into).run();
    return true;
}

} // namespace interface
