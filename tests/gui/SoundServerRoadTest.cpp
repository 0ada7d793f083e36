// The owner's roads between replaying and monitoring, through the real window on a real sound
// server: a private PulseAudio daemon whose only microphone hears its only speaker (a null sink's
// monitor remapped as a source), and barking played into that speaker all along. The device is
// handed from capture to playback and back as the owner takes these roads; each session that
// follows must start, analyse the barking (hills in its history) and be kept.
// Screenshots: road-server-*.png.
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/PortAudioDevice.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/title/MainViewController.h"
#include "session/AdxHistoryObject.h"
#include "session/AudioModel.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace pa = platform::audio;
using guisupport::click;
using guisupport::dragSlider;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::shownButtonWithText;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

// The room: one speaker, and one microphone that hears it.
constexpr const char* kRoom =
    "load-module module-null-sink sink_name=room rate=48000 channels=1 sink_properties=device.description=Room\n"
    "load-module module-remap-source master=room.monitor source_name=room_mic "
    "source_properties=device.description=Room_Microphone\n"
    "set-default-sink room\n"
    "set-default-source room_mic\n";
// The same room where the microphone is the speaker's monitor itself, the server's default source.
constexpr const char* kRoomHeardThroughTheMonitor =
    "load-module module-null-sink sink_name=room rate=48000 channels=1 sink_properties=device.description=Room\n"
    "set-default-sink room\n"
    "set-default-source room.monitor\n";

// The monitoring states the screens show.
constexpr int kIdle = 0, kMonitoring = 1, kPlaying = 3, kPaused = 5;

