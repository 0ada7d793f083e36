/*
 * Keeps a list of registered windows and stores each one's level as a property on the window.
 * all() builds a fresh list from the registry and the application's other visible windows, and the
 * lookups by level filter that list, comparing levels for exact equality.
 */
#include "platform/ui/Windows.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace platform::ui {
namespace {

const char* kLevelProperty = "tessivonWindowLevel";

std::vector<QPointer<QWidget>>& registry() {
    // Allocated once and not freed, so the list can still be reached while other statics are
    // destroyed at exit.
    static auto* r = new std::vector<QPointer<QWidget>>;
    return *r;
}

} // namespace

void Windows::registerWindow(QWidget* window, double level) {
    if (!window)
        return;
    window->setProperty(kLevelProperty, level);
    auto& r = registry();
    // Drops dead entries and the window's earlier one, so registering again moves it to the end:
    // A, B, then A gives B, A.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const QPointer<QWidget>& w) { return !w || w == window; }), r.end());
    r.emplace_back(window);
}

double Windows::levelOf(const QWidget* window) {
    if (!window)
        return kLevelNormal;
    QVariant v = window->property(kLevelProperty);
    return v.isValid() ? v.toDouble() : kLevelNormal;
}

std::vector<QWidget*> Windows::all() {
    std::vector<QWidget*> out;
    for (auto& w : registry())
        if (w)
            out.push_back(w.data());
    if (QApplication::instance()) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Registered windows are listed even when hidden; others must be visible.
            if (!w->isVisible() || std::find(out.begin(), out.end(), w) != out.end())
                continue;
            // Menus, tool tips and the like are not the program's windows.
            if (w->windowType() != Qt::Window && w->windowType() != Qt::Widget && w->windowType() != Qt::Dialog)
                continue;
            out.push_back(w);
        }
    }
    return out;
}

QWidget* Windows::firstWithLevel(double level) {
    for (QWidget* w : all())
        if (levelOf(w) == level)
            return w;
    return nullptr;
}

QWidget* Windows::lastWithLevel(double level) {
    QWidget* last = nullptr;
    for (QWidget* w : all())
        if (levelOf(w) == level)
            last = w;
    return last;
}

void Windows::forEachWithLevel(double level, const std::function<void(QWidget*)>& block) {
    if (!block)
        return;
    // The loop runs over a snapshot, so the block may register windows; each window must live
    // until the loop has passed it.
    for (QWidget* w : all())
        if (levelOf(w) == level)
            block(w);
}

} // namespace platform::ui
