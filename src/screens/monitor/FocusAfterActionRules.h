#pragma once
// Where the keyboard goes after an action that takes the focused control away (it is disabled,
// hidden, or its screen goes): to the control the owner most likely wants next, never to one
// that writes, sends or deletes (the problem report, the e-mail button), which a Space meant for
// the control that went would press unseen. Free of widgets; the screens ask it and put the
// focus, with its ring, where it says.
// Pure functions; the caller's thread.

#include <functional>
#include <optional>
#include <vector>

namespace screens::focus_rules {

// What has just happened.
enum class Action {
    StartMonitoring,  // Start pressed: the session starts
    StopAnswered,     // the stop question answered OK: "Please wait…" while the session is finalised
    SessionEnded,     // the session is finalised (a stop, or the model ended it)
    ReplayStarted,    // a recording chosen in the list replays
    ReplayStopped,    // Stop Replay, or the replay came to its end
    BackToTitle,      // Done on a pushed screen: the title screen shows again
    SheetClosed,      // a sheet over the title screen closed (Done, Esc, Cancel)
    SoundServerLost,  // the sound system is gone: no session can start until the program restarts
};

// The controls the rule chooses among.
enum class Control {
    MonitorButton,    // the monitoring screen's Start / Stop / "Please wait…"
    ReplayButton,     // its Replay / Stop Replay
    StopPlaying,      // the audio toolbar's stop
    DoneButton,       // its Done (back to the title)
    TitleMonitor,     // the title screen's Monitor: starts a session at once
    TitleSetup,       // its Monitor Set-up
    TitleReview,      // its recordings list
    TitleSettings,    // its Settings
    TitleSupport,     // its support screen
    TitleViewer,      // its remote viewer
    ReportButton,     // writes a problem report
    EmailButton,      // sends or writes a capture of the screen
};

// Whether pressing the control writes, sends or deletes (a session started at once records):
// it is never given the focus by itself.
bool writesSendsOrDeletes(Control control);

// The controls to try after `action`, the most wanted first; `opener`: the title screen's
// button that opened the screen that went (back to the title, a sheet closed).
std::vector<Control> preferenceAfter(Action action, std::optional<Control> opener = std::nullopt);

// What a control is like now.
struct Availability {
    bool shown = false;        // on screen
    bool takesPresses = false; // enabled
};

struct Choice {
    // The control to focus; none when nothing may have it (the screen keeps the focus, unseen).
    std::optional<Control> control;
    // The control is shown but takes no press yet (Stop during the start's short hold): the
    // screen keeps the focus until it does, then hands it over.
    bool waitUntilItTakesPresses = false;
};

// The first wanted control that is shown and takes presses; after Start or the stop question,
// the monitor button shown but not yet taking presses is waited for.
Choice next(Action action, const std::function<Availability(Control)>& availability,
            std::optional<Control> opener = std::nullopt);

} // namespace screens::focus_rules
