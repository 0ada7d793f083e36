#include "platform/ui/SheetInputGuard.h"

#include "platform/ui/ModalRule.h"
#include "platform/ui/ViewController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace platform::ui {
namespace {

using modal::isKeyInput;
using modal::isPointerInput;
using modal::within;

std::vector<SheetInputGuard*>& guards() {
    static std::vector<SheetInputGuard*> all; // main thread only, oldest first
    return all;
}

} // namespace

SheetInputGuard::SheetInputGuard(QWidget* sheet, QWidget* cover, std::function<void()> escape, QObject* parent)
    : QObject(parent), sheet_(sheet), cover_(cover ? cover : sheet), escape_(std::move(escape)) {
    if (sheet) {
        QWidget* focus = sheet->window()->focusWidget();
        if (focus && !within(cover_, focus))
            focusBefore_ = focus;
    }
    guards().push_back(this);
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

SheetInputGuard::~SheetInputGuard() {
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    std::erase(guards(), this);
}

SheetInputGuard* SheetInputGuard::hold(QWidget* panel, QWidget* opener, std::function<void()> escape) {
    if (!panel)
        return nullptr;
    auto* guard = new SheetInputGuard(panel, panel, std::move(escape), panel);
    if (opener && !within(panel, opener))
        guard->focusBefore_ = opener;
    guard->takeFocus();
    return guard;
}

void SheetInputGuard::release() {
    released_ = true;
    std::erase(guards(), this);
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    giveBackFocus();
    deleteLater();
}

std::vector<QWidget*> SheetInputGuard::tabOrder(QWidget* sheet) {
    return modal::focusChainOrder(sheet);
}

QWidget* SheetInputGuard::topPanelOf(const QWidget* window) {
    if (!window)
        return nullptr;
    for (SheetInputGuard* g : guards())
        if (g->isTopOfItsWindow() && g->sheet_->window() == window->window())
            return g->sheet_.data();
    return nullptr;
}

void SheetInputGuard::takeFocus() {
    focusQueued_ = false;
    if (released_ || !sheet_ || !sheet_->isVisible())
        return;
    QWidget* focus = sheet_->window()->focusWidget();
    if (focus && within(sheet_, focus) && focus->isVisible())
        return;
    // Back to the control of the sheet that had it last, when it still takes it.
    if (QWidget* last = lastInside_.data(); last && within(sheet_, last) && last->isVisible() && last->isEnabled()) {
        last->setFocus(Qt::OtherFocusReason);
        return;
    }
    const std::vector<QWidget*> order = tabOrder(sheet_);
    QWidget* target = order.empty() ? sheet_.data() : order.front();
    target->setFocus(Qt::TabFocusReason);
}

void SheetInputGuard::giveBackFocus() {
    QWidget* before = focusBefore_.data();
    focusBefore_ = nullptr;
    QWidget* window = sheet_ ? sheet_->window() : (before ? before->window() : nullptr);
    if (!window)
        return;
    // The program's one rule (ModalRule.h): back to the control that opened the sheet, else on
    // the first control of what is left on top (a sheet below, or the window).
    QWidget* below = nullptr;
    for (SheetInputGuard* g : guards())
        if (g != this && g->sheet_ && g->sheet_->isVisible() && g->sheet_->window() == window &&
            !within(cover_, g->sheet_))
            below = g->sheet_.data();
    QWidget* current = window->focusWidget();
    if (QWidget* to = modal::focusAfterClosing(before, current, below ? below : window, cover_.data()))
        to->setFocus(Qt::OtherFocusReason);
}

bool SheetInputGuard::isTopOfItsWindow() const {
    if (!sheet_ || !sheet_->isVisible())
        return false;
    const QWidget* window = sheet_->window();
    const auto& all = guards();
    auto self = std::find(all.begin(), all.end(), this);
    if (self == all.end())
        return false;
    for (auto it = std::next(self); it != all.end(); ++it)
        if ((*it)->sheet_ && (*it)->sheet_->isVisible() && (*it)->sheet_->window() == window)
            return false;
    return true;
}

bool SheetInputGuard::isBehind(const QWidget* widget) const {
    if (!widget || !sheet_ || widget->window() != sheet_->window())
        return false;
    if (within(cover_, widget))
        return false;
    // The alerts over the window are above the sheet, not behind it.
    return !within(ViewController::alertOverlay(), widget);
}

void SheetInputGuard::moveFocus(bool next) {
    QWidget* to = modal::nextInCycle(tabOrder(sheet_), sheet_->window()->focusWidget(), next);
    if (!to) {
        sheet_->setFocus(Qt::OtherFocusReason);
        return;
    }
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    lastInside_ = to;
}

void SheetInputGuard::pressEscape() {
    if (escape_)
        escape_(); // may take the sheet, and this guard, away
}

bool SheetInputGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!isKeyInput(type) && !isPointerInput(type) && type != QEvent::FocusIn)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Windows pass their input on to their widgets, where it is judged.
    if (!widget || !sheet_ || !isTopOfItsWindow())
        return false;
    // While an alert is up, its own guard holds the window, this sheet included; an answered
    // one fading away holds nothing, and the sheet has its keys back at once.
    if (QWidget* overlay = ViewController::alertOverlay();
        overlay && overlay->window() == sheet_->window() && ViewController::alertsHoldInput())
        return false;
    const bool behind = isBehind(widget);
    if (type == QEvent::FocusIn) {
        // The focus put on a control behind (from code) comes back into the sheet.
        if (behind && !focusQueued_) {
            focusQueued_ = true;
            QPointer<SheetInputGuard> self = this;
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->takeFocus();
            });
        }
        return false;
    }
    if (!behind && widget->window() == sheet_->window())
        if (QWidget* focus = sheet_->window()->focusWidget(); focus && within(sheet_, focus))
            lastInside_ = focus;
    if (isPointerInput(type)) {
        // The toolkit gives a pressed control the focus before anyone can hold the press back
        // (and, in a window that is not active, without a word): it comes back into the sheet.
        if (behind)
            takeFocus();
        return behind;
    }
    if (!behind && widget->window() != sheet_->window())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken as an ordinary key: no shortcut of the program fires while the sheet is up; the
        // press then comes to the sheet's controls like any other key.
        event->accept();
        return true;
    }
    if (type != QEvent::KeyPress)
        return behind;
    auto* key = static_cast<QKeyEvent*>(event);
    if (modal::isPlainEscape(key)) {
        pressEscape();
        return true;
    }
    if (const int direction = modal::tabDirection(key); direction != 0) {
        if (behind)
            takeFocus();
        else
            moveFocus(direction > 0);
        return true;
    }
    if (behind) {
        // A key aimed behind the sheet presses nothing there: it only brings the focus back.
        takeFocus();
        return true;
    }
    return false;
}

} // namespace platform::ui
