// The real program's window on a machine with nothing to listen with, on the private X server:
// the title screen loads and says "No Microphone". Answered by Return, the alert went, and no
// control of the window held the keyboard: Return did nothing until Tab. The keyboard now goes
// back to the window's first control, and Return acts on it. Screenshot:
// keyboard-returns-after-no-microphone.

#include "gui/ProgramWindow.h"

#include "app/LaunchOptions.h"
#include "frame/AlertService.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Localization.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using guisupport::kPatience;
using guisupport::waitFor;

TEST(KeyboardReturnsWindow, KeyboardReturnsToTheWindowAfterTheNoMicrophoneAlert) {
    GUI_REQUIRE_XVFB();
    auto device = platform::audio::ScriptedAudioDevice::make();
    device->setInputPorts({});
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
    guisupport::freshSoundEngine();
    struct Restore {
        ~Restore() {
            platform::audio::AudioSessionPlatform::sharedInstance().installDevice(
                platform::audio::ScriptedAudioDevice::make());
            guisupport::freshSoundEngine();
        }
    } restore;

    app::LaunchOptions options;
    options.dataDir = testsupport::makeTempDir("keyboard-returns-window");
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr) << program.launchError();

    auto& alerts = interface::DLAVAlertViewController::sharedController();
    const std::string title = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
    std::shared_ptr<interface::DLAVAlertView> alert;
    ASSERT_TRUE(waitFor(
        [&] {
            alert = alerts.currentAlertView();
            return alert && alert->title().value_or("") == title && alert->isVisible();
        },
        kPatience))
        << "the title screen did not say there is no microphone";
    QWidget* keys = alert->buttonAtIndex(0)->window();
    QTest::keyClick(keys->windowHandle() ? keys->windowHandle() : window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !alerts.contains(alert.get()); }, kPatience)) << "Return did not answer";
    // The backdrop fades and the window is the program's again.
    waitFor([&] { return QApplication::activeWindow() == window && window->focusWidget(); }, 5.0);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "keyboard-returns-after-no-microphone");

    auto* focus = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(focus, nullptr) << "no control holds the keyboard";
    EXPECT_EQ(focus->window(), window);
    EXPECT_TRUE(focus->isVisible() && focus->isEnabled());
    int clicks = 0;
    QObject::connect(focus, &QAbstractButton::clicked, focus, [&clicks] { ++clicks; });
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    waitFor([&] { return clicks > 0; }, 5.0);
    EXPECT_EQ(clicks, 1) << "Return did not act on " << focus->objectName().toStdString();
    guisupport::saveScreenshot(window, "keyboard-returns-after-no-microphone-return");
}