// The dog: the packaged barking played into the room's speaker, over and over, by a process of
// the test's own (its process group goes with it).
class Dog {
public:
    bool start(const std::string& server, const std::string& sound) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            setenv("PULSE_SERVER", server.c_str(), 1);
            execl("/bin/sh", "sh", "-c", "while paplay --device=room \"$0\"; do :; done", sound.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0)
            setpgid(pid_, pid_);
        return pid_ > 0;
    }
    ~Dog() {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

// The kept sessions' base names (a recording beside its picture) in the program's folders.
std::vector<std::string> keptSessions(const frame::AppDelegate& app) {
    std::vector<std::string> kept;
    for (const std::string& folder : {app.appDirSessionRecordings(), app.appDirDocuments()}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const fs::path p = e.path();
            if (p.extension() == ".m4a" && fs::exists(fs::path(p).replace_extension(".jpg")))
                kept.push_back(p.stem().string());
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Whether the history kept for `base` marks barking (a hill) anywhere.
bool historyHasHills(const frame::AppDelegate& app, const std::string& base) {
    const auto lines = platform::readStringArray(app.appDirSessionSummaries() + "/" + base + ".his");
    if (!lines)
        return false;
    for (std::size_t i = 0; i < lines->size(); ++i)
        if (auto h = session::AdxHistoryObject::deserialise((*lines)[i], static_cast<std::int32_t>(i)); h && h->state >= 4)
            return true;
    return false;
}

class SoundServerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        GUI_REQUIRE_XVFB();
        std::string why;
        if (!server_.start(&why, room_))
            GTEST_SKIP() << "No PulseAudio here: " << why;
        setenv("PULSE_SERVER", server_.address().c_str(), 1);
        std::string error;
        auto device = pa::PortAudioDevice::make("", "", &error);
        if (!error.empty() || (microphone_ && (device->inputPorts().empty() ||
                                               device->inputPorts().front().UID != microphone_)))
            GTEST_SKIP() << "PortAudio cannot reach the server through ALSA: " << error;
        pa::AudioSessionPlatform::sharedInstance().installDevice(device);
        guisupport::freshSoundEngine();
        ASSERT_TRUE(dog_.start(server_.address(), app::Launcher::packagedSamplePath()));
        positions_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(session::kAudioModelNotificationCurrentTimeChange), [this](const platform::Notification& n) {
                if (const auto* t = n.objectAs<double>())
                    position_ = *t;
            }));
        data_ = testsupport::makeTempDir("sound-server-road");
        options_.dataDir = data_ + "/home";
        options_.cloudDir = data_ + "/cloud";
        ready_ = true;
    }
    void TearDown() override { guisupport::leavePrivateSoundServer(); }

    struct Window {
        app::WindowedProgram* program;
        QWidget* window;
        screens::MainViewController* main;
        interface::AdxTopNavController* nav;
        frame::AppDelegate* app;
    };
    // `whistle`: a whistle corrects the barking, so that the sessions capture and play through
    // the server.
    Window open(app::WindowedProgram& program, bool whistle = true) {
        Window w{&program, guisupport::openProgramWindow(program), program.mainViewController(),
                 program.navigationController(), program.appDelegate()};
        if (w.app) {
#if defined(__SANITIZE_ADDRESS__)
            w.app->startMemoryWarningChecks(0);
#endif
        }
        platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_BeforeWhistleEnabled), whistle);
        return w;
    }

    // The title screen's Monitor: the monitoring screen on top, its session running.
    static MonitorAndPlaybackVC* monitorFromTitle(const Window& w) {
        click(w.main->monitorButton());
        MonitorAndPlaybackVC* monitor = nullptr;
        waitFor([&] {
            monitor = dynamic_cast<MonitorAndPlaybackVC*>(w.nav->topViewController());
            return monitor && monitor->audioState() == kMonitoring;
        }, kPatience);
        return monitor && monitor->audioState() == kMonitoring ? monitor : nullptr;
    }

    // Lets the session run until its recording is long enough to be kept and its history marks
    // the barking, whatever the load. The dog barks on its own cycle, not the session's: the
    // packaged sample lasts 72 s, with three lone barks in its first half minute, a run of
    // barking from 31 s to 52 s and quiet after it. Where a session falls in that cycle hangs on
    // how long the road took to reach it, which a slow build on a busy machine stretches: a
    // 34 s session could hear only the quiet and the lone barks. Every session is therefore given
    // up to a whole cycle and more (in recorded seconds, so that a session that never hears the
    // dog still ends), and the kept history is checked all the same.
    static bool runLongEnoughToKeep(MonitorAndPlaybackVC* monitor) {
        auto& model = session::AudioModel::sharedInstance();
        const auto marksBarking = [&model] {
            const auto history = model.historySummaryArray();
            return std::ranges::any_of(history, [](const session::AdxHistoryObject& h) { return h.state >= 4; });
        };
        return waitFor(
                   [&] {
                       const double recorded = model.audioCurrentTimeIntoRecording();
                       return (recorded > 34.0 && marksBarking()) || recorded > kLongestSession ||
                              monitor->audioState() != kMonitoring;
                   },
                   kLongestSession + 180) &&
               monitor->audioState() == kMonitoring;
    }
    // Recorded seconds a session is given to mark the barking.
    static constexpr double kLongestSession = 120.0;

    // The screen's stop, confirmed: the session finalised.
    static bool stopMonitoring(MonitorAndPlaybackVC* monitor) {
        const auto& v = monitor->views();
        if (!waitFor([&] { return v.monitorButton->isEnabled(); }, kPatience))
            return false;
        click(v.monitorButton);
        QPushButton* ok = nullptr;
        if (!waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience))
            return false;
        click(ok);
        return waitFor([&] { return monitor->audioState() == kIdle; }, 120);
    }

    // The session kept after `before`, with hills in its history; "" (and a failure) otherwise.
    static std::string newKeptSession(const Window& w, const std::vector<std::string>& before) {
        std::string found;
        waitFor([&] {
            for (const auto& base : keptSessions(*w.app))
                if (std::find(before.begin(), before.end(), base) == before.end())
                    found = base;
            return !found.empty();
        }, kPatience);
        EXPECT_FALSE(found.empty()) << "no new session kept";
        if (!found.empty()) {
            EXPECT_TRUE(historyHasHills(*w.app, found)) << found << ": no barking in its history";
        }
        return found;
    }

    // Last night's session, captured alone (no corrections) in a program run of its own: the
    // kept session's base name, or "" (and a failure).
    std::string recordLastNightsSession() {
        app::WindowedProgram program(options_);
        const Window w = open(program, false);
        if (!(w.window && w.main && w.nav && w.app)) {
            ADD_FAILURE() << "the program's window opens";
            return "";
        }
        MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
        if (!monitor || !runLongEnoughToKeep(monitor) || !stopMonitoring(monitor)) {
            ADD_FAILURE() << "the first session starts, runs and stops";
            return "";
        }
        std::string kept = newKeptSession(w, {});
        closeProgram(w);
        return kept;
    }

    // Title -> the recordings list -> `base` -> its replay playing.
    MonitorAndPlaybackVC* replayFromTitle(const Window& w, const std::string& base) {
        position_ = -1;
        click(w.main->playbackButton());
        screens::PickFileToPlayVC* list = nullptr;
        if (!waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(w.main))) != nullptr; },
                     kPatience))
            return nullptr;
        waitFor([&] { return std::ranges::find(list->availableRecordings(), base) != list->availableRecordings().end(); },
                kPatience);
        const auto& names = list->availableRecordings();
        const auto at = std::find(names.begin(), names.end(), base);
        if (at == names.end())
            return nullptr;
        auto* cell = list->tableView()->cellForRow(static_cast<int>(at - names.begin()));
        if (!cell)
            return nullptr;
        QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, QPoint(5, cell->height() / 2));
        waitFor([&] { return list->selectedFile() == base; }, kPatience);
        click(list->doneButton());
        MonitorAndPlaybackVC* replay = nullptr;
        waitFor([&] {
            replay = dynamic_cast<MonitorAndPlaybackVC*>(w.nav->topViewController());
            return replay && replay->audioState() == kPlaying;
        }, kPatience);
        return replay && replay->audioState() == kPlaying ? replay : nullptr;
    }

    // Last night's session recorded, then `program`'s window open with its replay playing past
    // `seconds`: the replaying screen, or nullptr (and a failure).
    MonitorAndPlaybackVC* replayLastNightsSession(app::WindowedProgram& program, Window& w, std::string& first,
                                                  double seconds) {
        first = recordLastNightsSession();
        if (first.empty()) {
            ADD_FAILURE() << "last night's session is kept";
            return nullptr;
        }
        w = open(program);
        if (!(w.window && w.main && w.nav && w.app)) {
            ADD_FAILURE() << "the program's window opens";
            return nullptr;
        }
        MonitorAndPlaybackVC* replay = replayFromTitle(w, first);
        if (!replay || !playedPast(seconds)) {
            ADD_FAILURE() << "the replay starts and plays";
            return nullptr;
        }
        return replay;
    }

    // Waits until the replay's position has moved past `seconds` of the recording.
    bool playedPast(double seconds) {
        return waitFor([&] { return position_.load() > seconds; }, kPatience);
    }
    // Waits until the session has recorded `seconds`.
    static bool recordedPast(double seconds) {
        auto& model = session::AudioModel::sharedInstance();
        return waitFor([&] { return model.audioCurrentTimeIntoRecording() > seconds; }, kPatience);
    }

    static void closeProgram(const Window& w) {
        w.window->close();
        waitFor([&] { return w.program->isShutDown(); }, kPatience);
    }

    // The room the server is started with, and the microphone the device must list first
    // (nullptr: none need be listed).
    const char* room_ = kRoom;
    const char* microphone_ = "server:room_mic";
    testsupport::PulseAudioServer server_;
    Dog dog_;
    std::string data_;
    app::LaunchOptions options_;
    bool ready_ = false;
    std::atomic<double> position_{-1};
    platform::ObserverToken positions_;
};

