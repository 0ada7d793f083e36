// The real program's window on a machine with nothing to listen with, on the private X server:
// the title screen loads and says "No Microphone". Answered by Return, the alert went, and no
// control of the window held the keyboard: Return did nothing until Tab. The keyboard now goes
// back to the window's first control, and Return acts on it. Then Monitor, pressed by Return,
// says "No Microphone" again: the title screen held the keys while the press waited, the alert
// gave them back to the screen itself once answered, and Return did nothing until Tab. Now they
// are on Monitor, and Return presses it again. Screenshots: keyboard-returns-after-no-microphone,
// keyboard-returns-monitor-again-*.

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
#include <QWindow>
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
    QObject::disconnect(focus, &QAbstractButton::clicked, focus, nullptr);

    // The owner's own road from here: Monitor pressed by Return says there is no microphone
    // again; the answer, by Return or Esc, closes it, and the next Return presses Monitor again.
    // Keys go where the keyboard is (the window that has it), as the owner's keys do.
    QAbstractButton* monitor = program.mainViewController()->monitorButton();
    ASSERT_NE(monitor, nullptr);
    const auto keyWhereTheKeyboardIs = [&](Qt::Key key) {
        QWindow* keysGo = QGuiApplication::focusWindow();
        if (keysGo)
            QTest::keyClick(keysGo, key);
        return keysGo != nullptr;
    };
    const auto noMicrophoneShown = [&] {
        alert = alerts.currentAlertView();
        return alert && alert->title().value_or("") == title && alert->isVisible();
    };
    const auto settled = [&] {
        return alerts.currentAlertView() == nullptr && QApplication::activeWindow() == window &&
               QApplication::focusWidget() != nullptr;
    };
    // An alert still up from the press above is answered first.
    if (waitFor(noMicrophoneShown, 5.0)) {
        ASSERT_TRUE(keyWhereTheKeyboardIs(Qt::Key_Escape));
        ASSERT_TRUE(waitFor(settled, kPatience));
    }
    monitor->setFocus(Qt::TabFocusReason);
    for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(answer == Qt::Key_Return ? "answered by Return" : "answered by Esc");
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == monitor; }, kPatience))
            << "Monitor does not hold the keyboard before it is pressed";
        ASSERT_TRUE(keyWhereTheKeyboardIs(Qt::Key_Return)) << "no window has the keyboard";
        ASSERT_TRUE(waitFor(noMicrophoneShown, kPatience)) << "Monitor did not say there is no microphone";
        const interface::DLAVAlertView* shown = alert.get();
        ASSERT_TRUE(keyWhereTheKeyboardIs(answer)) << "no window has the keyboard under the alert";
        ASSERT_TRUE(waitFor([&] { return !alerts.contains(shown); }, kPatience)) << "the key did not answer";
        alert.reset();
        // The backdrop fades and the window is the program's again; then Return presses
        // Monitor once more, and the alert comes back.
        waitFor(settled, 5.0);
        const QWidget* holder = QApplication::focusWidget();
        EXPECT_EQ(holder, monitor) << "the keyboard is on "
                                   << (holder ? holder->objectName().toStdString() + " (" +
                                                    holder->metaObject()->className() + ")"
                                              : std::string("nothing"));
        ASSERT_TRUE(keyWhereTheKeyboardIs(Qt::Key_Return)) << "no window has the keyboard after the alert";
        EXPECT_TRUE(waitFor(noMicrophoneShown, 10.0)) << "Return after the alert did not press Monitor";
        guisupport::saveScreenshot(window, std::string("keyboard-returns-monitor-again-") +
                                               (answer == Qt::Key_Return ? "return" : "escape"));
        if (alert) {
            ASSERT_TRUE(keyWhereTheKeyboardIs(Qt::Key_Escape));
            ASSERT_TRUE(waitFor(settled, kPatience));
        }
        monitor->setFocus(Qt::TabFocusReason);
    }
}
