// Where the keyboard goes after an action that takes the focused control away: a table of the
// screen as it is after each action. A Space meant for the control that went must never press
// one that writes, sends or deletes (the problem report under the monitoring screen's Stop).
#include "screens/monitor/FocusAfterActionRules.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace screens::focus_rules;

namespace {

// One state of the screen and the answer expected for it. The screen, the action and the opener go
// into next(); expected and waits are compared with what comes back.
struct Row {
    std::string name;
    Action action;
    std::map<Control, Availability> screen; // controls not listed are not shown
    // Passed to next() as its third argument. It can decide the answer: with the same title
    // buttons usable, BackToTitle gives TitleSetup when that was the opener, but TitleReview when
    // it was TitleMonitor.
    std::optional<Control> opener;
    // Empty means that no control may be chosen, as in the last row, where only the report and
    // e-mail buttons are usable.
    std::optional<Control> expected;
    // True only in the rows where the chosen control is shown but takes no presses yet; the other
    // rows leave it out and so also check that no wait is asked for.
    bool waits = false;
};

constexpr Availability kUsable{true, true};
// What this state leads to depends on the action. After StartMonitoring or StopAnswered the
// control is still chosen and waited for; after ReplayStopped or SoundServerLost it is passed over
// for the next candidate.
constexpr Availability kShownNotYet{true, false};

} // namespace

