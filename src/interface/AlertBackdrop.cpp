/*
 * Fills the whole widget with one colour scaled by a separate alpha, and reports a tap when the
 * mouse is released inside it.
 */
#include "interface/AlertBackdrop.h"

#include <QMouseEvent>
#include <QPainter>

namespace interface {

AlertBackdrop::AlertBackdrop(QWidget* parent) : QWidget(parent) {}

void AlertBackdrop::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void AlertBackdrop::setAlpha(double alpha) {
    alpha_ = alpha;
    update();
}

void AlertBackdrop::paintEvent(QPaintEvent*) {
    QColor c = colour_;
    // A colour at 0.4 under an alpha_ of 0.5 is painted at 0.2; colour_ itself stays as set.
    c.setAlphaF(c.alphaF() * alpha_);
    if (c.alpha() > 0)
        QPainter(this).fillRect(rect(), c);
}

void AlertBackdrop::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void AlertBackdrop::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // One tap: pressed and released on the backdrop.
    if (rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

} // namespace interface
