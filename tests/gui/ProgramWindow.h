#pragma once
// Opening the real program's window the way the whole-road tests work in it, and the steps
// around it the window tests share: the sound device under it, the screens over the title.

#include "app/WindowedProgram.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AppDelegate.h"
#include "gui/XvfbApplication.h"
#include "interface/AdxTopNavController.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/ViewController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "screens/title/SupportViewController.h"
#include "session/AudioModel.h"
#include "settings/SettingsViewController.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSize>
#include <QToolButton>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace guisupport {

// Starts the program's window, waits until it is shown and gives it the tests' tablet size;
// null when it did not come up.
inline QWidget* openProgramWindow(app::WindowedProgram& program, QSize size = QSize(1024, 700)) {
    QWidget* window = program.start();
    if (!window || !QTest::qWaitForWindowExposed(window, static_cast<int>(kPatience * 1000)))
        return nullptr;
    resizeWindow(window, size);
    return window;
}

// The screen shown above everything in the window (a presented one first).
inline platform::ui::ViewController* topScreen(app::WindowedProgram& program) {
    auto* nav = program.navigationController();
    platform::ui::ViewController* top = nav->topViewController();
    for (auto* p = nav->presentedViewController(); p; p = p->presentedViewController())
        top = p;
    if (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

// The sanitizer's own memory is not the program's: its size would end a sped-up session at the
// memory guard's first look.
inline void leaveTheSanitizersMemoryAlone(app::WindowedProgram& program) {
#if defined(__SANITIZE_ADDRESS__)
    program.appDelegate()->startMemoryWarningChecks(0);
#else
    (void)program;
#endif
}

// The button that takes the owner from a screen opened over the title screen back to it; null
// for a screen without one.
inline QAbstractButton* buttonBackToTheTitle(platform::ui::ViewController* screen) {
    if (auto* list = dynamic_cast<screens::PickFileToPlayVC*>(screen))
        return list->cancelButton();
    if (auto* settingsScreen = dynamic_cast<settings::SettingsViewController*>(screen))
        return settingsScreen->doneButton();
    if (auto* setup = dynamic_cast<screens::MonitorSetupVC*>(screen))
        return setup->cancelButton();
    if (auto* support = qobject_cast<screens::SupportViewController*>(screen))
        return support->doneButton();
    return nullptr;
}

// A session started as the owner starts one: Monitor Set-up from the title screen, then its
// start button (`atThePress` runs just before the press). The monitoring screen once the
// session runs; null, with `why` said, when a step did not come.
inline screens::MonitorAndPlaybackVC* startSessionFromSetUp(screens::MainViewController* main,
                                                            interface::AdxTopNavController* nav, std::string* why,
                                                            const std::function<void()>& atThePress = {}) {
    click(main->monitorSettingsButton());
    screens::MonitorSetupVC* setup = nullptr;
    if (!waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; },
                 kPatience)) {
        *why = "Monitor Set-up did not open";
        return nullptr;
    }
    if (!waitFor([&] { return setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible(); },
                 kPatience)) {
        *why = "Monitor Set-up shows no start button";
        return nullptr;
    }
    if (atThePress)
        atThePress();
    click(setup->startMonitoringButton());
    screens::MonitorAndPlaybackVC* monitor = nullptr;
    if (!waitFor([&] { return (monitor = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; },
                 kPatience)) {
        *why = "the monitoring screen did not open";
        return nullptr;
    }
    if (!waitFor([&] { return monitor->audioState() == 1; }, kPatience)) {
        *why = "the session did not start";
        return nullptr;
    }
    return monitor;
}

// Makes `recording` the microphone (and no speaker) of the program the test opens next; null,
// with `error` said, when the recording cannot be played.
inline std::shared_ptr<platform::audio::FileAudioDevice> installFileInput(const std::string& recording,
                                                                          std::string* error) {
    auto made = platform::audio::AudioDeviceFactory::make("file:" + recording, "none");
    if (!made) {
        *error = made.error;
        return nullptr;
    }
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    auto input = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device);
    if (!input)
        *error = "the device made is not a file's";
    return input;
}

// A new I/O engine and session wrapper, through the model's engine so that both agree on the
// engine in use.
inline void freshSoundEngine() {
    if (auto engine = session::AudioModel::sharedInstance().roze())
        engine->resetNovocaine();
    else
        audio::Novocaine::resetSharedInstance();
    audio::RozeAudioSession::resetSharedInstance();
}

// PortAudio lets go of a private sound server before the server goes: the scripted device back
// and the server's address forgotten.
inline void leavePrivateSoundServer() {
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(platform::audio::ScriptedAudioDevice::make());
    freshSoundEngine();
    unsetenv("PULSE_SERVER");
}

} // namespace guisupport
