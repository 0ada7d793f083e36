#pragma once
// Opening the real program's window the way the whole-road tests work in it.

#include "app/WindowedProgram.h"
#include "gui/XvfbApplication.h"
#include "interface/AdxTopNavController.h"
#include "platform/ui/ViewController.h"

#include <QElapsedTimer>
#include <QSize>
#include <QTest>
#include <QWidget>

namespace guisupport {

// Starts the program's window, waits until it is shown and gives it the tests' tablet size;
// null when it did not come up.
inline QWidget* openProgramWindow(app::WindowedProgram& program, QSize size = QSize(1024, 700)) {
    QWidget* window = program.start();
    if (!window || !QTest::qWaitForWindowExposed(window, 5000))
        return nullptr;
    window->resize(size);
    settle(300);
    return window;
}

// Resizes the window and waits until it has the size (at most 5 s) and has laid out.
inline void resizeWindow(QWidget* window, int w, int h) {
    window->resize(w, h);
    QElapsedTimer timer;
    timer.start();
    while (window->size() != QSize(w, h) && timer.elapsed() < 5000)
        settle(50);
    settle(300);
}

// The screen shown above everything in the window (a presented one first).
inline platform::ui::ViewController* topScreen(app::WindowedProgram& program) {
    auto* nav = program.navigationController();
    platform::ui::ViewController* top = nav->topViewController();
    for (auto* p = nav->presentedViewController(); p; p = p->presentedViewController())
        top = p;
    if (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

} // namespace guisupport