// Each row is checked twice: against its own expected control, and against the general rule that
// the chosen control neither writes, sends nor deletes. A row whose expectation was itself a
// forbidden control would therefore still fail.
TEST(FocusAfterActionRules, FocusAfterEveryActionGoesWhereTheOwnerIsNextAndNeverToWhatWrites) {
    // Rows that share an action differ in what is usable, which pins the order of preference. For
    // ReplayStopped it is ReplayButton, then DoneButton when replay is not ready, then
    // MonitorButton when neither is. Most rows also offer ReportButton as a usable wrong answer.
    const std::vector<Row> rows = {
        {"Start: Stop takes no press during its short hold; the screen waits for it",
         Action::StartMonitoring,
         {{Control::MonitorButton, kShownNotYet}, {Control::ReportButton, kUsable}, {Control::EmailButton, kUsable}},
         std::nullopt, Control::MonitorButton, true},
        {"Start: then Stop has it", Action::StartMonitoring,
         {{Control::MonitorButton, kUsable}, {Control::ReportButton, kUsable}}, std::nullopt, Control::MonitorButton},
        {"Stop answered: \"Please wait…\" keeps it while the session is finalised", Action::StopAnswered,
         {{Control::MonitorButton, kUsable}, {Control::ReportButton, kUsable}, {Control::EmailButton, kUsable}},
         std::nullopt, Control::MonitorButton},
        {"Stop answered within the hold: waited for", Action::StopAnswered,
         {{Control::MonitorButton, kShownNotYet}, {Control::ReportButton, kUsable}}, std::nullopt,
         Control::MonitorButton, true},
        {"Session ended: the recordings", Action::SessionEnded,
         {{Control::MonitorButton, kUsable}, {Control::ReplayButton, kUsable}, {Control::DoneButton, kUsable},
          {Control::ReportButton, kUsable}},
         std::nullopt, Control::ReplayButton},
        {"Replay started: Stop Replay", Action::ReplayStarted,
         {{Control::ReplayButton, kUsable}, {Control::StopPlaying, kUsable}, {Control::EmailButton, kUsable},
          {Control::ReportButton, kUsable}},
         std::nullopt, Control::ReplayButton},
        {"Replay started in a narrow window: the toolbar's stop", Action::ReplayStarted,
         {{Control::StopPlaying, kUsable}, {Control::EmailButton, kUsable}, {Control::ReportButton, kUsable}},
         std::nullopt, Control::StopPlaying},
        {"Stop Replay: Replay again", Action::ReplayStopped,
         {{Control::ReplayButton, kUsable}, {Control::MonitorButton, kUsable}, {Control::DoneButton, kUsable},
          {Control::EmailButton, kUsable}, {Control::ReportButton, kUsable}},
         std::nullopt, Control::ReplayButton},
        {"Stop Replay with the replay button not yet back: Done", Action::ReplayStopped,
         {{Control::ReplayButton, kShownNotYet}, {Control::MonitorButton, kUsable}, {Control::DoneButton, kUsable},
          {Control::ReportButton, kUsable}},
         std::nullopt, Control::DoneButton},
        {"The list closed, Done not yet enabled: Start", Action::ReplayStopped,
         {{Control::ReplayButton, kShownNotYet}, {Control::MonitorButton, kUsable}, {Control::DoneButton, kShownNotYet},
          {Control::ReportButton, kUsable}},
         std::nullopt, Control::MonitorButton},
        {"Done back to the title from Monitor Set-up's session: Monitor Set-up", Action::BackToTitle,
         {{Control::TitleMonitor, kUsable}, {Control::TitleSetup, kUsable}, {Control::TitleReview, kUsable}},
         Control::TitleSetup, Control::TitleSetup},
        {"Done back to the title from the Monitor button's session: not Monitor, which starts one at once",
         Action::BackToTitle,
         {{Control::TitleMonitor, kUsable}, {Control::TitleSetup, kUsable}, {Control::TitleReview, kUsable}},
         Control::TitleMonitor, Control::TitleReview},
        {"Esc from Settings: Settings", Action::SheetClosed,
         {{Control::TitleMonitor, kUsable}, {Control::TitleSettings, kUsable}, {Control::TitleReview, kUsable}},
         Control::TitleSettings, Control::TitleSettings},
        {"A sound server lost: Start is not offered; Done", Action::SoundServerLost,
         {{Control::MonitorButton, kShownNotYet}, {Control::ReplayButton, kUsable}, {Control::DoneButton, kUsable},
          {Control::ReportButton, kUsable}, {Control::EmailButton, kUsable}},
         std::nullopt, Control::DoneButton},
        {"Nothing harmless shown: the screen keeps it", Action::SessionEnded,
         {{Control::ReportButton, kUsable}, {Control::EmailButton, kUsable}}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure below, since all rows share the same expectations.
        SCOPED_TRACE(row.name);
        const Choice choice = next(
            row.action,
            [&row](Control c) {
                const auto it = row.screen.find(c);
                // A control missing from the row gets a default Availability, so a row need list
                // only what its screen shows.
                return it == row.screen.end() ? Availability{} : it->second;
            },
            row.opener);
        EXPECT_EQ(choice.control, row.expected);
        EXPECT_EQ(choice.waitUntilItTakesPresses, row.waits);
        // The last row rightly gives no control, and an empty optional must not be dereferenced.
        if (choice.control) {
            EXPECT_FALSE(writesSendsOrDeletes(*choice.control));
        }
    }
}

TEST(FocusAfterActionRules, NoActionEverWantsAControlThatWritesSendsOrDeletes) {
    // The actions are listed by hand, so a new Action is covered here only once it is added to
    // this list.
    for (Action a : {Action::StartMonitoring, Action::StopAnswered, Action::SessionEnded, Action::ReplayStarted,
                     Action::ReplayStopped, Action::BackToTitle, Action::SheetClosed, Action::SoundServerLost}) {
        // Even with every control shown and usable and the report named as the opener.
        const Choice choice =
            next(a, [](Control) { return kUsable; }, Control::ReportButton);
        // With every control usable each action must find one, so the check below cannot pass
        // merely because nothing was chosen. The ASSERT also ends the test before an empty
        // optional is read.
        ASSERT_TRUE(choice.control.has_value());
        EXPECT_FALSE(writesSendsOrDeletes(*choice.control));
    }
    // Proves that the predicate used above can answer true. TitleMonitor belongs with the other
    // two because pressing it starts a session at once, whereas MonitorButton is an accepted
    // choice in the table.
    for (Control c : {Control::ReportButton, Control::EmailButton, Control::TitleMonitor})
        EXPECT_TRUE(writesSendsOrDeletes(c));
}
