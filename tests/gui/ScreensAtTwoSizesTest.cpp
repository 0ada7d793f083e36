// The screens a person looks at first and last, in the real window at the smallest size it takes
// and at a large one: the title screen (its build month clear of the heading), the settings
// sheet scrolled to its end (its last row at the bottom, no empty area below it), and the
// summary of a session whose microphone went silent for a while (a recording made by code: a
// room with barks, digital silence, the room again), the quiet room drawn low and grey on both
// sides of the silence.
// Screenshots: sizes-WxH-title.png, sizes-WxH-settings-end.png, sizes-WxH-summary.png.
#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "platform/audio/WavFileWriter.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"
#include "settings/SettingsTableView.h"
#include "settings/SettingsViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::shownButtonWithText;
using guisupport::topScreen;
using guisupport::waitFor;

namespace {

constexpr int kRate = 48000;

// A quiet room with a bark every seven seconds for 15 s, 25 s of zeros, the room again for 15 s.
std::string writeRoomSilenceRoom(const std::string& folder) {
    const std::string path = folder + "/room-silence-room.wav";
    constexpr double room = 15.0, silence = 25.0;
    std::vector<float> samples(static_cast<std::size_t>((2 * room + silence) * kRate));
    std::uint64_t state = 11;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        if (t < room || t >= room + silence)
            samples[i] = 0.002f * static_cast<float>(testsupport::nextWhiteNoise(state));
    }
    for (double start : {0.0, room + silence})
        for (double at = start + 3.0; at + 1.0 < start + room; at += 7.0)
            for (int j = 0; j < kRate * 3 / 10; ++j) {
                const double t = double(j) / kRate;
                const double envelope = std::min(1.0, t / 0.02) * std::exp(-10.0 * t);
                double v = 0;
                for (int h = 1; h <= 3; ++h)
                    v += std::sin(2.0 * std::numbers::pi * 550.0 * h * t) / h;
                samples[std::size_t(at * kRate) + std::size_t(j)] += static_cast<float>(0.3 * envelope * v);
            }
    auto writer = platform::audio::WavFileWriter::create(path, kRate, 1);
    if (!writer || !writer->write(samples.data(), static_cast<std::uint32_t>(samples.size())) || !writer->close())
        return {};
    return path;
}

void lookAtTheScreens(QSize size) {
    guisupport::ProcessStateGuard restore;
    const std::string name = "sizes-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    const std::string folder = testsupport::makeTempDir(name);
    const std::string recording = writeRoomSilenceRoom(folder);
    ASSERT_FALSE(recording.empty());
    std::string error;
    auto input = guisupport::installFileInput(recording, &error);
    ASSERT_TRUE(input) << error;
    app::LaunchOptions options;
    options.dataDir = folder + "/home";
    options.cloudDir = folder + "/cloud";
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, size);
    ASSERT_NE(window, nullptr);
    guisupport::leaveTheSanitizersMemoryAlone(program);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_NE(main, nullptr);

    // The title screen.
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-title");
    auto* date = main->findChild<QLabel*>("appDate");
    ASSERT_NE(date, nullptr);
    const QRect dateBox(date->mapTo(window, QPoint(0, 0)), date->size());
    for (QLabel* heading : {main->appTitle(), main->appSubtitle()}) {
        if (heading) {
            EXPECT_FALSE(dateBox.intersects(QRect(heading->mapTo(window, QPoint(0, 0)), heading->size())))
                << heading->objectName().toStdString();
        }
    }

    // Settings, scrolled to the end: the last row stands at the bottom of the sheet.
    guisupport::click(main->optionsButton());
    settings::SettingsViewController* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = dynamic_cast<settings::SettingsViewController*>(topScreen(program))); },
                        kPatience));
    ASSERT_TRUE(waitFor([&] { return sheet->settingsTableView() && sheet->settingsTableView()->isVisible(); }, kPatience));
    auto* table = sheet->settingsTableView();
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-settings-end");
    QWidget* last = table->shownCell(settings::kNumberOfSections - 1);
    ASSERT_NE(last, nullptr);
    const QRect lastShown(last->mapTo(table->viewport(), QPoint(0, 0)), last->size());
    EXPECT_GE(lastShown.bottom() + 1, table->viewport()->height() - int(settings::kSectionFooterHeight) - 1)
        << "the last row ends at " << lastShown.bottom() + 1 << " of " << table->viewport()->height();
    guisupport::click(sheet->doneButton());
    ASSERT_TRUE(waitFor([&] { return topScreen(program) == main; }, kPatience));

    // A session over the recording, stopped once it has all been heard.
    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    ASSERT_TRUE(waitFor([&] { return input->inputFinished(); }, 4 * kPatience));
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    guisupport::click(v.monitorButton);
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
    guisupport::click(ok);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 90)) << "the session is finalised";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-summary");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

} // namespace

TEST(ScreensAtTwoSizes, TitleSettingsEndAndSummaryAfterSilenceAtTheSmallestSize) {
    GUI_REQUIRE_XVFB();
    lookAtTheScreens(QSize(480, 320));
}

TEST(ScreensAtTwoSizes, TitleSettingsEndAndSummaryAfterSilenceAtALargeSize) {
    GUI_REQUIRE_XVFB();
    lookAtTheScreens(QSize(1280, 800));
}
