// The window as a newcomer meets it on a private X server: the command line's recording, output
// and speed act on the window's sessions; launch errors come in a dialog; and the title, set-up
// and settings screens in a wide (1280x800) and a narrow (600x900) window, saved as screenshots
// for a person to look at.

#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchErrorDialog.h"
#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "interface/AdxTopNavController.h"
#include "platform/Clock.h"
#include "platform/ui/NavigationController.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsTableView.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <typeinfo>

namespace fs = std::filesystem;

namespace {

using guisupport::kPatience;
using guisupport::resizeWindow;
using guisupport::topScreen;

template <class Screen>
Screen* waitForPresented(app::WindowedProgram& program) {
    Screen* shown = nullptr;
    guisupport::waitFor([&] { return (shown = dynamic_cast<Screen*>(topScreen(program))) != nullptr; }, kPatience);
    return shown;
}

bool backOnTitle(app::WindowedProgram& program) {
    return guisupport::waitFor([&] { return topScreen(program) == program.mainViewController(); }, kPatience);
}

// Answers the launch error dialog once it shows, keeping its text.
class DialogAnswerer {
public:
    DialogAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() != app::LaunchErrorDialog::kObjectName)
                    continue;
                // Shown as rich text (an option is kept whole on its line): read as the owner does.
                QTextDocument shown;
                shown.setHtml(box->text());
                text = shown.toPlainText().toStdString();
                guisupport::saveScreenshot(box, "launch-error-dialog");
                box->accept();
            }
        });
        timer_.start(50);
    }
    std::string text;

private:
    QTimer timer_;
};

struct Launched {
    int status;
    std::string err;
};

Launched launchWindowed(std::vector<std::string> args) {
    std::ostringstream out, err;
    std::vector<char*> argv{const_cast<char*>("tessivon")};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    app::Launcher launcher(nullptr, out, err);
    const int status = launcher.run(static_cast<int>(argv.size() - 1), argv.data());
    return {status, err.str()};
}

} // namespace