// The room whose microphone is the speaker's monitor, the server's default source.
class SoundServerRoadThroughTheMonitor : public SoundServerRoad {
protected:
    SoundServerRoadThroughTheMonitor() {
        room_ = kRoomHeardThroughTheMonitor;
        microphone_ = nullptr;
    }
};

} // namespace

// Last night's session replayed first thing with every control (play, pause, double speed, a
// drag, and the stop within half a second of a drag), Done, then Monitor on the title screen:
// the next session records the barking and is kept.
TEST_F(SoundServerRoad, ReplayWithADragStoppedAtOnceThenMonitorFromTheTitleKeepsTheNextSession) {
    ASSERT_TRUE(ready_);
    app::WindowedProgram program(options_);
    Window w{};
    std::string first;
    MonitorAndPlaybackVC* replay = replayLastNightsSession(program, w, first, 2.0);
    ASSERT_NE(replay, nullptr);
    const auto& r = replay->views();
    click(r.barBtnPause);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kPaused; }, kPatience));
    click(r.barBtnPlay);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kPlaying; }, kPatience));
    click(r.barBtn2xPlay);
    ASSERT_TRUE(waitFor([&] { return r.barBtn2xPlay->isChecked(); }, kPatience));
    ASSERT_TRUE(playedPast(position_.load() + 1.0));
    // The handle to the middle, let go, and the stop at once: the drag's seek is still to come.
    dragSlider(r.playbackPositionSlider, r.playbackPositionSlider->maximum() / 2);
    click(r.barBtnStopPlaying);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kIdle; }, kPatience));
    guisupport::saveScreenshot(w.window, "road-server-replay-stopped");
    click(r.doneButton);
    ASSERT_TRUE(waitFor([&] { return w.nav->topViewController() == w.main; }, kPatience));

    MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
    ASSERT_NE(monitor, nullptr) << "the next session starts";
    ASSERT_TRUE(runLongEnoughToKeep(monitor)) << "the session ended early: "
                                              << monitor->views().feedbackField->text().toStdString();
    guisupport::saveScreenshot(w.window, "road-server-monitor-after-replay");
    ASSERT_TRUE(stopMonitoring(monitor));
    newKeptSession(w, {first});
    closeProgram(w);
}

