// Sessions the model ends by itself, through the real window on the recording-fed device: the
// memory guard (a session long enough to keep, and one too short), a disk running short and a
// battery running low. After such an end the screen is idle with the audio closed, and the
// owner's next session, pressed on the same screen (or, where the screen's button still says
// what was short, from the title screen once it is back), starts, records and is kept.
// Screenshots: self-end-*.png.
#include "gui/ProgramWindow.h"
#include "gui/ProcessStateGuard.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "frame/SearchPaths.h"
#include "interface/AdxTopNavController.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/title/MainViewController.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::click;
using guisupport::kPatience;
using guisupport::shownButtonWithText;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;
using session::AudioModel;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSpeed = 8;
#else
constexpr double kSpeed = 12;
#endif

using guisupport::ProcessStateGuard;

// One way the model ends a session by itself.
struct SelfEnd {
    const char* name;
    // Recorded seconds before the end comes.
    double recordedBefore;
    // Brings the end about, as the program meets it.
    std::function<void()> bringAbout;
    // Whether the owner is told in an alert (else on the status line alone).
    bool toldInAnAlert;
    // Whether the screen's own button still says what was short, so that the next session is
    // started from the title screen.
    bool nextFromTheTitle;
    // What the status line says once the session has ended, when the case asks.
    std::vector<std::string> said = {};
};

void memoryGrowsPastItsLimit() {
    // What the application delegate posts when the program grows past its limit.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kDelegateNotificationMaxMemoryExceeded),
                                                       static_cast<std::int64_t>(180));
}

std::vector<SelfEnd> selfEnds() {
    return {
        {"memory-guard", 32.0, memoryGrowsPastItsLimit, true, false},
        {"memory-guard-too-short", 4.0, memoryGrowsPastItsLimit, true, false},
        {"low-storage", 32.0,
         [] {
             platform::Device::Overrides o;
             o.freeBytes = 100'000'000ULL;
             platform::Device::setOverrides(o);
             // The minute's storage check, now.
             AudioModel::sharedInstance().checkSufficientStorageSpaceWhileMonitoring();
         },
         false, true},
        {"low-battery", 32.0,
         [] {
             platform::Device::Overrides o;
             o.batteryLevel = 0.1f;
             o.batteryState = platform::Device::BatteryState::Unplugged;
             platform::Device::setOverrides(o);
             // The half-minute look at the battery, now.
             platform::Device::current().checkBatteryForChanges();
         },
         false, true},
        // The recordings disk fails 4 s in: a fault is no short session, what was recorded is
        // kept, and the end line says what failed and what sound was lost. (Its alert says the
        // same, but the screens announce one failure per run, and an earlier case may have.)
        {"recording-fault", 4.0,
         [] {
             auto engine = AudioModel::sharedInstance().roze();
             if (auto writer = engine ? engine->recordingWriter() : nullptr)
                 writer->failFileForTesting("Input/output error");
         },
         false, false, {"The recording could not be written: Input/output error at ", "Sound missing: "}},
    };
}

// The kept sessions' base names (a recording beside its picture).
std::vector<std::string> keptSessions(const frame::AppDelegate& app) {
    std::vector<std::string> kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(app.appDirSessionRecordings(), ec)) {
        const fs::path p = e.path();
        if (p.extension() == ".m4a" && fs::exists(fs::path(p).replace_extension(".jpg")))
            kept.push_back(p.stem().string());
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

bool modelFinalised() {
    const auto& model = AudioModel::sharedInstance();
    return model.audioState() == AudioModel::kIdle && !model.audioMonitoringSessionFilePath();
}

} // namespace

