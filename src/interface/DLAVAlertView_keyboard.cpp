// The alert from the keyboard: which control takes the focus when the alert comes up, Tab and
// Shift+Tab among the alert's own controls, and the keys that answer it (Return, Esc).

#include "interface/DLAVAlertView.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "platform/ui/ModalRule.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace interface {
namespace {

using platform::ui::modal::takesTabFocus;

// A window that is not active hears nothing of a focus moving inside it: the buttons are drawn
// again so that the ring follows.
void setFocusAndRedraw(QWidget* target, Qt::FocusReason reason, const std::vector<AlertButton*>& buttons) {
    target->setFocus(reason);
    for (AlertButton* b : buttons)
        b->update();
}

} // namespace

int DLAVAlertView::defaultButtonIndex() const {
    if (doneButtonIndex_ >= 0 && doneButtonIndex_ < numberOfButtons())
        return doneButtonIndex_;
    return numberOfButtons() == 1 ? 0 : -1;
}

int DLAVAlertView::keyboardDefaultButtonIndex() const {
    // A question that destroys is answered by its destructive button only by name: a click, or
    // Tab to it then Space or Return. Return alone, and the first focus, are Cancel.
    if (destroys_ && cancelButtonIndex_ >= 0 && cancelButtonIndex_ < numberOfButtons())
        return cancelButtonIndex_;
    return defaultButtonIndex();
}

// In the order the alert shows them, top to bottom and left to right: the caller's content,
// the text fields, then the buttons.
std::vector<QWidget*> DLAVAlertView::keyboardFocusOrder() const {
    std::vector<QWidget*> order;
    if (!panel_)
        return order;
    if (contentView_) {
        if (takesTabFocus(contentView_, panel_))
            order.push_back(contentView_);
        for (QWidget* w : contentView_->findChildren<QWidget*>())
            if (takesTabFocus(w, panel_))
                order.push_back(w);
    }
    for (QLineEdit* f : textfields_)
        if (takesTabFocus(f, panel_))
            order.push_back(f);
    for (AlertButton* b : buttons_)
        if (takesTabFocus(b, panel_))
            order.push_back(b);
    return order;
}

void DLAVAlertView::moveKeyboardFocus(bool next) {
    if (!panel_)
        return;
    const std::vector<QWidget*> order = keyboardFocusOrder();
    if (order.empty()) {
        setFocusAndRedraw(panel_, Qt::OtherFocusReason, buttons_);
        return;
    }
    QWidget* to = platform::ui::modal::nextInCycle(order, panel_->window()->focusWidget(), next);
    setFocusAndRedraw(to, next ? Qt::TabFocusReason : Qt::BacktabFocusReason, buttons_);
}

void DLAVAlertView::takeKeyboardFocus() {
    if (!panel_)
        return;
    const QWidget* focus = panel_->window()->focusWidget();
    if (focus && panel_->isAncestorOf(focus))
        return;
    if (responder_) {
        responder_->setFocus(Qt::OtherFocusReason);
        return;
    }
    auto usable = [this](int i) {
        return i >= 0 && i < numberOfButtons() && takesTabFocus(buttons_[static_cast<std::size_t>(i)], panel_);
    };
    QWidget* target = nullptr;
    if (usable(keyboardDefaultButtonIndex()))
        target = buttons_[static_cast<std::size_t>(keyboardDefaultButtonIndex())];
    else if (usable(cancelButtonIndex_))
        target = buttons_[static_cast<std::size_t>(cancelButtonIndex_)];
    else if (auto order = keyboardFocusOrder(); !order.empty())
        target = order.front();
    setFocusAndRedraw(target ? target : panel_.data(), Qt::OtherFocusReason, buttons_);
}

void DLAVAlertView::pressButtonFromKeyboard(int index) {
    if (dismissing_ || index < 0 || index >= numberOfButtons())
        return;
    AlertButton* button = buttons_[static_cast<std::size_t>(index)];
    // A key answers only as a tap could: not with a button that is disabled or not shown.
    if (!button->isEnabled() || !button->isVisibleTo(panel_))
        return;
    startDismissal(index, true, true);
}

void DLAVAlertView::keyPressed(QKeyEvent* event) {
    if (!panel_ || !event)
        return;
    namespace modal = platform::ui::modal;
    if (modal::isPlainReturn(event)) {
        // Only a control of this alert answers: a focus left on a control of the window behind
        // (which the alert covers) presses nothing there, and the alert's default answers.
        QWidget* focus = panel_->window()->focusWidget();
        if (focus && !panel_->isAncestorOf(focus))
            focus = nullptr;
        if (const int field = indexOfTextField(qobject_cast<QLineEdit*>(focus)); field >= 0) {
            textFieldShouldReturn(field);
            return;
        }
        // The program's one Return rule, with the alert's default as the panel's default.
        const int fallback = keyboardDefaultButtonIndex();
        QWidget* target = modal::buttonReturnPresses(
            focus, fallback >= 0 && fallback < numberOfButtons() ? buttons_[static_cast<std::size_t>(fallback)] : nullptr);
        if (!target || event->isAutoRepeat())
            return;
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i] == target) {
                pressButtonFromKeyboard(static_cast<int>(i));
                return;
            }
        modal::press(target); // a button of the caller's content
        return;
    }
    if (modal::isPlainEscape(event)) {
        pressButtonFromKeyboard(cancelButtonIndex_);
        return;
    }
    if (const int direction = modal::tabDirection(event); direction != 0)
        moveKeyboardFocus(direction > 0);
}

} // namespace interface
