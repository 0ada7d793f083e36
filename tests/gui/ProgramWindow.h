#pragma once
// Opening the real program's window the way the whole-road tests work in it.

#include "app/WindowedProgram.h"
#include "gui/XvfbApplication.h"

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

} // namespace guisupport
