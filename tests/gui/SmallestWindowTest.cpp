// The smallest window the program accepts: asked for less, the window keeps that size, and the
// title screen and each screen it opens (recordings, settings, set-up) show every control
// inside it, where a click reaches it. Screenshots: smallest-window-*.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using guisupport::kPatience;
using guisupport::topScreen;
using guisupport::waitFor;

namespace {

// The walk starts at the parent of `w` and stops before `root`, so a list is not inside itself and
// a `root` that scrolls does not count. A button in a list's viewport gives true; the list holding
// it gives false unless another scroll area encloses it.
bool insideScrollArea(QWidget* w, QWidget* root) {
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(p))
            return true;
    return false;
}

// The shown controls of `screen` not wholly inside `window`, or covered where their centre is.
// A control in a scrolling list counts by its list, which brings it into view.
std::vector<std::string> controlsOutOfReach(QWidget* window, QWidget* screen) {
    // `findChildren` searches the whole tree below `screen` and returns hidden widgets too, so the
    // loop below has to drop those not shown.
    std::vector<QWidget*> controls;
    for (auto* b : screen->findChildren<QAbstractButton*>())
        controls.push_back(b);
    for (auto* s : screen->findChildren<QSlider*>())
        controls.push_back(s);
    for (auto* a : screen->findChildren<QAbstractScrollArea*>())
        controls.push_back(a);
    std::vector<std::string> out;
    for (QWidget* w : controls) {
        if (!w->isVisible() || insideScrollArea(w, screen))
            continue;
        // Both the rectangle and the `childAt` lookup use the window's coordinates, so `window`
        // must be an ancestor of `w`.
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        QWidget* under = window->childAt(r.center());
        // `childAt` gives the deepest widget at the point, often a list's viewport or a row in it,
        // so a descendant counts as reaching `w`. With the centre outside the window it gives
        // null, and the control is also reported as covered.
        const bool reached = under == w || w->isAncestorOf(under);
        // The two checks catch different faults: in a window 480 wide, a button 100 wide at x =
        // 400 has its centre in reach at 449 but ends at 499, so only the rectangle check reports
        // it.
        if (!window->rect().contains(r) || !reached) {
            const auto* b = qobject_cast<QAbstractButton*>(w);
            out.push_back(std::string(w->metaObject()->className()) + " \"" + (b ? b->text().toStdString() : "") + "\" at (" +
                          std::to_string(r.x()) + ", " + std::to_string(r.y()) + ") " + std::to_string(r.width()) + "x" +
                          std::to_string(r.height()) + (reached ? "" : ", covered"));
        }
    }
    return out;
}

} // namespace

TEST(SmallestWindow, EveryScreenShowsItsControlsInTheSmallestWindow) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    const std::string data = testsupport::makeTempDir("smallest-window");
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    app::WindowedProgram program(options);
    // Only the width asked for is below the minimum: 320x320 has to come out as 480x320.
    QWidget* window = guisupport::openProgramWindow(program, QSize(320, 320));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(480, 320)) << "asked for less, the window keeps the smallest size it accepts";
    auto* main = program.mainViewController();
    ASSERT_NE(main, nullptr);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "smallest-window-title");
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print each
    // control with its place and size.
    EXPECT_EQ(controlsOutOfReach(window, main), std::vector<std::string>{});

    struct Opened {
        QPushButton* button;
        const char* shot;
    };
    // The three buttons are read from `main` once, before the first round, so the title screen
    // must outlive all the screens opened here.
    for (const Opened& o : {Opened{main->playbackButton(), "smallest-window-recordings"},
                            Opened{main->optionsButton(), "smallest-window-settings"},
                            Opened{main->monitorSettingsButton(), "smallest-window-setup"}}) {
        SCOPED_TRACE(o.shot);
        guisupport::click(o.button);
        // The result of the wait is not checked; the assertion after it decides, and it also keeps
        // a null `top` from being used.
        waitFor([&] { return topScreen(program) && topScreen(program) != main; }, kPatience);
        auto* top = topScreen(program);
        ASSERT_TRUE(top && top != main);
        guisupport::settleDrawn(window);
        guisupport::saveScreenshot(window, o.shot);
        EXPECT_EQ(controlsOutOfReach(window, top), std::vector<std::string>{});
        QAbstractButton* close = guisupport::buttonBackToTheTitle(top);
        ASSERT_NE(close, nullptr);
        guisupport::click(close);
        waitFor([&] { return topScreen(program) == main; }, kPatience);
        // Objects given to `deleteLater` are destroyed here, before the next screen opens, instead
        // of at some later turn of the event loop. The top screen is then read again, after those
        // deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(topScreen(program), main);
    }
    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
