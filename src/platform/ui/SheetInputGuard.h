#pragma once
// Keeps every input of a window inside the screen presented over it (a sheet), or inside a
// pop-up or an information view shown in the window, by the program's one modal rule
// (ModalRule.h): Tab and Shift+Tab go round the sheet's own controls, in the window's focus
// order; a key, a click, a wheel turn or a shortcut aimed at a widget behind the sheet does
// nothing (a key brings the focus into the sheet instead); Esc does what the sheet names for it
// (its Cancel or Done); Return follows the rule of every window (ModalRule.h), which the
// application applies. The focus goes into the sheet as it comes up and back to the control
// that opened it when it goes.
//
// Only the newest guard of a window acts: a sheet presented over a sheet holds the one below
// as it holds the title screen. The alerts shown over the window, and every other window of
// the program (a message box, a pop-up list), are no part of what lies behind. Watches the
// whole application while it lives. Main thread.

#include <QObject>
#include <QPointer>
#include <functional>

class QKeyEvent;
class QWidget;

namespace platform::ui {

class SheetInputGuard : public QObject {
public:
    // `sheet`: the presented screen; `cover`: the widget that covers the window while the sheet
    // is shown (the sheet itself, or the presentation that holds it and its backdrop); `escape`:
    // what Esc does (nothing when empty).
    SheetInputGuard(QWidget* sheet, QWidget* cover, std::function<void()> escape, QObject* parent = nullptr);
    ~SheetInputGuard() override;

    // Holds `panel`, a pop-up or an information view already shown in its window (not a
    // presented screen), under the rule: the focus goes into it now; `opener` (the window's
    // focus when null) has it back when the panel is let go with release. The guard lives no
    // longer than the panel.
    static SheetInputGuard* hold(QWidget* panel, QWidget* opener, std::function<void()> escape);
    // Stops holding: the focus goes back to the control that opened the panel, and the guard goes.
    void release();

    // Moves the focus into the sheet unless it is there already (onto the first control that
    // Tab reaches, or onto the sheet itself when it has none).
    void takeFocus();
    // Gives the focus back to where it was before takeFocus, when that control can still take it.
    void giveBackFocus();

    // The sheet's controls that Tab reaches, in the window's focus order starting after the sheet.
    static std::vector<QWidget*> tabOrder(QWidget* sheet);
    // The sheet, pop-up or information view that holds `window`'s input now (the newest shown
    // one); null when none does.
    static QWidget* topPanelOf(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isTopOfItsWindow() const;
    bool isBehind(const QWidget* widget) const;
    void moveFocus(bool next);
    void pressEscape();

    QPointer<QWidget> sheet_;
    QPointer<QWidget> cover_;
    std::function<void()> escape_;
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> lastInside_; // the sheet's control that had the focus last
    bool focusQueued_ = false;
    bool released_ = false;
};

} // namespace platform::ui
