#pragma once
// The one rule every modal panel of the program follows (a presented sheet, a pop-up, an
// information view, an alert), written here once for the guards that enforce it:
// - what is inside a panel, and which inputs are pointer or key inputs to be judged;
// - Tab and Shift+Tab go round the panel's own controls and never leave it;
// - Esc does what the panel names for it;
// - Return and keypad Enter do what Space does to the focused button (a push button is pressed,
//   a tick box is ticked or unticked); a control that answers Return itself (a text field, a
//   list) keeps it; with the focus on no button, a panel that names a default button (an
//   alert) has it pressed. The same rule holds in every window, panel or not: buttonReturnPresses
//   is where it is written; the application applies it to every focused button before anything
//   around the button can take the key, and an alert asks it for its default;
// - nothing behind the panel answers a key, a click, a wheel turn or a shortcut;
// - when the panel closes, the keyboard goes back to the control that had it when the panel
//   came, or, when that control can no longer take it (gone, hidden, disabled) or there was
//   none, to the first control of the screen left on top: it never falls out of the window
//   (focusAfterClosing).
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
// Return or keypad Enter with no modifier (the keypad's flag aside).
bool isPlainReturn(const QKeyEvent* key);

// A control that Tab may stop at, as seen inside `panel` (shown in it, enabled, taking Tab).
bool takesTabFocus(const QWidget* w, const QWidget* panel);

// The controls of `panel` that Tab reaches, in the window's focus order starting after it.
std::vector<QWidget*> focusChainOrder(QWidget* panel);

// Where Tab (`forward`) or Shift+Tab goes from `focus` in `order`: the next control round the
// ring, or the first (last) when the focus is on none of them. nullptr for an empty order.
QWidget* nextInCycle(const std::vector<QWidget*>& order, const QWidget* focus, bool forward);

// The one Return rule: the button that Return (or keypad Enter) presses while `focus` has the
// keyboard. The focused button when it is shown and enabled, a tick box included (Return ticks
// or unticks it as Space does); else `fallback`, the panel's default button (none when null),
// when it is shown and enabled and the focus is on no text field (a field answers Return by
// its own rule). nullptr when Return presses nothing. A held key (auto-repeat) presses nothing
// again: the caller asks only for the first press.
QWidget* buttonReturnPresses(QWidget* focus, QWidget* fallback = nullptr);
// Presses `button` (found by buttonReturnPresses) as a click would.
void press(QWidget* button);

// The one rule of where the keyboard goes when a panel closes: `before` (the control that had
// it when the panel came) when it can still take it; else `current` (a control the screen
// gave it to while the panel was up); else the first control that Tab reaches in `screen` (the
// sheet left on top, or the window). A control that can take it is shown, enabled, lies in the
// screen's window (not the window or `screen` itself) and outside `closing` (what goes away);
// `current` takes Tab as well. nullptr when there is none.
QWidget* focusAfterClosing(QWidget* before, QWidget* current, QWidget* screen, const QWidget* closing);

} // namespace platform::ui::modal
