/*
 * Draws the alert's body and passes on the input that reaches it. The setters store shapes and
 * colours and ask for a repaint; paintEvent layers them from the background up to the border.
 * Wheel turns go to the wheel target, keys and focus moves to the onKey and onFocusNextPrev
 * callbacks, which may be unset.
 */
#include "interface/AlertPanel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace interface {

AlertPanel::AlertPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void AlertPanel::setLook(const QColor& background, double cornerRadius, const QColor& borderColour,
                         double borderWidth) {
    background_ = background;
    radius_ = cornerRadius;
    borderColour_ = borderColour;
    borderWidth_ = borderWidth;
    update();
}

void AlertPanel::setTitleBand(platform::ui::Rect frame, const QColor& colour) {
    titleBand_ = frame;
    titleBandColour_ = colour;
    update();
}

void AlertPanel::setLines(std::vector<platform::ui::Rect> frames, const QColor& colour) {
    lines_ = std::move(frames);
    lineColour_ = colour;
    update();
}

void AlertPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(shape, background_);
    // Everything else stays inside the rounded corners.
    p.setClipPath(shape);
    auto toQ = [](const platform::ui::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); };
    if (!titleBand_.isEmpty())
        p.fillRect(toQ(titleBand_), titleBandColour_);
    for (const auto& line : lines_)
        p.fillRect(toQ(line), lineColour_);
    // The border is drawn without the clip and inset by half its width, so that its full thickness
    // lies inside the widget.
    p.setClipping(false);
    if (borderWidth_ > 0 && borderColour_.alpha() > 0) {
        p.setPen(QPen(borderColour_, borderWidth_));
        double inset = borderWidth_ / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    }
}

void AlertPanel::wheelEvent(QWheelEvent* event) {
    if (wheelTarget_ && wheelTarget_->isVisible()) {
        QCoreApplication::sendEvent(wheelTarget_, event);
        return;
    }
    // Ignored, the event goes on to the parent widget.
    event->ignore();
}

void AlertPanel::keyPressEvent(QKeyEvent* event) {
    if (onKey)
        onKey(event);
    // Accepted after onKey has run, so the key stops here even if the callback ignored the event.
    event->accept();
}

void AlertPanel::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

bool AlertPanel::focusNextPrevChild(bool next) {
    // The focus never leaves for the window behind; a hidden panel keeps it where it is (the
    // alert stack has already handed it on).
    if (onFocusNextPrev && isVisible())
        onFocusNextPrev(next);
    // True tells Qt that the move is done, so it does not search the parent for another control.
    return true;
}

} // namespace interface
