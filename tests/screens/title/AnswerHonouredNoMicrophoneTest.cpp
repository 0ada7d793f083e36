// The "No Microphone" alert the title screen shows as it loads on a machine with nothing to
// listen with: its one harmless button has the keyboard from the start, and Return answers it,
// never a control of the window behind it. Return used to open the recordings list, as the
// focus stayed on "Review Recordings" under the alert.

#include "frame/AlertService.h"
#include "interface/AdxTopNavController.h"
#include "interface/AlertButton.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/title/MainViewController.h"
#include "support/NoAlertLeft.h"
#include "support/OffscreenApplication.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using screens::MainViewController;

bool runUntil(const std::function<bool()>& done, double seconds = 30.0) {
    return platform::dispatch::RunLoop::runUntilRealTime(
        [&] {
            QApplication::processEvents();
            return done();
        },
        seconds);
}

} // namespace

TEST(AnswerHonoured, ReturnOnTheNoMicrophoneAlertAnswersItAndOpensNothingBehindIt) {
    testsupport::ensureOffscreenApplication("test_screens");
    struct Case {
        const char* what;
        bool focusTakenBehind; // the window behind gives its first control the focus meanwhile
    };
    for (const Case& c : {Case{"as the alert comes up", false}, Case{"the window behind took the focus", true}}) {
        SCOPED_TRACE(c.what);
        // An alert an earlier test left up would hold this one in a window of its own.
        ASSERT_TRUE(testsupport::clearAlertStack());
        auto& store = platform::UserDefaults::standard();
        store.setInteger(MainViewController::kInfoExecutionCountKey, 0);
        store.setString(MainViewController::kVersionForAppPromoKey, TESSIVON_VERSION);
        interface::installAlertService();
        auto device = platform::audio::ScriptedAudioDevice::make();
        device->setInputPorts({});
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
        struct Restore {
            ~Restore() {
                testsupport::clearAlertStack();
                frame::AlertService::install(nullptr);
                platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
            }
        } restore;

        auto window = std::make_unique<QWidget>();
        window->resize(1024, 700);
        platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
        platform::ui::Screen::followWindow(window.get());
        auto* main = new MainViewController;
        auto* nav = new interface::AdxTopNavController(main, window.get());
        nav->setNavigationBarHidden(true);
        nav->setGeometry(window->rect());
        window->show();
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));

        auto& alerts = interface::DLAVAlertViewController::sharedController();
        const std::string title = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
        std::shared_ptr<interface::DLAVAlertView> alert;
        ASSERT_TRUE(runUntil([&] {
            alert = alerts.currentAlertView();
            return alert && alert->title().value_or("") == title && alert->isVisible();
        }));
        ASSERT_EQ(alert->numberOfButtons(), 1);
        QWidget* ok = alert->buttonAtIndex(0);
        if (c.focusTakenBehind) {
            main->playbackButton()->setFocus(Qt::OtherFocusReason);
        } else {
            EXPECT_EQ(window->focusWidget(), ok) << "the first focus is not the alert's button: "
                                                 << (window->focusWidget() ? window->focusWidget()->objectName().toStdString()
                                                                           : std::string("nothing"));
        }
        const QPixmap shot = window->grab();
        QDir().mkpath("screenshots");
        shot.save(QString("screenshots/no-microphone-alert-%1.png").arg(c.focusTakenBehind ? "behind" : "first"));

        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return !alerts.contains(alert.get()); }, 10.0)) << "Return did not answer the alert";
        runUntil([] { return false; }, 0.5);
        EXPECT_EQ(nav->presentedViewController(), nullptr) << "Return opened a screen behind the alert";
        EXPECT_EQ(main->presentedViewController(), nullptr) << "Return opened a screen behind the alert";
        window.reset();
        platform::ui::Screen::followWindow(nullptr);
    }
}
