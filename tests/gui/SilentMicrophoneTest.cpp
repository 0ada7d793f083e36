// A microphone that goes fully silent, in the real window: a recording made by code (a room
// with two barks, then digital silence) plays the microphone's part. The live graph's line
// drops to the bottom of the graph for the silent stretch instead of standing at a steady
// level above the room's noise.
// Screenshot: silent-microphone-live.png.
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/WindowedProgram.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/WavFileWriter.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::shownButtonWithText;
using guisupport::waitFor;

namespace {

constexpr int kRate = 48000;

// Two seconds of a quiet room with a bark at 0.5 s and 1.2 s, then five seconds of zeros.
std::string writeRoomThenSilence(const std::string& folder) {
    const std::string path = folder + "/room-then-silence.wav";
    std::vector<float> samples(7 * kRate);
    std::uint64_t state = 7;
    for (int i = 0; i < 2 * kRate; ++i) {
        samples[std::size_t(i)] = 0.01f * static_cast<float>(testsupport::nextWhiteNoise(state));
    }
    for (double at : {0.5, 1.2})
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

} // namespace

TEST(SilentMicrophone, SilenceIsDrawnAtTheBottomOfTheLiveGraph) {
    GUI_REQUIRE_XVFB();
    const std::string folder = testsupport::makeTempDir("silent-microphone");
    const std::string recording = writeRoomThenSilence(folder);
    ASSERT_FALSE(recording.empty());
    std::string error;
    auto input = guisupport::installFileInput(recording, &error);
    ASSERT_TRUE(input) << error;
    app::LaunchOptions options;
    options.dataDir = folder + "/home";
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr);
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_NE(main, nullptr);

    QTest::mouseClick(main->monitorSettingsButton(), Qt::LeftButton);
    screens::MonitorSetupVC* setup = nullptr;
    ASSERT_TRUE(waitFor([&] { return (setup = dynamic_cast<screens::MonitorSetupVC*>(presentedOver(nav))) != nullptr; },
                        kPatience));
    waitFor([&] { return setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible(); }, kPatience);
    ASSERT_TRUE(setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible());
    QTest::mouseClick(setup->startMonitoringButton(), Qt::LeftButton);
    screens::MonitorAndPlaybackVC* monitor = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (monitor = dynamic_cast<screens::MonitorAndPlaybackVC*>(nav->topViewController())) != nullptr; },
        kPatience));
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1; }, 30)) << "the session starts";

    // The room, then the silence: the newest points are the silence, drawn at the graph's
    // floor, the lowest point it holds.
    const auto& series = monitor->views().glViewMonitor->series();
    const auto newestAtTheBottom = [&] {
        const std::int64_t n = series.numberOfPlotPoints();
        if (n < 2)
            return false;
        const float* v = series.lineVertices();
        float lowest = v[1];
        for (std::int64_t i = 0; i < n; ++i)
            lowest = std::min(lowest, v[2 * i + 1]);
        return v[2 * (n - 1) + 1] == lowest && v[2 * (n - 2) + 1] == lowest;
    };
    // The whole recording, its silence last (the clock follows what has been analysed).
    ASSERT_TRUE(waitFor([&] { return input->inputFinished(); }, kPatience));
    waitFor(newestAtTheBottom, kPatience);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "silent-microphone-live");
    EXPECT_TRUE(newestAtTheBottom());
    EXPECT_LT(series.minPlottableValue(), series.maxPlottableValue());

    // Stop: the button asks first; OK finalises the session.
    const auto& v = monitor->views();
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience));
    QTest::mouseClick(v.monitorButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 90)) << "the session is finalised";

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}
