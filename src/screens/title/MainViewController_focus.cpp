// The title screen's keyboard once the screen one of its buttons opened has gone.
#include "screens/title/MainViewController.h"

#include "platform/Dispatch.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"

#include <QPushButton>

namespace screens {

namespace fr = focus_rules;

QPushButton* MainViewController::titleButton(fr::Control control) const {
    switch (control) {
    case fr::Control::TitleMonitor:
        return monitorButton_;
    case fr::Control::TitleSetup:
        return monitorSettingsButton_;
    case fr::Control::TitleReview:
        return playbackButton_;
    case fr::Control::TitleSettings:
        return optionsButton_;
    case fr::Control::TitleSupport:
        return feedbackButton_;
    case fr::Control::TitleViewer:
        return remoteMonitorButton_;
    default:
        break;
    }
    return nullptr;
}

std::optional<fr::Control> MainViewController::openerControl() const {
    for (fr::Control c : {fr::Control::TitleMonitor, fr::Control::TitleSetup, fr::Control::TitleReview,
                          fr::Control::TitleSettings, fr::Control::TitleSupport, fr::Control::TitleViewer})
        if (opener_ && titleButton(c) == opener_.data())
            return c;
    return std::nullopt;
}

void MainViewController::handFocusBack(fr::Action action) {
    QWidget* win = window();
    if (!win || !isVisible() || presentedViewController())
        return;
    if (auto* nav = navigationController(); nav && (nav->topViewController() != this || nav->presentedViewController()))
        return;
    // Only a focus that went with the screen, or that the screen holds, is handed on: an alert
    // over the window keeps it, and a control the owner chose meanwhile keeps it.
    QWidget* focus = win->focusWidget();
    if (focus && focus != this && focus->isVisible() && focus->isEnabled())
        return;
    const fr::Choice choice = fr::next(
        action,
        [this](fr::Control c) {
            const QWidget* w = titleButton(c);
            return fr::Availability{w && w->isVisible(), w && w->isEnabled()};
        },
        openerControl());
    QWidget* target = choice.control && !choice.waitUntilItTakesPresses ? titleButton(*choice.control) : nullptr;
    platform::ui::FocusRing::handTo(target, this);
}

void MainViewController::handFocusBackSoon(fr::Action action) {
    QPointer<MainViewController> self(this);
    platform::dispatch::asyncMain([self, action] {
        if (self)
            self->handFocusBack(action);
    });
}

void MainViewController::focusInEvent(QFocusEvent* event) {
    ViewController::focusInEvent(event);
    // Looked at once the event is over: the press that gave the screen the keys to hold turns
    // its buttons off straight after.
    QPointer<MainViewController> self(this);
    platform::dispatch::asyncMain([self] {
        if (!self || !self->hasFocus() || !self->monitorButton_ || !self->monitorButton_->isEnabled())
            return;
        // The button pressed, which opened nothing: Return presses it again.
        if (QPushButton* opener = self->opener_.data(); opener && opener->isVisible() && opener->isEnabled())
            platform::ui::FocusRing::handTo(opener, self.data());
        else
            self->handFocusBack(focus_rules::Action::SheetClosed);
    });
}

} // namespace screens