// Monitor, stop, replay, stop, then the replay screen's own Start Monitoring: the session starts
// on the microphone, not on the route the replay played through, and is kept.
TEST_F(SoundServerRoad, StartMonitoringOnTheReplayScreenAfterAReplayKeepsTheSession) {
    ASSERT_TRUE(ready_);
    app::WindowedProgram program(options_);
    const Window w = open(program);
    ASSERT_TRUE(w.window && w.main && w.nav && w.app);

    MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
    ASSERT_NE(monitor, nullptr) << "the first session starts";
    ASSERT_TRUE(runLongEnoughToKeep(monitor));
    ASSERT_TRUE(stopMonitoring(monitor));
    const std::string first = newKeptSession(w, {});
    ASSERT_FALSE(first.empty());
    click(monitor->views().doneButton);
    ASSERT_TRUE(waitFor([&] { return w.nav->topViewController() == w.main; }, kPatience));

    MonitorAndPlaybackVC* replay = replayFromTitle(w, first);
    ASSERT_NE(replay, nullptr) << "the replay starts";
    const auto& r = replay->views();
    ASSERT_TRUE(playedPast(1.0));
    click(r.barBtnStopPlaying);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kIdle && r.monitorButton->isVisible(); }, kPatience));
    ASSERT_TRUE(waitFor([&] { return r.monitorButton->isEnabled(); }, kPatience));
    click(r.monitorButton);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() != kIdle; }, kPatience))
        << "nothing records: " << r.feedbackField->text().toStdString();
    guisupport::saveScreenshot(w.window, "road-server-monitor-on-replay-screen");
    ASSERT_TRUE(runLongEnoughToKeep(replay)) << r.feedbackField->text().toStdString();
    ASSERT_TRUE(stopMonitoring(replay));
    newKeptSession(w, {first});
    EXPECT_TRUE(r.replayButton->isVisible());

    // A start that really fails (the microphone gone from the server) is told whole, clear of
    // the buttons, and the screen keeps its replay and monitor buttons. The room's sink goes
    // too: its monitor, left as the server's default source, would be taken as the microphone.
    ASSERT_EQ(std::system(("pactl -s " + server_.address() + " unload-module module-remap-source").c_str()), 0);
    ASSERT_EQ(std::system(("pactl -s " + server_.address() + " unload-module module-null-sink").c_str()), 0);
    ASSERT_TRUE(waitFor([] { return pa::AudioSessionPlatform::sharedInstance().availableInputs().empty(); }, kPatience));
    ASSERT_TRUE(waitFor([&] { return r.monitorButton->isVisible() && r.monitorButton->isEnabled(); }, kPatience));
    const QString before = r.feedbackField->text();
    click(r.monitorButton);
    ASSERT_TRUE(waitFor([&] { return r.feedbackField->text() != before && r.replayButton->isVisible(); }, kPatience))
        << "replay button shown: " << r.replayButton->isVisible() << ", status: "
        << r.feedbackField->text().toStdString();
    guisupport::settleDrawn(w.window);
    guisupport::saveScreenshot(w.window, "road-server-start-failed");
    EXPECT_EQ(replay->audioState(), kIdle);
    EXPECT_TRUE(r.monitorButton->isVisible());
    const QLabel* line = r.feedbackField;
    EXPECT_TRUE(guisupport::showsItsTextWhole(line)) << line->text().toStdString();
    const auto placed = [&w](const QWidget* widget) { return QRect(widget->mapTo(w.window, QPoint(0, 0)), widget->size()); };
    for (const QWidget* button : {static_cast<QWidget*>(r.monitorButton), static_cast<QWidget*>(r.replayButton)})
        EXPECT_FALSE(placed(line).intersects(placed(button))) << line->text().toStdString();
    closeProgram(w);
}

