#include "platform/ui/QtMainLoopDriver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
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

void QtMainLoopDriver::wake() {
    if (wakePending_.exchange(true))
        return;
    // Queued to this object, which lives on the main thread: the event loop runs it there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before draining: a block queued while we drain posts a new wake-up, and
            // the drain itself takes only what was queued when it began.
            wakePending_.store(false);
            dispatch::drainMain();
        },
        Qt::QueuedConnection);
}

void QtMainLoopDriver::processEvents(double realSeconds) {
    int ms = std::max(1, static_cast<int>(realSeconds * 1000.0));
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace platform::ui
