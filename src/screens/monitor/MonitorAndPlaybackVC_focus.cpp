// The monitoring screen's keyboard after an action that took the focused control away.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AppDelegate.h"
#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace screens {

namespace fr = focus_rules;

QWidget* MonitorAndPlaybackVC::focusControl(fr::Control control) const {
    switch (control) {
    case fr::Control::MonitorButton:
        return v_.monitorButton;
    case fr::Control::ReplayButton:
        return v_.replayButton;
    case fr::Control::StopPlaying:
        return v_.barBtnStopPlaying;
    case fr::Control::DoneButton:
        return v_.doneButton;
    case fr::Control::ReportButton:
        return v_.reportButton;
    case fr::Control::EmailButton:
        return v_.emailButton;
    case fr::Control::TitleMonitor:
    case fr::Control::TitleSetup:
    case fr::Control::TitleReview:
    case fr::Control::TitleSettings:
    case fr::Control::TitleSupport:
    case fr::Control::TitleViewer:
        break;
    }
    return nullptr;
}

bool MonitorAndPlaybackVC::soundSystemLost() const {
    if (soundLost_)
        return true;
    const auto* app = frame::AppDelegate::sharedInstance();
    return app && app->soundNeedsRestart();
}

void MonitorAndPlaybackVC::handFocusAfter(fr::Action action) {
    QWidget* win = window();
    if (!win || !isVisible())
        return;
    QWidget* focus = win->focusWidget();
    // An alert or a sheet over the screen keeps the keyboard; when it gives it back, to the
    // control that had it before, the hand-off is made then.
    if (focus && focus != this && !isAncestorOf(focus)) {
        pendingFocusAction_ = action;
        watchFocusComingBack();
        return;
    }
    pendingFocusAction_.reset();
    const fr::Choice choice = fr::next(action, [this](fr::Control c) {
        const QWidget* w = focusControl(c);
        return fr::Availability{w && w->isVisible(), w && w->isEnabled()};
    });
    // Held by the screen until the control takes presses.
    QWidget* target = choice.control && !choice.waitUntilItTakesPresses ? focusControl(*choice.control) : nullptr;
    platform::ui::FocusRing::handTo(target, this);
}

void MonitorAndPlaybackVC::holdFocus() {
    QWidget* win = window();
    QWidget* focus = win ? win->focusWidget() : nullptr;
    if (focus && isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
}

fr::Action MonitorAndPlaybackVC::focusActionForState() const {
    switch (audioState_) {
    case 1:
        return fr::Action::StartMonitoring;
    case 2:
        return fr::Action::StopAnswered;
    case 3:
    case 4:
    case 5:
        return fr::Action::ReplayStarted;
    default:
        break;
    }
    return soundSystemLost() ? fr::Action::SoundServerLost : fr::Action::SessionEnded;
}

void MonitorAndPlaybackVC::focusInEvent(QFocusEvent* event) {
    ViewController::focusInEvent(event);
    QPointer<MonitorAndPlaybackVC> self(this);
    platform::dispatch::asyncMain([self] {
        // Still held by the screen: the state then, not when the focus came, says where it goes.
        if (self && !self->operationPending_ && self->window() && self->window()->focusWidget() == self)
            self->handFocusAfter(self->focusActionForState());
    });
}

void MonitorAndPlaybackVC::watchFocusComingBack() {
    if (watchingFocus_)
        return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    watchingFocus_ = true;
    connect(app, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!pendingFocusAction_ || !now || !(now == this || isAncestorOf(now)))
            return;
        if (old && (old == this || isAncestorOf(old)))
            return; // moved within the screen: the owner's own move
        const fr::Action action = *pendingFocusAction_;
        pendingFocusAction_.reset();
        handFocusAfterSoon(action);
    });
}

void MonitorAndPlaybackVC::handFocusAfterSoon(fr::Action action) {
    platform::dispatch::asyncMain([this, alive = std::weak_ptr<int>(alive_), action] {
        if (alive.lock())
            handFocusAfter(action);
    });
}

} // namespace screens
