#include "platform/ui/QtMainLoopDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace platform::ui {

QtMainLoopDriver::QtMainLoopDriver() = default;

QtMainLoopDriver::~QtMainLoopDriver() {
    uninstall();
}

void QtMainLoopDriver::install() {
    if (installed_)
        return;
    installed_ = true;
    dispatch::setMainLoopDriver(this);
}

void QtMainLoopDriver::uninstall() {
    if (!installed_)
        return;
    installed_ = false;
    dispatch::setMainLoopDriver(nullptr);
}

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

void QtMainLoopDriver::wake() {
    if (wakePending_.exchange(true))
        return;
    // Posted to this object, which lives on the main thread: the event loop delivers it there.
    // A plain event that only the toolkit reads, rather than a queued call object built here
    // and run there: the toolkit's own lock hands the event over, which a race checker cannot
    // see through, so a call object read on the other side looked like a race.
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}

void QtMainLoopDriver::customEvent(QEvent*) {
    // The wake-up is the only custom event this private object is sent; its fields are left
    // to the toolkit, which wrote them on the posting thread. Cleared before draining: a block
    // queued while we drain posts a new wake-up, and the drain itself takes only what was
    // queued when it began.
    wakePending_.store(false);
    dispatch::drainMain();
}

void QtMainLoopDriver::processEvents(double realSeconds) {
    int ms = std::max(1, static_cast<int>(realSeconds * 1000.0));
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace platform::ui
