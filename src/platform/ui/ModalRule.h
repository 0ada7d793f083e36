#pragma once
// The one rule every modal panel of the program follows (a presented sheet, a pop-up, an
// information view, an alert), written here once for the guards that enforce it:
// - what is inside a panel, and which inputs are pointer or key inputs to be judged;
// - Tab and Shift+Tab go round the panel's own controls and never leave it;
// - Esc does what the panel names for it;
// - Return and keypad Enter press the focused button, or else the panel's default;
// - nothing behind the panel answers a key, a click, a wheel turn or a shortcut.
// Free functions of the main thread; the guards keep the state (which panel is on top, where
// the focus was before it came).

#include <QEvent>
#include <vector>

class QKeyEvent;
class QWidget;

namespace platform::ui::modal {

// `w` is `outer` or lies inside it.
bool within(const QWidget* outer, const QWidget* w);

// A click, a wheel turn, a touch, a drag or a context-menu request.
bool isPointerInput(QEvent::Type type);
// A key press or release, typed text or a shortcut about to fire.
bool isKeyInput(QEvent::Type type);

// Tab (1) or Shift+Tab (-1) as a move of the focus; 0 for any other key.
int tabDirection(const QKeyEvent* key);
// Esc with no modifier (the keypad's flag aside).
bool isPlainEscape(const QKeyEvent* key);
// Return or keypad Enter with no modifier.
bool isPlainReturn(const QKeyEvent* key);

// A control that Tab may stop at, as seen inside `panel` (shown in it, enabled, taking Tab).
bool takesTabFocus(const QWidget* w, const QWidget* panel);

// The controls of `panel` that Tab reaches, in the window's focus order starting after it.
std::vector<QWidget*> focusChainOrder(QWidget* panel);

// Where Tab (`forward`) or Shift+Tab goes from `focus` in `order`: the next control round the
// ring, or the first (last) when the focus is on none of them. nullptr for an empty order.
QWidget* nextInCycle(const std::vector<QWidget*>& order, const QWidget* focus, bool forward);

// The button that Return presses when `focus` has it: a push button that is shown, enabled
// and not a toggle (a check box keeps Space for its tick). nullptr otherwise.
QWidget* buttonReturnPresses(QWidget* focus);
// Presses `button` (found by buttonReturnPresses) as a click would.
void press(QWidget* button);

} // namespace platform::ui::modal
