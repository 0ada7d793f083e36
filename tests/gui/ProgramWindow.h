#pragma once
// Opening the real program's window the way the whole-road tests work in it.

#include "app/WindowedProgram.h"
#include "gui/XvfbApplication.h"
#include "interface/AdxTopNavController.h"
#include "platform/ui/ViewController.h"

#include <QSize>
#include <QTest>
#include <QWidget>

namespace guisupport {

// Starts the program's window, waits until it is shown and gives it the tests' tablet size;
// null when it did not come up.
inline QWidget* openProgramWindow(app::WindowedProgram& program, QSize size = QSize(1024, 700)) {
    QWidget* window = program.start();
    if (!window || !QTest::qWaitForWindowExposed(window, static_cast<int>(kPatience * 1000)))
        return nullptr;
    resizeWindow(window, size);
    return window;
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