// Monitor, close the window mid-session (confirmed), open the program again, monitor and keep a
// session, then replay it.
TEST_F(SoundServerRoad, ClosingTheWindowMidSessionThenStartingAgainKeepsAndReplaysTheNextSession) {
    ASSERT_TRUE(ready_);
    std::vector<std::string> before;
    {
        app::WindowedProgram program(options_);
        const Window w = open(program);
        ASSERT_TRUE(w.window && w.main && w.nav && w.app);
        MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
        ASSERT_NE(monitor, nullptr) << "the first session starts";
        ASSERT_TRUE(recordedPast(3.0));
        w.window->close();
        ASSERT_TRUE(waitFor([&] { return monitor->finishMonitoringAlert() != nullptr; }, kPatience));
        QPushButton* ok = nullptr;
        ASSERT_TRUE(waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
        click(ok);
        ASSERT_TRUE(waitFor([&] { return program.isShutDown(); }, 180)) << "the window does not close";
        before = keptSessions(*w.app);
    }
    app::WindowedProgram program(options_);
    const Window w = open(program);
    ASSERT_TRUE(w.window && w.main && w.nav && w.app);
    MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
    ASSERT_NE(monitor, nullptr) << "the session after the restart starts";
    ASSERT_TRUE(runLongEnoughToKeep(monitor)) << monitor->views().feedbackField->text().toStdString();
    ASSERT_TRUE(stopMonitoring(monitor));
    const std::string kept = newKeptSession(w, before);
    ASSERT_FALSE(kept.empty());
    click(monitor->views().doneButton);
    ASSERT_TRUE(waitFor([&] { return w.nav->topViewController() == w.main; }, kPatience));

    MonitorAndPlaybackVC* replay = replayFromTitle(w, kept);
    ASSERT_NE(replay, nullptr) << "the replay starts";
    ASSERT_TRUE(playedPast(1.0));
    guisupport::saveScreenshot(w.window, "road-server-replay-after-restart");
    click(replay->views().barBtnStopPlaying);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kIdle; }, kPatience));
    closeProgram(w);
}

