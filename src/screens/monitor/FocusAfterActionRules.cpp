#include "screens/monitor/FocusAfterActionRules.h"

namespace screens::focus_rules {

bool writesSendsOrDeletes(Control control) {
    switch (control) {
    case Control::ReportButton:
    case Control::EmailButton:
    case Control::TitleMonitor:
        return true;
    case Control::MonitorButton:
    case Control::ReplayButton:
    case Control::StopPlaying:
    case Control::DoneButton:
    case Control::TitleSetup:
    case Control::TitleReview:
    case Control::TitleSettings:
    case Control::TitleSupport:
    case Control::TitleViewer:
        break;
    }
    return false;
}

std::vector<Control> preferenceAfter(Action action, std::optional<Control> opener) {
    switch (action) {
    case Action::StartMonitoring:
        // The button that stops the session just started; it asks first.
        return {Control::MonitorButton};
    case Action::StopAnswered:
        // It shows "Please wait…" until the session is finalised, or Stop again.
        return {Control::MonitorButton};
    case Action::SessionEnded:
    case Action::ReplayStopped:
        // A session just kept, or a replay just ended: the recordings come next; then the way
        // back, then a new session.
        return {Control::ReplayButton, Control::DoneButton, Control::MonitorButton};
    case Action::ReplayStarted:
        return {Control::ReplayButton, Control::StopPlaying, Control::DoneButton};
    case Action::BackToTitle:
    case Action::SheetClosed: {
        // Where the owner was; the recordings where that would start a session at once.
        std::vector<Control> wanted;
        if (opener)
            wanted.push_back(*opener);
        wanted.push_back(Control::TitleReview);
        wanted.push_back(Control::TitleSetup);
        return wanted;
    }
    case Action::SoundServerLost:
        // Nothing can start: the way back to the title.
        return {Control::DoneButton};
    }
    return {};
}

Choice next(Action action, const std::function<Availability(Control)>& availability, std::optional<Control> opener) {
    const std::vector<Control> wanted = preferenceAfter(action, opener);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Control control = wanted[i];
        if (writesSendsOrDeletes(control))
            continue;
        const Availability a = availability ? availability(control) : Availability{};
        if (!a.shown)
            continue;
        if (a.takesPresses)
            return {control, false};
        // Shown but taking no press yet: the button just pressed, in its short hold, is waited
        // for (the monitoring screen hands the focus over once it takes presses); any other is
        // passed over.
        if (i == 0 && (action == Action::StartMonitoring || action == Action::StopAnswered))
            return {control, true};
    }
    return {};
}

} // namespace screens::focus_rules
