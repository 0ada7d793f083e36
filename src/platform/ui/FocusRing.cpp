#include "platform/ui/FocusRing.h"

#include "platform/ui/ViewController.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace platform::ui {
namespace {

FocusRing* gInstance = nullptr;

bool showsARing(const QWidget* w) {
    if (!w || w->isWindow() || !w->parentWidget() || !w->isVisible())
        return false;
    if (!(w->focusPolicy() & (Qt::TabFocus | Qt::ClickFocus)))
        return false;
    // A screen holding the focus while none of its controls has it is no control.
    if (qobject_cast<const ViewController*>(w))
        return false;
    return !w->property(FocusRing::kOwnRingProperty).toBool();
}

} // namespace

// Drawn over the control's edge; it never takes a click.
class FocusRing::Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("tessivonFocusRing");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        // Blue with a light edge inside: seen on a dark control as on a light one.
        const double half = kWidth / 2.0;
        p.setPen(QPen(QColor(30, 111, 217), kWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(half, half, -half, -half), 4, 4);
        p.setPen(QPen(QColor(255, 255, 255, 200), 1));
        p.drawRoundedRect(r.adjusted(kWidth + 0.5, kWidth + 0.5, -kWidth - 0.5, -kWidth - 0.5), 3, 3);
    }
};

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    gInstance = this;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { setTarget(now); });
}

FocusRing::~FocusRing() {
    if (gInstance == this)
        gInstance = nullptr;
    setTarget(nullptr);
    delete ring_.data();
}

FocusRing* FocusRing::instance() {
    return gInstance;
}

QWidget* FocusRing::ringWidget() const {
    return ring_.data();
}

void FocusRing::handTo(QWidget* target, QWidget* holder, Qt::FocusReason reason) {
    if (!target) {
        if (holder && holder->window() && holder->window()->focusWidget() != holder)
            holder->setFocus(Qt::OtherFocusReason);
        return;
    }
    target->setFocus(reason);
    // The ring follows the toolkit's focus changes in an active window; a window without a
    // window manager may never be one, and the owner sees it all the same.
    if (auto* ring = instance())
        ring->follow(target->window());
}

void FocusRing::follow(QWidget* window) {
    QWidget* focus = nullptr;
    if (window && window->window())
        focus = window->window()->focusWidget();
    if (!focus)
        focus = QApplication::focusWidget();
    setTarget(focus);
}

void FocusRing::setTarget(QWidget* target) {
    if (target != target_.data()) {
        if (target_)
            target_->removeEventFilter(this);
        target_ = target;
        if (target)
            target->installEventFilter(this);
    }
    place();
}

void FocusRing::place() {
    QWidget* target = target_.data();
    if (!showsARing(target)) {
        if (ring_)
            ring_->hide();
        return;
    }
    QWidget* parent = target->parentWidget();
    if (!ring_)
        ring_ = new Ring(parent);
    else if (ring_->parentWidget() != parent)
        ring_->setParent(parent);
    // Over the control's edge, a little outside it, where its parent has room.
    ring_->setGeometry(target->geometry().adjusted(-2, -2, 2, 2));
    ring_->show();
    ring_->raise();
    ring_->update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_.data()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::EnabledChange:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace platform::ui
