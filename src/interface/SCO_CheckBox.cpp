#include "interface/SCO_CheckBox.h"

#include "interface/Metrics.h"
#include "interface/QtGeometry.h"
#include "platform/ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace interface {

SCO_CheckBox::SCO_CheckBox(platform::ui::Rect frame, QWidget* parent)
    : QPushButton(parent), metrics_(&Metrics::sharedInstance()) {
    setGeometry(toQRect(frame));
    setFlat(true);
    // The glyph grows with the box's height.
    setFont(getFontForUnicodeOfSize(std::ceil(frame.height * 0.8)));
    setCheckable(true);
    // Reached by Tab and toggled by Space like any button; a click takes the focus too.
    setFocusPolicy(Qt::StrongFocus);
    redraw();
    QObject::connect(this, &QAbstractButton::toggled, this, &SCO_CheckBox::redraw);
    // clicked() follows the tap's state change, so the glyph is already redrawn when
    // valueChanged() reaches its receivers.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (!tapChangedState_)
            return;
        tapChangedState_ = false;
        emit valueChanged();
    });
}

QFont SCO_CheckBox::getFontForUnicodeOfSize(double size) {
    return platform::ui::Fonts::glyphFont(size);
}

QString SCO_CheckBox::checkedGlyph(bool radio, bool tick) {
    if (radio)
        return QString::fromUtf8("\U0001F518");
    if (tick)
        return QString::fromUtf8("\u2611\uFE0F");
    return QString::fromUtf8("\U0001F533");
}

QString SCO_CheckBox::uncheckedGlyph(bool radio, bool tick) {
    if (radio)
        return QString::fromUtf8("\u26AA\uFE0F");
    if (tick)
        return QString::fromUtf8("\u25AB\uFE0F");
    return QString::fromUtf8("\u25FB\uFE0F");
}

void SCO_CheckBox::setIsRadioButtons(bool radio) {
    isRadioButtons_ = radio;
    redraw();
}

void SCO_CheckBox::setIsTickBox(bool tick) {
    isTickBox_ = tick;
    redraw();
}

void SCO_CheckBox::redraw() {
    setText(isChecked() ? checkedGlyph(isRadioButtons_, isTickBox_) : uncheckedGlyph(isRadioButtons_, isTickBox_));
}

void SCO_CheckBox::nextCheckState() {
    if (isChecked() && !allowUncheck_)
        return;
    tapChangedState_ = true;
    QPushButton::nextCheckState();
}

void SCO_CheckBox::paintEvent(QPaintEvent*) {
    // One line, aligned left, in black; a glyph too wide for the box shrinks to fit and is
    // clipped at the line's end.
    QPainter p(this);
    if (!isRadioButtons_) {
        // A box and, checked, a tick in it: drawn, not left to a font's emoji, which may show
        // a checked box as a filled square with no tick.
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = isEnabled() ? QColor(Qt::black) : QColor(Qt::gray);
        const double side = std::max(4.0, std::floor(std::min(width(), height()) * 0.8));
        const double pen = std::max(1.0, side / 12.0);
        const QRectF box(pen, (height() - side) / 2.0, side - pen, side - pen);
        p.setPen(QPen(ink, pen));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, side * 0.15, side * 0.15);
        if (isChecked()) {
            QPen tick(ink, std::max(1.5, side * 0.13));
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            p.setPen(tick);
            p.setBrush(Qt::NoBrush);
            const auto at = [&box](double x, double y) {
                return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
            };
            const QPointF points[] = {at(kTick[0][0], kTick[0][1]), at(kTick[1][0], kTick[1][1]),
                                      at(kTick[2][0], kTick[2][1])};
            p.drawPolyline(points, 3);
        }
        paintFocusRing(p);
        return;
    }
    QFont f = font();
    QFontMetricsF fm(f);
    double w = fm.horizontalAdvance(text());
    if (w > width() && w > 0) {
        double size = platform::ui::Fonts::pointSize(f) * width() / w;
        f = platform::ui::Fonts::withPointSize(f, std::max(1.0, std::floor(size)));
    }
    p.setFont(f);
    p.setPen(isEnabled() ? QColor(Qt::black) : QColor(Qt::gray));
    p.setClipRect(rect());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    paintFocusRing(p);
}

void SCO_CheckBox::paintFocusRing(QPainter& p) {
    if (showsFocus()) {
        // The glyph is all the box draws: the ring around it is what says the keys go here.
        p.setClipping(false);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFocusRingWidth));
        p.setBrush(Qt::NoBrush);
        const double inset = kFocusRingWidth / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3.0, 3.0);
    }
}

bool SCO_CheckBox::showsFocus() const {
    // The control its window gives the keys to, shown even before the window is activated (a
    // window under an X server without a window manager may never be).
    return hasFocus() || (window() && window()->focusWidget() == this);
}

} // namespace interface
