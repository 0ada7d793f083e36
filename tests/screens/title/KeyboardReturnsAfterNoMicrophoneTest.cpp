// The "No Microphone" alert the title screen shows as it loads on a machine with nothing to
// listen with, answered by Return or Esc: nothing held the keyboard before it came, and after it
// went no control held it either, so Return did nothing until Tab. The keyboard now goes to the
// screen's first control, and Return acts on it.

#include "frame/AlertService.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/title/MainViewController.h"
#include "support/NoAlertLeft.h"
#include "support/OffscreenApplication.h"

#include <QAbstractButton>
#include <QApplication>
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

TEST(KeyboardReturns, KeyboardReturnsToTheTitleScreenAfterTheNoMicrophoneAlert) {
    testsupport::ensureOffscreenApplication("test_screens");
    for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(answer == Qt::Key_Return ? "answered by Return" : "answered by Esc");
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
        QTest::keyClick(window->windowHandle(), answer);
        ASSERT_TRUE(runUntil([&] { return !alerts.contains(alert.get()); }, 10.0)) << "the key did not answer";
        runUntil([] { return false; }, 0.5);

        auto* focus = qobject_cast<QAbstractButton*>(window->focusWidget());
        ASSERT_NE(focus, nullptr) << "no control of the screen holds the keyboard";
        EXPECT_TRUE(main->isAncestorOf(focus));
        EXPECT_TRUE(focus->isVisible() && focus->isEnabled());
        int clicks = 0;
        QObject::connect(focus, &QAbstractButton::clicked, focus, [&clicks] { ++clicks; });
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        runUntil([&] { return clicks > 0; }, 5.0);
        EXPECT_EQ(clicks, 1) << "Return did not act on " << focus->objectName().toStdString();
        testsupport::clearAlertStack();
        window.reset();
        platform::ui::Screen::followWindow(nullptr);
    }
}
