// The real program's window changing shape while screens are open, as an owner drags it between
// a narrow window and a wide one:
// - the support screen opened in a portrait window: its Report button stood beyond the window's
//   right edge (its column was the landscape screen's), reachable by Tab but never seen;
// - a replay through 480x320, 1280x800 and 480x800: at every shape each transport button is
//   inside the window and answers a click where it is shown (pause, then play); stopped in the
//   wide window, the monitor button came back where it last stood before the replay, over the
//   time markers at the window's left edge, until a later layout: it stands in the replay
//   button's row as the replay ends.
// Screenshots: resize-mid-session-*.png.

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "platform/PropertyList.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/title/MainViewController.h"
#include "screens/title/SupportViewController.h"
#include "session/AdxHistoryObject.h"
#include "support/ToneRecording.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using guisupport::describeWidget;
using guisupport::kPatience;
using guisupport::pressKey;
using guisupport::topScreen;
using guisupport::waitFor;

namespace {

std::string shape(const QWidget* window) {
    return std::to_string(window->width()) + "x" + std::to_string(window->height());
}

// Whether `w` lies wholly inside `window` and a click at its centre reaches it.
bool inReach(QWidget* window, QWidget* w) {
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    QWidget* under = window->childAt(r.center());
    return window->rect().contains(r) && (under == w || w->isAncestorOf(under));
}

// A session of 90 s to replay: its recording and a history of six stretches.
::testing::AssertionResult writeSession(app::WindowedProgram& program, const std::string& name) {
    if (!testsupport::writeToneRecording(program.appDelegate()->appDirSessionRecordings() + "/" + name + ".m4a", 440, 90))
        return ::testing::AssertionFailure() << "no recording";
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(1.7e9 + i * 15.0);
        h.startTimeIntoRecording = i * 15.0;
        h.interval = 15.0;
        lines.push_back(h.serialise());
    }
    if (!platform::writeStringArray(program.appDelegate()->appDirSessionSummaries() + "/" + name + ".his", lines))
        return ::testing::AssertionFailure() << "no history";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(ResizeMidSession, TheSupportScreenAndAReplayWorkInNarrowAndWideWindows) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("resize-mid-session", 60, 23));
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;
    ASSERT_TRUE(writeSession(program, "20240101-120000.000 (0-90)"));

    // The support screen, opened in a portrait window and in a wide one.
    for (const QSize size : {QSize(480, 800), QSize(1024, 700)}) {
        ASSERT_TRUE(guisupport::resizeWindow(window, size));
        SCOPED_TRACE("support " + shape(window));
        guisupport::click(main->feedbackButton());
        screens::SupportViewController* support = nullptr;
        ASSERT_TRUE(waitFor(
            [&] { return (support = qobject_cast<screens::SupportViewController*>(topScreen(program))) && support->isVisible(); },
            kPatience));
        guisupport::saveScreenshot(window, "resize-mid-session-support-" + shape(window));
        for (QAbstractButton* b : support->findChildren<QAbstractButton*>())
            if (b->isVisible()) {
                EXPECT_TRUE(inReach(window, b)) << describeWidget(b) << " out of reach";
            }
        pressKey(window, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return topScreen(program) == main; }, kPatience));
    }

    // A replay, chosen from the list.
    ASSERT_TRUE(guisupport::resizeWindow(window, QSize(1024, 700)));
    guisupport::click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(guisupport::presentedOver(main))); },
                        kPatience));
    ASSERT_TRUE(waitFor([&] { return list->isVisible() && list->tableView()->rowCount() > 0; }, kPatience));
    guisupport::click(list->tableView()->cellForRow(0));
    ASSERT_TRUE(waitFor([&] { return list->selectedFile().has_value() && list->doneButton()->isEnabled(); }, kPatience));
    guisupport::click(list->doneButton());
    screens::MonitorAndPlaybackVC* replay = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            replay = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController());
            return replay && replay->audioState() == 3;
        },
        kPatience));
    const auto& v = replay->views();
    const std::vector<QToolButton*> transport{v.barBtnStopPlaying,  v.barBtnPause,         v.barBtnRewindWithBar,
                                              v.barBtnRewind,       v.barBtnPlay,          v.barBtnFastForward,
                                              v.barBtnFastForwardWithBar, v.barBtn2xPlay};
    for (const QSize size : {QSize(480, 320), QSize(1280, 800), QSize(480, 800)}) {
        ASSERT_TRUE(guisupport::resizeWindow(window, size));
        SCOPED_TRACE("replay " + shape(window));
        guisupport::saveScreenshot(window, "resize-mid-session-replay-" + shape(window));
        for (std::size_t i = 0; i < transport.size(); ++i) {
            EXPECT_TRUE(transport[i]->isVisible() && inReach(window, transport[i])) << "transport button " << i;
        }
        guisupport::click(v.barBtnPause);
        EXPECT_TRUE(waitFor([&] { return replay->audioState() == 5; }, kPatience)) << "paused";
        guisupport::click(v.barBtnPlay);
        EXPECT_TRUE(waitFor([&] { return replay->audioState() == 3; }, kPatience)) << "playing again";
    }

    // Stopped in the wide window: the buttons the end brings back stand in their row.
    ASSERT_TRUE(guisupport::resizeWindow(window, QSize(1280, 800)));
    guisupport::click(v.barBtnStopPlaying);
    ASSERT_EQ(replay->audioState(), 0) << "the replay stops at the press";
    ASSERT_TRUE(v.monitorButton->isVisible() && v.replayButton->isVisible());
    EXPECT_EQ(v.monitorButton->y(), v.replayButton->y()) << "the monitor button in the replay button's row";
    EXPECT_LT(v.monitorButton->geometry().right(), v.replayButton->x());
    EXPECT_TRUE(inReach(window, v.monitorButton));
    guisupport::saveScreenshot(window, "resize-mid-session-replay-ended");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
