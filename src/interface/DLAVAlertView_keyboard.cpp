// The alert from the keyboard: which control takes the focus when the alert comes up, Tab and
// Shift+Tab among the alert's own controls, and the keys that answer it (Return, Esc).

#include "interface/DLAVAlertView.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace interface {
namespace {

bool takesTabFocus(const QWidget* w, const QWidget* panel) {
    return w && w->isEnabled() && w->isVisibleTo(panel) && (w->focusPolicy() & Qt::TabFocus);
}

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
    const QWidget* focus = panel_->window()->focusWidget();
    const std::size_t n = order.size();
    std::size_t to = next ? 0 : n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (focus && (order[i] == focus || order[i]->isAncestorOf(focus)))
            to = next ? (i + 1) % n : (i + n - 1) % n;
    setFocusAndRedraw(order[to], next ? Qt::TabFocusReason : Qt::BacktabFocusReason, buttons_);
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
    if (usable(defaultButtonIndex()))
        target = buttons_[static_cast<std::size_t>(defaultButtonIndex())];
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
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (modifiers != Qt::NoModifier)
            return;
        QWidget* focus = panel_->window()->focusWidget();
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i] == focus) {
                pressButtonFromKeyboard(static_cast<int>(i));
                return;
            }
        if (const int field = indexOfTextField(qobject_cast<QLineEdit*>(focus)); field >= 0) {
            textFieldShouldReturn(field);
            return;
        }
        pressButtonFromKeyboard(defaultButtonIndex());
        return;
    }
    case Qt::Key_Escape:
        if (modifiers == Qt::NoModifier)
            pressButtonFromKeyboard(cancelButtonIndex_);
        return;
    case Qt::Key_Tab:
        moveKeyboardFocus(!(modifiers & Qt::ShiftModifier));
        return;
    case Qt::Key_Backtab:
        moveKeyboardFocus(false);
        return;
    default:
        return;
    }
}

} // namespace interface
