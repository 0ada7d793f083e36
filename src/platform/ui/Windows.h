#pragma once
// The program's windows and their levels. A desktop window manager knows no window levels,
// so the program keeps them: the main window is registered at the normal level, the alert
// overlay at the alert level; windows not registered count as normal. Main thread.

#include <functional>
#include <vector>

class QWidget;

namespace platform::ui {

class Windows {
public:
    static constexpr double kLevelNormal = 0.0;
    static constexpr double kLevelAlert = 2000.0;

    // Registers (or re-levels) a window; registration order is the windows' order.
    static void registerWindow(QWidget* window, double level);
    static double levelOf(const QWidget* window);
    // Registered windows that still exist, in order, then the other top-level windows.
    static std::vector<QWidget*> all();
    static QWidget* firstWithLevel(double level);
    static QWidget* lastWithLevel(double level);
    static void forEachWithLevel(double level, const std::function<void(QWidget*)>& block);
};

} // namespace platform::ui
