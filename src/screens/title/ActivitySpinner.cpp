/*
 * Paints a ring of twelve spokes whose fading tail moves on one place with each timer tick.
 * startAnimating and stopAnimating record whether it should turn, and the show and hide events
 * start and stop the timer to match. Hiding leaves that wish in place, so the turning resumes from
 * the same step when the widget shows again.
 */
#include "screens/title/ActivitySpinner.h"

#include <QPainter>
#include <QTimer>

namespace screens {

ActivitySpinner::ActivitySpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    resize(kLargeSize, kLargeSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    hide();
}

void ActivitySpinner::startAnimating() {
    animating_ = true;
    show();
    raise();
    // Under a hidden parent show() leaves the widget invisible; showEvent starts the timer later.
    if (isVisible())
        timer_->start();
}

void ActivitySpinner::stopAnimating() {
    animating_ = false;
    timer_->stop();
    hide();
}

bool ActivitySpinner::isAnimating() const {
    return animating_;
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (animating_)
        timer_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void ActivitySpinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        // With step_ at 3, spoke 2 gets 11/11 and full opacity, while spoke 3 gets 0 and an alpha
        // of 0.15.
        QColor c = color_;
        // The newest spoke is darkest; the others fade behind it.
        c.setAlphaF(0.15 + 0.85 * ((12 + i - step_) % 12) / 11.0);
        QPen pen(c, side / 10.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        p.rotate(30.0);
    }
}

} // namespace screens
