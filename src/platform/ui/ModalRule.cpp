/*
 * Answers the questions a modal guard asks about an event or the focus: what kind of input it is,
 * where Tab goes next, which button Return presses and who gets the keyboard after closing. The
 * functions keep no state and work from the widgets passed in. focusChainOrder() supplies the list
 * that nextInCycle() steps through and that focusAfterClosing() falls back on.
 */
#include "platform/ui/ModalRule.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>

namespace platform::ui::modal {

bool within(const QWidget* outer, const QWidget* w) {
    return outer && w && (outer == w || outer->isAncestorOf(w));
}

bool isPointerInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool isKeyInput(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod ||
           type == QEvent::ShortcutOverride;
}

int tabDirection(const QKeyEvent* key) {
    const Qt::KeyboardModifiers m = key->modifiers() & ~Qt::KeypadModifier;
    if (m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return 0;
    // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with Shift held is accepted as
    // well.
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (m & Qt::ShiftModifier)))
        return -1;
    return key->key() == Qt::Key_Tab ? 1 : 0;
}

bool isPlainEscape(const QKeyEvent* key) {
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isPlainReturn(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// With a panel, visibility is judged relative to it, so controls count even while the panel itself
// is not yet on screen. A widget with a focus proxy is left out, since focus given to it lands on
// the proxy.
bool takesTabFocus(const QWidget* w, const QWidget* panel) {
    return w && w->isEnabled() && (panel ? w->isVisibleTo(panel) : w->isVisible()) &&
           (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

std::vector<QWidget*> focusChainOrder(QWidget* panel) {
    std::vector<QWidget*> order;
    if (!panel)
        return order;
    // The window's focus chain is a ring through every widget of the window: once round it.
    for (QWidget* w = panel->nextInFocusChain(); w && w != panel; w = w->nextInFocusChain()) {
        if (panel->isAncestorOf(w) && w->isVisible() && takesTabFocus(w, nullptr) &&
            std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
        if (order.size() > 100000)
            break;
    }
    return order;
}

QWidget* nextInCycle(const std::vector<QWidget*>& order, const QWidget* focus, bool forward) {
    if (order.empty())
        return nullptr;
    const std::size_t n = order.size();
    // The start value serves a focus that matches no entry: forward goes to the first, backward to
    // the last.
    std::size_t to = forward ? 0 : n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (focus && (order[i] == focus || order[i]->isAncestorOf(focus)))
            to = forward ? (i + 1) % n : (i + n - 1) % n;
    return order[to];
}

namespace {

QAbstractButton* pressable(QWidget* w) {
    auto* button = qobject_cast<QAbstractButton*>(w);
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

} // namespace

QWidget* buttonReturnPresses(QWidget* focus, QWidget* fallback) {
    // A focused button that is hidden or disabled gives nullptr here; the fallback is not pressed
    // in its place.
    if (qobject_cast<QAbstractButton*>(focus))
        return pressable(focus);
    if (qobject_cast<QLineEdit*>(focus))
        return nullptr;
    return pressable(fallback);
}

void press(QWidget* button) {
    if (auto* b = qobject_cast<QAbstractButton*>(button))
        b->click();
}

QWidget* focusAfterClosing(QWidget* before, QWidget* current, QWidget* screen, const QWidget* closing) {
    // Without a screen the window test is dropped and the chain below is empty, so just before and
    // current can be chosen.
    const QWidget* window = screen ? screen->window() : nullptr;
    const auto takes = [&](const QWidget* w) {
        return w && w != screen && w != window && w->isVisible() && w->isEnabled() && !within(closing, w) &&
               (!window || within(window, w));
    };
    // Tab focus is not asked of before, so a control that got the keyboard by other means can have
    // it back.
    if (takes(before))
        return before;
    if (takes(current) && (current->focusPolicy() & Qt::TabFocus))
        return current;
    // Tested again with takes(), because closing may lie inside screen and its controls would
    // still be in the chain.
    for (QWidget* w : focusChainOrder(screen))
        if (takes(w))
            return w;
    return nullptr;
}

} // namespace platform::ui::modal
