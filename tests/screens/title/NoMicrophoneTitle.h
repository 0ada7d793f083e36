#pragma once
// The title screen in a window of its own on a machine with nothing to listen with, up to the
// "No Microphone" alert it shows as it loads: the set-up the tests of that alert's answers share.
// Main thread.

#include "frame/AlertService.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/title/MainViewController.h"
#include "support/NoAlertLeft.h"

#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace title_test {

inline bool runUntil(const std::function<bool()>& done, double seconds = 30.0) {
    return platform::dispatch::RunLoop::runUntilRealTime(
        [&] {
            QApplication::processEvents();
            return done();
        },
        seconds);
}

// Build it inside ASSERT_NO_FATAL_FAILURE(open()): the window is active and `alert` is up.
struct NoMicrophoneTitle {
    std::unique_ptr<QWidget> window;
    screens::MainViewController* main = nullptr;
    interface::AdxTopNavController* nav = nullptr;
    std::shared_ptr<interface::DLAVAlertView> alert;

    void open() {
        // An alert an earlier test left up would hold this one in a window of its own.
        ASSERT_TRUE(testsupport::clearAlertStack());
        auto& store = platform::UserDefaults::standard();
        store.setInteger(screens::MainViewController::kInfoExecutionCountKey, 0);
        store.setString(screens::MainViewController::kVersionForAppPromoKey, TESSIVON_VERSION);
        interface::installAlertService();
        auto device = platform::audio::ScriptedAudioDevice::make();
        device->setInputPorts({});
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);

        window = std::make_unique<QWidget>();
        window->resize(1024, 700);
        platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
        platform::ui::Screen::followWindow(window.get());
        main = new screens::MainViewController;
        nav = new interface::AdxTopNavController(main, window.get());
        nav->setNavigationBarHidden(true);
        nav->setGeometry(window->rect());
        window->show();
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));

        const std::string title = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
        ASSERT_TRUE(runUntil([&] {
            alert = alerts().currentAlertView();
            return alert && alert->title().value_or("") == title && alert->isVisible();
        }));
    }

    static interface::DLAVAlertViewController& alerts() {
        return interface::DLAVAlertViewController::sharedController();
    }

    ~NoMicrophoneTitle() {
        window.reset();
        platform::ui::Screen::followWindow(nullptr);
        testsupport::clearAlertStack();
        frame::AlertService::install(nullptr);
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
    }
};

} // namespace title_test
