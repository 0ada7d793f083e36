#include "settings/SettingsCells.h"

#include "platform/ui/Fonts.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <QVariant>

namespace settings {

namespace {
constexpr const char* kTagProperty = "settingsTag";
constexpr int kBorderInset = 2;
constexpr double kCornerRadius = 4.0;
} // namespace

int tagOf(const QObject* control) {
    if (!control)
        return 0;
    return control->property(kTagProperty).toInt();
}

void setTag(QObject* control, int tag) {
    if (control)
        control->setProperty(kTagProperty, tag);
}

SettingsCell::SettingsCell(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
    setAutoFillBackground(true);
}

void SettingsCell::setContentInset(int inset) {
    inset_ = std::max(0, inset);
    content_->setGeometry(inset_, 0, std::max(0, width() - 2 * inset_), height());
}

void SettingsCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(inset_, 0, std::max(0, width() - 2 * inset_), height());
}

SettingsTextField::SettingsTextField(QWidget* parent) : QLineEdit(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrame(false);
    setTextMargins(kBorderInset, 0, kBorderInset, 0);
    setAutoFillBackground(false);
    connect(this, &QLineEdit::textChanged, this, [this] { fitFont(); });
}

void SettingsTextField::setFontShrinkingToFit(const QFont& font, double minimumScale) {
    designedFont_ = font;
    minimumScale_ = std::clamp(minimumScale, 0.1, 1.0);
    fitFont();
}

void SettingsTextField::fitFont() {
    const double designed = platform::ui::Fonts::pointSize(designedFont_);
    if (designed <= 0) // no designed font: the field keeps the one it has
        return;
    // The room the text has: the field less its border, text margins and the editor's own
    // two-point margins at each end; and the field's height, which the editor clips its line
    // to (a font with a tall line would lose its descenders in a low field).
    const int room = contentsRect().width() - 2 * kBorderInset - 4;
    const int lineRoom = contentsRect().height();
    auto fits = [&](const QFont& candidate) {
        const QFontMetrics fm(candidate);
        return fm.horizontalAdvance(text()) <= room && fm.height() <= lineRoom;
    };
    const double smallest = std::floor(designed * minimumScale_);
    QFont f = platform::ui::Fonts::withPointSize(designedFont_, designed);
    for (double size = designed - 1; size >= smallest && !fits(f); --size)
        f = platform::ui::Fonts::withPointSize(designedFont_, size);
    if (f != font())
        setFont(f);
}

void SettingsTextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    fitFont();
}

void SettingsTextField::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().brush(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    }
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled field shows a plain square edge, an enabled one the rounded grey border, and the
    // field with the keyboard focus a ring of the focus colour.
    p.setBrush(Qt::NoBrush);
    if (isEnabled() && showsFocus()) {
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
        return;
    }
    p.setPen(QPen(isEnabled() ? QColor(150, 150, 150) : QColor(200, 200, 200), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), isEnabled() ? kCornerRadius : 0.0,
                      isEnabled() ? kCornerRadius : 0.0);
}

void SettingsTextField::setColours(const QColor& text, const QColor& background) {
    QPalette p = palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, background);
    setPalette(p);
}

void SettingsTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    beginEdit();
}

void SettingsTextField::beginEdit() {
    if (editing_)
        return;
    editing_ = true;
    if (onBeginEditing)
        onBeginEditing(this);
}

void SettingsTextField::endEdit() {
    if (!editing_)
        return;
    editing_ = false;
    if (onEndEditing)
        onEndEditing(this);
}

void SettingsTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A pop-up of the field's own (its context menu) does not end the edit.
    if (!editing_ || event->reason() == Qt::PopupFocusReason)
        return;
    editing_ = false;
    if (onEndEditing)
        onEndEditing(this);
}

namespace {

// Whether a key may change a field's text: not one that only moves the cursor, the focus or
// the selection, nor a modifier alone.
bool mayEdit(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        return false;
    default:
        break;
    }
    return !event->matches(QKeySequence::Copy) && !event->matches(QKeySequence::SelectAll);
}

} // namespace

void SettingsTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onReturn)
            onReturn();
        else
            endEdit();
        return;
    }
    // After Return the field keeps the focus with no edit open: typing opens one.
    if (!editing_ && !isReadOnly() && mayEdit(event))
        beginEdit();
    QLineEdit::keyPressEvent(event);
}

bool SettingsTextField::showsFocus() const {
    // Shown even before the window is activated (a window under an X server without a window
    // manager may never be).
    return hasFocus() || (window() && window()->focusWidget() == this);
}

} // namespace settings
