#pragma once
// What an alert tells the object that asked for it. Every callback is optional: the empty
// defaults stand for "not implemented", and a question answered with std::nullopt counts as
// not asked. The alert holds its delegate weakly: a delegate that goes away while its alert is
// shown is simply not called. Main thread.

#include "platform/ui/WeakTarget.h"

#include <optional>

namespace interface {

class DLAVAlertView;

class DLAVAlertViewDelegate : public virtual platform::ui::WeakTarget {
public:
    ~DLAVAlertViewDelegate() override = default;

    // Show: after the alert has joined the stack, before its show animation.
    virtual void willPresentAlertView(DLAVAlertView& alertView) {}
    // Show: after the show animation and the first-responder step.
    virtual void didPresentAlertView(DLAVAlertView& alertView) {}
    // First step of every dismissal request (a button, a backdrop tap, code); -1: no button.
    virtual void alertViewClickedButtonAtIndex(DLAVAlertView& alertView, int buttonIndex) {}
    // Right after the click: false keeps the alert open.
    virtual std::optional<bool> alertViewShouldDismissAfterClickingButtonAtIndex(DLAVAlertView& alertView,
                                                                                 int buttonIndex) {
        return std::nullopt;
    }
    // A backdrop tap, before the click with index -1.
    virtual void alertViewCancel(DLAVAlertView& alertView) {}
    // 0.1 s after the click, before the dismiss animation.
    virtual void alertViewWillDismissWithButtonIndex(DLAVAlertView& alertView, int buttonIndex) {}
    // After the dismiss animation and the removal from the stack.
    virtual void alertViewDidDismissWithButtonIndex(DLAVAlertView& alertView, int buttonIndex) {}
    // At each update of the buttons' states.
    virtual std::optional<bool> alertViewShouldEnableFirstOtherButton(DLAVAlertView& alertView) { return std::nullopt; }
    virtual std::optional<bool> alertViewButtonAtIndexShouldBeEnabled(DLAVAlertView& alertView, unsigned buttonIndex,
                                                                      bool suggested) {
        return std::nullopt;
    }
    // At each attempt to give a text field the keyboard.
    virtual std::optional<bool>
    alertViewTextFieldAtIndexShouldBecomeFirstResponder(DLAVAlertView& alertView, int textFieldIndex, bool suggested) {
        return std::nullopt;
    }
};

} // namespace interface
