/*
 * Paints a push button from stored colours and sizes, without the style's own drawing. Each setter
 * stores its values and asks for a repaint; paintEvent then lays background, border, title shadow,
 * title and focus ring over one another in that order. Qt's pressed and clicked signals are passed
 * on to onTouchDown and onTouchUpInside, while onDragExit comes from watching the down state
 * across mouse moves. The callbacks may be left empty.
 */
#include "interface/AlertButton.h"

#include "platform/ui/FocusRing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace interface {

AlertButton::AlertButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(platform::ui::FocusRing::kOwnRingProperty, true);
    QObject::connect(this, &QPushButton::pressed, this, [this] {
        if (onTouchDown)
            onTouchDown();
    });
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        if (onTouchUpInside)
            onTouchUpInside();
    });
}

void AlertButton::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void AlertButton::setTitleColours(const QColor& normal, const QColor& disabled, const QColor& highlighted) {
    normal_ = normal;
    disabled_ = disabled;
    highlighted_ = highlighted;
    update();
}

// Disabled wins over pressed, and paintEvent takes the colour of both the title and the focus ring
// from here.
QColor AlertButton::titleColour() const {
    if (!isEnabled())
        return disabled_;
    if (isDown())
        return highlighted_;
    return normal_;
}

void AlertButton::setBorder(const QColor& colour, double width, double cornerRadius) {
    borderColour_ = colour;
    borderWidth_ = width;
    cornerRadius_ = cornerRadius;
    update();
}

void AlertButton::setContentAlignment(int vertical, int horizontal) {
    vertical_ = vertical;
    horizontal_ = horizontal;
    update();
}

void AlertButton::setTitleShadow(const QColor& colour, double opacity, double radius, QSizeF offset) {
    shadowColour_ = colour;
    shadowOpacity_ = opacity;
    shadowRadius_ = radius;
    shadowOffset_ = offset;
    update();
}

void AlertButton::mouseMoveEvent(QMouseEvent* event) {
    // The base class clears the down state when the held pointer leaves the button, so a change
    // from down to up across this call is an exit. Coming back in emits pressed again, and with it
    // onTouchDown.
    bool wasDown = isDown();
    QPushButton::mouseMoveEvent(event);
    if (wasDown && !isDown() && onDragExit)
        onDragExit();
}

void AlertButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(r, cornerRadius_, cornerRadius_);
    if (background_.alpha() > 0)
        p.fillPath(shape, background_);
    if (borderWidth_ > 0) {
        p.setPen(QPen(borderColour_, borderWidth_));
        // A pen is centred on its path, so half its width is taken off each side: a border of 2 is
        // inset by 1 and stays inside the widget.
        double i = borderWidth_ / 2;
        p.drawRoundedRect(r.adjusted(i, i, -i, -i), cornerRadius_, cornerRadius_);
    }
    // Content alignments as the design numbers them: 0 centre, 1 top or left,
    // 2 bottom or right, 3 fill.
    Qt::Alignment a;
    // Fill (3) has no case of its own and is drawn centred, as 0 is.
    a |= horizontal_ == 1 ? Qt::AlignLeft : horizontal_ == 2 ? Qt::AlignRight : Qt::AlignHCenter;
    a |= vertical_ == 1 ? Qt::AlignTop : vertical_ == 2 ? Qt::AlignBottom : Qt::AlignVCenter;
    // A title wider than the button wraps; the alert has made the button tall enough for it.
    const int flags = static_cast<int>(a) | Qt::TextWordWrap;
    const QRectF titleRect = r.adjusted(kTitleInset, 0, -kTitleInset, 0);
    p.setFont(font());
    if (shadowOpacity_ > 0 && shadowColour_.alpha() > 0) {
        QColor s = shadowColour_;
        s.setAlphaF(s.alphaF() * std::min(1.0, shadowOpacity_));
        p.setPen(s);
        p.drawText(titleRect.translated(shadowOffset_.width(), shadowOffset_.height()), flags, text());
    }
    p.setPen(titleColour());
    p.drawText(titleRect, flags, text());
    // The control its window gives the keys to, shown even before the window is activated
    // (a window under an X server without a window manager may never be).
    if (hasFocus() || (window() && window()->focusWidget() == this)) {
        QColor ring = titleColour();
        ring.setAlphaF(ring.alphaF() * 0.8f);
        p.setPen(QPen(ring, kFocusRingWidth));
        p.setBrush(Qt::NoBrush);
        const double i = kFocusRingInset;
        // A corner radius of 10 gives the ring 10 - 4 / 2 = 8; square corners still get 4.
        const double radius = std::max(4.0, cornerRadius_ - i / 2);
        p.drawRoundedRect(r.adjusted(i, i, -i, -i), radius, radius);
    }
}

} // namespace interface
