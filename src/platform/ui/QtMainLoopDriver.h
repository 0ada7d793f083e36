#pragma once
// Runs the dispatch layer's main queue (and so the main-queue timers and delayed blocks) on
// the toolkit's event loop: a block queued from any thread posts one wake-up event, and the
// event loop drains the main queue when it gets it. Made and installed on the main thread by
// the application object; RunLoop::runFor then pumps the toolkit's events as well.

#include "platform/Dispatch.h"

#include <QObject>
#include <atomic>

namespace platform::ui {

class QtMainLoopDriver final : public QObject, public dispatch::MainLoopDriver {
public:
    QtMainLoopDriver();
    ~QtMainLoopDriver() override;

    void install();
    void uninstall();

    // Any thread.
    void wake() override;
    // Main thread: waits for and handles the event loop's events for up to `realSeconds`.
    void processEvents(double realSeconds) override;

protected:
    // The wake-up event: drains the main queue.
    void customEvent(QEvent* event) override;

private:
    // Set while a wake-up event is on its way, so that a burst of blocks posts one event.
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> installed_{false};
};

} // namespace platform::ui
