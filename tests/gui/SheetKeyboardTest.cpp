// The sheets opened over the title screen (the settings, the monitoring set-up, the recordings
// list), used from the keyboard in the real program's window: the focus is inside the sheet as
// it comes up and shown with a ring; Tab and Shift+Tab go round the sheet's controls and come
// back to the first without ever reaching the title screen under it; Space, Return, the keypad's
// Enter and a click on the covered Monitor button start nothing; Esc closes the sheet as its
// Cancel or Done would. Screenshots: sheet-keyboard-*.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "platform/UserDefaults.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using guisupport::kPatience;
using guisupport::waitFor;

namespace {




bool inside(const QWidget* sheet, const QWidget* w) {
    return sheet && w && (sheet == w || sheet->isAncestorOf(w));
}


} // namespace

TEST(SheetKeyboard, EachSheetHoldsTheKeyboardAndEscClosesIt) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("sheet-keyboard", 60, 31));
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;

    struct Sheet {
        const char* name;
        QPushButton* opener;
    };
    const std::vector<Sheet> sheets{
        {"settings", main->optionsButton()},
        {"setup", main->monitorSettingsButton()},
        {"recordings", main->playbackButton()},
    };
    for (const auto& s : sheets) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(waitFor([&] { return s.opener->isEnabled() && guisupport::topScreen(program) == main; }, kPatience));
        guisupport::click(s.opener);
        platform::ui::ViewController* sheet = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                sheet = guisupport::topScreen(program);
                return sheet && sheet != main && sheet->isVisible();
            },
            kPatience));
        guisupport::settleDrawn(window);

        // The keyboard is inside the sheet from the start.
        QWidget* first = window->focusWidget();
        ASSERT_TRUE(inside(sheet, first)) << "the focus is on " << guisupport::describeWidget(first);
        ASSERT_NE(first, sheet) << "on a control of the sheet";

        // Tab goes round the sheet's controls and comes back to the first; never behind it.
        int steps = 0;
        bool back = false;
        QWidget* before = first;
        bool pictured = false;
        for (; steps < 300 && !back; ++steps) {
            guisupport::pressKey(window, Qt::Key_Tab);
            QWidget* now = window->focusWidget();
            ASSERT_TRUE(inside(sheet, now)) << "Tab " << steps + 1 << " went to " << guisupport::describeWidget(now) << " from "
                                            << guisupport::describeWidget(before) << "; the application's focus: "
                                            << guisupport::describeWidget(QApplication::focusWidget());
            before = now;
            // Pictured on the first button Tab reaches (or the first control when none is).
            if (!pictured && (qobject_cast<QAbstractButton*>(now) || steps == 60)) {
                pictured = true;
                guisupport::settleDrawn(window);
                auto* ring = platform::ui::FocusRing::instance();
                ASSERT_TRUE(ring && ring->target() == now) << "the ring is on " << guisupport::describeWidget(now);
                ASSERT_TRUE(ring->ringWidget() && ring->ringWidget()->isVisible()) << "the focus is shown";
                guisupport::saveScreenshot(window, std::string("sheet-keyboard-") + s.name);
            }
            back = now == first;
        }
        EXPECT_TRUE(back) << "Tab came back to the first control after " << steps << " presses";
        for (int i = 0; i < 3; ++i) {
            guisupport::pressKey(window, Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_TRUE(inside(sheet, window->focusWidget())) << "Shift+Tab went to " << guisupport::describeWidget(window->focusWidget());
        }

        // The covered Monitor button answers neither keys nor a click.
        QPushButton* monitor = main->monitorButton();
        QTest::keyClick(monitor, Qt::Key_Space);
        QTest::keyClick(monitor, Qt::Key_Return);
        QTest::keyClick(monitor, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::mouseClick(monitor, Qt::LeftButton);
        guisupport::settle();
        EXPECT_EQ(nav->viewControllers().size(), 1u) << "no monitoring screen was pushed";
        EXPECT_EQ(guisupport::topScreen(program), sheet) << "the sheet is still on top";
        EXPECT_TRUE(inside(sheet, window->focusWidget())) << "the focus is on " << guisupport::describeWidget(window->focusWidget());

        // Esc closes the sheet as its Cancel or Done does.
        guisupport::pressKey(window, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return guisupport::topScreen(program) == main; }, kPatience)) << "Esc closed it";
        guisupport::settleDrawn(window);
    }
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // The title screen's own controls show the focus too, the (i) button among them.
    QWidget* info = main->infoButton();
    ASSERT_NE(info, nullptr);
    info->setFocus(Qt::TabFocusReason);
    guisupport::pressKey(window, Qt::Key_Shift);
    guisupport::settleDrawn(window);
    auto* ring = platform::ui::FocusRing::instance();
    EXPECT_TRUE(ring && ring->target() == info && ring->ringWidget() && ring->ringWidget()->isVisible());
    guisupport::saveScreenshot(window, "sheet-keyboard-title-info");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}