class SelfEndedSession : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SelfEndedSession, TheNextSessionStartsRecordsAndIsKept) {
    GUI_REQUIRE_XVFB();
    const SelfEnd end = selfEnds()[GetParam()];
    ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("self-end");
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    options.audioOutput = "none";
    options.speed = kSpeed;
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program);
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav && program.appDelegate());
    guisupport::leaveTheSanitizersMemoryAlone(program);
    auto& model = AudioModel::sharedInstance();
    const auto monitorFromTitle = [&]() -> MonitorAndPlaybackVC* {
        click(main->monitorButton());
        MonitorAndPlaybackVC* screen = nullptr;
        waitFor([&] {
            screen = dynamic_cast<MonitorAndPlaybackVC*>(nav->topViewController());
            return screen && screen->audioState() == 1;
        }, kPatience);
        return screen && screen->audioState() == 1 ? screen : nullptr;
    };

    MonitorAndPlaybackVC* monitor = monitorFromTitle();
    ASSERT_NE(monitor, nullptr) << "the first session starts";
    ASSERT_TRUE(waitFor([&] { return model.audioCurrentTimeIntoRecording() > end.recordedBefore; }, kPatience));
    end.bringAbout();
    ASSERT_TRUE(waitFor(modelFinalised, 120)) << "the model ends the session";
    const auto& v = monitor->views();
    // The screen's session ends with the model's: idle, the audio closed, the replay shown.
    EXPECT_TRUE(waitFor([&] { return monitor->audioState() == 0 && v.replayButton->isVisible(); }, kPatience))
        << "the screen still shows a session: " << v.monitorButton->text().toStdString();
    EXPECT_FALSE(audio::RozeAudioSession::sharedInstance().isActive());
    if (end.toldInAnAlert) {
        EXPECT_TRUE(waitFor(guisupport::alertShown, kPatience));
    }
    for (const std::string& words : end.said)
        EXPECT_NE(v.feedbackField->text().toStdString().find(words), std::string::npos)
            << words << "\n" << v.feedbackField->text().toStdString();
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, std::string("self-end-") + end.name + "-ended");
    const std::vector<std::string> before = keptSessions(*program.appDelegate());
    if (!end.said.empty()) {
        EXPECT_EQ(before.size(), 1u) << "what was recorded before the fault is kept";
    }

    // The owner answers what the program says, and has the charger or the room back.
    // After a kept session the memory guard ended, the second alert asks for the program to be
    // started again and ends the program's own event loop; the test's loop goes on, so the screen
    // is tried as that end left it.
    while (QPushButton* ok = shownButtonWithText("OK")) {
        click(ok);
        waitFor([&] { return shownButtonWithText("OK") != ok || !ok->isVisible(); }, kPatience);
    }
    platform::Device::setOverrides(std::nullopt);
    if (end.nextFromTheTitle) {
        ASSERT_TRUE(waitFor([&] { return v.doneButton->isVisible() && v.doneButton->isEnabled(); }, kPatience));
        click(v.doneButton);
        ASSERT_TRUE(waitFor([&] { return nav->topViewController() == main; }, kPatience));
        monitor = monitorFromTitle();
        ASSERT_NE(monitor, nullptr) << "the next session starts from the title screen";
    } else {
        ASSERT_TRUE(waitFor([&] { return v.monitorButton->isVisible() && v.monitorButton->isEnabled(); }, kPatience));
        click(v.monitorButton);
        ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 1 && model.audioState() == AudioModel::kMonitoring; },
                            kPatience))
            << "the next session does not start: " << v.monitorButton->text().toStdString() << ", "
            << v.feedbackField->text().toStdString();
    }
    const auto& n = monitor->views();
    ASSERT_TRUE(waitFor([&] { return model.audioCurrentTimeIntoRecording() > 31.0 || monitor->audioState() != 1; },
                        kPatience));
    ASSERT_EQ(monitor->audioState(), 1) << "the next session ended early: " << n.feedbackField->text().toStdString();
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, std::string("self-end-") + end.name + "-next");

    // The confirmed stop keeps it.
    ASSERT_TRUE(waitFor([&] { return n.monitorButton->isEnabled(); }, kPatience));
    click(n.monitorButton);
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitFor([&] { return (ok = shownButtonWithText("OK")) != nullptr; }, kPatience));
    click(ok);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0 && modelFinalised(); }, 120));
    std::vector<std::string> now;
    waitFor([&] { return (now = keptSessions(*program.appDelegate())).size() > before.size(); }, kPatience);
    EXPECT_EQ(now.size(), before.size() + 1) << "the next session is not kept: " << n.feedbackField->text().toStdString();

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

INSTANTIATE_TEST_SUITE_P(Ends, SelfEndedSession, ::testing::Range<std::size_t>(0, selfEnds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = selfEnds()[info.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
