// The sheets the title screen opens besides the settings, the set-up and the recordings list, in
// the real program's window and by the keyboard alone: the support screen and the viewer of
// another machine's session (its button shown once the shared cloud folder names a session).
// Each opens from its focused button by Return with the keyboard inside it and its ring shown;
// Tab goes round its own controls only; Esc closes it as its Done does (the viewer answered no
// Esc and held the keyboard until Done was pressed); the keyboard is back on the button that
// opened it. Screenshots: sheets-by-keyboard-*.png.

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/FocusRing.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringVC.h"
#include "screens/title/MainViewController.h"
#include "screens/title/SupportViewController.h"

#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using guisupport::describeWidget;
using guisupport::kPatience;
using guisupport::pressKey;
using guisupport::topScreen;
using guisupport::waitFor;

TEST(SheetsByKeyboard, TheSupportScreenAndTheViewerHoldTheKeyboardAndEscClosesThem) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open("sheets-by-keyboard", 60, 17));
    app::WindowedProgram& program = *room.program;
    QWidget* window = room.window;
    auto* main = room.main;

    // Another machine's session in the shared folder: the title screen offers its viewer.
    std::filesystem::create_directories(*room.options.cloudDir);
    ASSERT_TRUE(waitFor([] { return AIXiCloudManager::getSharedSingleton().isiCloudEnabled(); }, kPatience));
    const std::string id = "vm-hall[1]";
    auto& store = AIXiCloudManager::getSharedSingleton().keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now().addingTimeInterval(-600)));
    store.synchronize();
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    ASSERT_TRUE(waitFor([&] { return main->remoteMonitorButton() && main->remoteMonitorButton()->isVisible(); }, kPatience));

    struct Sheet {
        const char* name;
        QPushButton* opener;
        std::function<bool(platform::ui::ViewController*)> is;
    };
    const Sheet sheets[] = {
        {"support", main->feedbackButton(),
         [](platform::ui::ViewController* s) { return qobject_cast<screens::SupportViewController*>(s) != nullptr; }},
        {"viewer", main->remoteMonitorButton(),
         [](platform::ui::ViewController* s) { return dynamic_cast<AdxRemoteMonitoringVC*>(s) != nullptr; }},
    };
    for (const Sheet& s : sheets) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(waitFor([&] { return topScreen(program) == main && s.opener->isEnabled(); }, kPatience));
        platform::ui::FocusRing::handTo(s.opener, window);
        pressKey(window, Qt::Key_Return);
        platform::ui::ViewController* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] { return s.is(sheet = topScreen(program)) && sheet->isVisible(); }, kPatience))
            << "Return on the focused button opened it";
        ASSERT_TRUE(waitFor([&] { return sheet->isAncestorOf(window->focusWidget()); }, kPatience))
            << "the keyboard is on " << describeWidget(window->focusWidget());
        guisupport::settleDrawn(window);
        auto* ring = platform::ui::FocusRing::instance();
        EXPECT_TRUE(ring && ring->target() == window->focusWidget() && ring->ringWidget() &&
                    ring->ringWidget()->isVisible())
            << "the focus is shown";
        guisupport::saveScreenshot(window, std::string("sheets-by-keyboard-") + s.name);

        for (int i = 0; i < 6; ++i) {
            pressKey(window, i % 2 ? Qt::Key_Backtab : Qt::Key_Tab, i % 2 ? Qt::ShiftModifier : Qt::NoModifier);
            ASSERT_TRUE(sheet->isAncestorOf(window->focusWidget()))
                << "Tab went to " << describeWidget(window->focusWidget());
        }

        pressKey(window, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return topScreen(program) == main; }, kPatience)) << "Esc closed it";
        EXPECT_TRUE(waitFor([&] { return window->focusWidget() == s.opener; }, kPatience))
            << "the keyboard is on " << describeWidget(window->focusWidget());
        if (topScreen(program) != main) { // closed as its Done would, for the next case
            if (auto* support = qobject_cast<screens::SupportViewController*>(sheet))
                guisupport::click(support->doneButton());
            else if (auto* viewer = dynamic_cast<AdxRemoteMonitoringVC*>(sheet))
                guisupport::click(viewer->stopButton());
            ASSERT_TRUE(waitFor([&] { return topScreen(program) == main; }, kPatience));
        }
    }

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