// The microphone is the speaker's monitor, made the server's default source: last night's session
// replayed, its handle dragged to the middle and the stop pressed just after the drag's seek, Done,
// then Monitor on the title screen. A dozen seconds in, the server takes the room's device away for
// longer than a dead stream is given, while it runs all along, then brings it back: the session is
// not taken for one whose server was lost; it hears the barking again and is kept.
TEST_F(SoundServerRoadThroughTheMonitor, ReplayWithADragThenMonitorKeepsTheNextSessionAcrossAStalledMicrophone) {
    ASSERT_TRUE(ready_);
    app::WindowedProgram program(options_);
    Window w{};
    std::string first;
    MonitorAndPlaybackVC* replay = replayLastNightsSession(program, w, first, 3.0);
    ASSERT_NE(replay, nullptr);
    const auto& r = replay->views();
    // The stop comes just after the drag's seek has taken the replay to the middle and resumed it.
    const double middle = session::AudioModel::sharedInstance().audioReplayFileDuration() / 2;
    dragSlider(r.playbackPositionSlider, r.playbackPositionSlider->maximum() / 2);
    ASSERT_TRUE(waitFor([&] { return position_.load() > middle - 2.0 && replay->audioState() == kPlaying; }, kPatience));
    click(r.barBtnStopPlaying);
    ASSERT_TRUE(waitFor([&] { return replay->audioState() == kIdle; }, kPatience));
    click(r.doneButton);
    ASSERT_TRUE(waitFor([&] { return w.nav->topViewController() == w.main; }, kPatience));

    MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
    ASSERT_NE(monitor, nullptr) << "the next session starts";
    ASSERT_TRUE(recordedPast(12.0));
    const std::string suspend = "pactl -s " + server_.address() + " suspend-sink room ";
    ASSERT_EQ(std::system((suspend + "1").c_str()), 0);
    // Nothing recorded for longer than a dead stream is given, however long the machine takes.
    auto& model = session::AudioModel::sharedInstance();
    double recorded = model.audioCurrentTimeIntoRecording();
    auto changed = std::chrono::steady_clock::now();
    waitFor([&] {
        if (model.audioCurrentTimeIntoRecording() != recorded) {
            recorded = model.audioCurrentTimeIntoRecording();
            changed = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - changed >
               std::chrono::duration<double>(pa::PortAudioDevice::kStallSeconds + 1.5);
    }, 60);
    ASSERT_EQ(std::system((suspend + "0").c_str()), 0);
    ASSERT_TRUE(runLongEnoughToKeep(monitor)) << "the session ended early: "
                                              << monitor->views().feedbackField->text().toStdString();
    guisupport::saveScreenshot(w.window, "road-server-monitor-through-the-monitor");
    ASSERT_TRUE(stopMonitoring(monitor));
    newKeptSession(w, {first});
    closeProgram(w);
}

// The memory guard ends the session by itself, once it is long enough to keep and once too short
// (the application delegate posts the notification when the program grows past its limit). The
// owner answers what the program says and presses Monitor again on the same screen: the next
// session starts on the microphone, records the barking and is kept.
class SoundServerRoadAfterASelfEnd : public SoundServerRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(SoundServerRoadAfterASelfEnd, TheMemoryGuardEndsTheSessionThenMonitorKeepsTheNextSession) {
    ASSERT_TRUE(ready_);
    const bool longEnoughToKeep = GetParam();
    app::WindowedProgram program(options_);
    const Window w = open(program);
    ASSERT_TRUE(w.window && w.main && w.nav && w.app);
    MonitorAndPlaybackVC* monitor = monitorFromTitle(w);
    ASSERT_NE(monitor, nullptr) << "the first session starts";
    ASSERT_TRUE(longEnoughToKeep ? runLongEnoughToKeep(monitor) : recordedPast(4.0));
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kDelegateNotificationMaxMemoryExceeded),
                                                       static_cast<std::int64_t>(180));
    auto& model = session::AudioModel::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return model.audioState() == session::AudioModel::kIdle && !model.audioMonitoringSessionFilePath(); },
                        120));
    const auto& v = monitor->views();
    EXPECT_TRUE(waitFor([&] { return monitor->audioState() == kIdle && v.replayButton->isVisible(); }, kPatience))
        << "the screen still shows a session: " << v.monitorButton->text().toStdString();
    const std::vector<std::string> before = keptSessions(*w.app);
    EXPECT_EQ(before.size(), longEnoughToKeep ? 1U : 0U);
    waitFor(guisupport::alertShown, kPatience);
    guisupport::settleDrawn(w.window);
    guisupport::saveScreenshot(w.window, std::string("road-server-memory-guard-") + (longEnoughToKeep ? "kept" : "short"));
    // After a kept session the memory guard ended, the second alert asks for the program to be
    // started again and ends the program's own event loop; the test's loop goes on, so the screen
    // is tried as that end left it.
    while (QPushButton* ok = shownButtonWithText("OK")) {
        click(ok);
        waitFor([&] { return shownButtonWithText("OK") != ok || !ok->isVisible(); }, kPatience);
    }
    ASSERT_TRUE(waitFor([&] { return v.monitorButton->isVisible() && v.monitorButton->isEnabled(); }, kPatience));
    click(v.monitorButton);
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == kMonitoring && model.audioState() == session::AudioModel::kMonitoring; },
                        kPatience))
        << "nothing records: " << v.monitorButton->text().toStdString() << ", " << v.feedbackField->text().toStdString();
    ASSERT_TRUE(runLongEnoughToKeep(monitor)) << "the next session ended early: " << v.feedbackField->text().toStdString();
    guisupport::saveScreenshot(w.window, std::string("road-server-after-memory-guard-") + (longEnoughToKeep ? "kept" : "short"));
    ASSERT_TRUE(stopMonitoring(monitor));
    newKeptSession(w, before);
    closeProgram(w);
}

INSTANTIATE_TEST_SUITE_P(, SoundServerRoadAfterASelfEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Kept") : std::string("TooShortToKeep");
                         });
