/*
 * Draws a ring of twelve spokes whose darkest one moves on by one at each timer tick. Starting
 * shows the widget and runs the timer, stopping does the reverse, and the timer itself tells
 * whether it is animating.
 */
#include "screens/recordings/ActivityIndicatorView.h"

#include <QPainter>
#include <QTimer>

namespace screens::recordings {

ActivityIndicatorView::ActivityIndicatorView(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    resize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    hide();
}

void ActivityIndicatorView::startAnimating() {
    show();
    timer_->start();
}

void ActivityIndicatorView::stopAnimating() {
    timer_->stop();
    hide();
}

bool ActivityIndicatorView::isAnimating() const {
    return timer_->isActive();
}

void ActivityIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the remainder from going negative: step_ 2 and spoke 5 give 9, so alpha
        // is 1 - 9/13, about 0.31.
        const int age = (step_ - i + 12) % 12;
        QColor c(110, 110, 110);
        c.setAlphaF(1.0 - age / 13.0);
        p.setPen(QPen(c, std::max(1.5, r / 5.0), Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.restore();
    }
}

} // namespace screens::recordings