// With a display, --audio-input, --audio-output and --speed were accepted and dropped: Set-up then
// said there was no microphone. The window's sessions now hear the recording, at the speed asked.
TEST(NewcomerWindow, TheCommandLinesRecordingOutputAndSpeedActOnTheWindow) {
    GUI_REQUIRE_XVFB();
    const std::string data = testsupport::makeTempDir("window-options");
    const std::string sample = app::Launcher::packagedSamplePath();
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.audioInput = "file:" + sample;
    options.audioOutput = "file:" + data + "/speaker.wav";
    options.speed = 4;
    {
        app::WindowedProgram program(options);
        QWidget* window = program.start();
        ASSERT_NE(window, nullptr) << program.launchError();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        auto file = std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(
            platform::audio::AudioSessionPlatform::sharedInstance().device());
        ASSERT_TRUE(file) << "the recording is the window's microphone";
        EXPECT_EQ(file->inputPath(), sample);
        EXPECT_DOUBLE_EQ(platform::Clock::readingSpeed(), 4.0);

        QTest::mouseClick(program.mainViewController()->monitorSettingsButton(), Qt::LeftButton);
        auto* setup = waitForPresented<screens::MonitorSetupVC>(program);
        ASSERT_NE(setup, nullptr) << (topScreen(program) ? typeid(*topScreen(program)).name() : "none");
        guisupport::waitFor([&] { return !setup->microphoneRows().empty(); }, kPatience);
        ASSERT_FALSE(setup->microphoneRows().empty()) << "set-up finds a microphone";
        EXPECT_NE(setup->microphoneRows().front().label->text().toStdString().find("Dog Barking Sample"),
                  std::string::npos)
            << setup->microphoneRows().front().label->text().toStdString();
        guisupport::saveScreenshot(window, "newcomer-setup-recording");
        QTest::mouseClick(setup->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(backOnTitle(program));
    }
    EXPECT_DOUBLE_EQ(platform::Clock::readingSpeed(), 1.0) << "the speed goes with the window";
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}

// A bad data folder with a display opened no window and no dialog, and an unwritable WAV output
// was only logged: both come in a dialog now, and the run fails.
TEST(NewcomerWindow, LaunchErrorsComeInADialog) {
    GUI_REQUIRE_XVFB();
    const std::string parent = testsupport::makeTempDir("window-errors");
    const std::string notAFolder = parent + "/a-file";
    std::ofstream(notAFolder) << "not a folder";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--data-dir", notAFolder}, 1, "The data folder " + notAFolder},
        {{"--data-dir", parent + "/home", "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
          "--audio-output", "file:" + parent + "/no/such/folder/out.wav"},
         1,
         "cannot be written"},
        {{"--data-dir", parent + "/home", "--speed", "4"}, 2, "--speed needs a recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        DialogAnswerer answerer;
        const auto run = launchWindowed(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(answerer.text.find(c.says), std::string::npos) << answerer.text;
        EXPECT_NE(answerer.text.find("tessivon --help"), std::string::npos) << answerer.text;
    }
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}

// The title, set-up and settings screens in a wide and a narrow window: the build month stays
// off the dog, set-up's start button can be reached, and every settings section is saved.
TEST(NewcomerWindow, TitleSetupAndSettingsInAWideAndANarrowWindow) {
    GUI_REQUIRE_XVFB();
    const std::string data = testsupport::makeTempDir("window-shapes");
    app::LaunchOptions options;
    options.dataDir = data;
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    app::WindowedProgram program(options);
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr) << program.launchError();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    auto* main = program.mainViewController();
    for (const QSize shape : {QSize(1280, 800), QSize(600, 900)}) {
        const std::string tag = std::to_string(shape.width()) + "x" + std::to_string(shape.height());
        SCOPED_TRACE(tag);
        resizeWindow(window, shape.width(), shape.height());
        guisupport::saveScreenshot(window, "newcomer-title-" + tag);

        QTest::mouseClick(main->monitorSettingsButton(), Qt::LeftButton);
        auto* setup = waitForPresented<screens::MonitorSetupVC>(program);
        ASSERT_NE(setup, nullptr);
        guisupport::settleDrawn(setup);
        guisupport::saveScreenshot(window, "newcomer-setup-" + tag);
        // In a narrow window the sheet is nearly the window's height (it was 300 px), so the
        // start button is in sight or a short scroll away.
        if (shape.height() > shape.width()) {
            EXPECT_GE(setup->height(), window->height() * 3 / 4);
        }
        QPushButton* start = setup->startMonitoringButton();
        ASSERT_NE(start, nullptr);
        ASSERT_NE(setup->scrollView(), nullptr);
        setup->scrollView()->ensureWidgetVisible(start);
        guisupport::waitFor([&] { return start->mapTo(window, QPoint(0, start->height())).y() <= window->height(); },
                            kPatience);
        const QPoint startInWindow = start->mapTo(window, QPoint(0, start->height()));
        EXPECT_LE(startInWindow.y(), window->height()) << "the start button can be reached";
        QTest::mouseClick(setup->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(backOnTitle(program));

        QTest::mouseClick(main->optionsButton(), Qt::LeftButton);
        auto* settingsScreen = waitForPresented<settings::SettingsViewController>(program);
        ASSERT_NE(settingsScreen, nullptr);
        guisupport::settleDrawn(settingsScreen);
        auto* table = settingsScreen->settingsTableView();
        ASSERT_NE(table, nullptr);
        for (int s = 0; s < settings::kNumberOfSections; ++s) {
            table->verticalScrollBar()->setValue(static_cast<int>(table->rowY(s)) - 40);
            guisupport::saveScreenshot(window, "newcomer-settings-" + tag + "-section" + std::to_string(s));
        }
        QTest::mouseClick(settingsScreen->doneButton(), Qt::LeftButton);
        EXPECT_TRUE(backOnTitle(program));
    }
}
