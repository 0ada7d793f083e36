// The guards of a live session (storage, battery, memory), the lost audio feed, and what ends
// with a session: its timers, its battery watch and its closing summary.

#include "ModelTestSupport.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Device.h"
#include "platform/PropertyList.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel_text.h"
#include "session/SessionSummaryReporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace model_test;
using platform::Device;
using session::AudioModel;
namespace fs = std::filesystem;

namespace {

class Delegate : public session::AudioModelDelegate {
public:
    bool reprimandEnabled = false;
    mutable std::mutex mx;
    std::vector<std::optional<std::string>> finalised;
    std::function<void()> onReprimand;

    bool isReprimandEnabled() override { return reprimandEnabled; }
    void playReprimandSequence() override {
        if (onReprimand) onReprimand();
    }
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& text) override {
        std::lock_guard lock(mx);
        finalised.push_back(text);
    }
    std::vector<std::optional<std::string>> finalisations() const {
        std::lock_guard lock(mx);
        return finalised;
    }
};

// A machine on its battery with room to spare, unless a test says otherwise.
Device::Overrides healthyMachine() {
    Device::Overrides o;
    o.batteryLevel = 0.9f;
    o.batteryState = Device::BatteryState::Unplugged;
    o.freeBytes = 10'000'000'000ULL;
    o.residentMemoryBytes = 50'000'000ULL;
    return o;
}

class GuardsTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    session_test::ManualClock clock;
    // Made before the model, so that they outlive whatever the model still does as it goes.
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    ModelWithEngine m;
    Delegate d;

    void SetUp() override {
        Device::setOverrides(healthyMachine());
        model().setReprimandManager(&reprimands);
        model().setStatusObjectManager(&statuses);
        model().setDelegate(&d);
    }
    void TearDown() override {
        if (m.model) {
            model().setDelegate(nullptr);
            model().backgroundQueue()->sync([] {});
        }
        session_test::drainMain();
        Device::setOverrides(std::nullopt);
    }

    AudioModel& model() { return *m.model; }
    ScriptedEngine& engine() { return *m.engine; }
    int finalisationsDone() {
        int n = 0;
        for (const auto& c : engine().callList()) n += c == "resetNovocaine";
        return n;
    }
    void setMachine(const std::function<void(Device::Overrides&)>& change) {
        auto o = Device::overrides().value_or(healthyMachine());
        change(o);
        Device::setOverrides(o);
    }
    // A session long enough to be kept: a few history entries and ten minutes of recording.
    std::string startLongSession() {
        EXPECT_TRUE(model().startMonitoringSession());
        for (int i = 0; i < 31 * 3; ++i) model().plotAudioNode(*makePacket(i * 0.064));
        engine().recordingDuration.store(600.0);
        return engine().lastRecordingPath;
    }
    // Time passes; what fell due (the guards' timers and what they queue) has run on return,
    // however slowly the machine runs it.
    void pass(double seconds) {
        clock.advance(seconds);
        platform::dispatch::RunLoop::runUntil([] { return platform::Clock::isQuiet(); }, 30.0);
    }
    // The engine's end of the recording, then the finalisation to its end.
    void completeFinalisation(int already) {
        model().audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == already + 1; }, 10.0));
        session_test::drainMain();
    }
};

class CountingReporter : public session::SessionSummaryReporter {
public:
    CountingReporter(bool on, std::int64_t n, std::int64_t failed = 0) : on_(on), n_(n), failed_(failed) {}
    bool wasReportingDuringSession() const override { return on_; }
    std::int64_t numberOfReportsDuringSession() const override { return n_; }
    std::int64_t numberOfFailedReportsDuringSession() const override { return failed_; }

private:
    bool on_;
    std::int64_t n_;
    std::int64_t failed_;
};

} // namespace

TEST_F(GuardsTest, EachGuardEndsALiveSessionWithItsMessageAndTheSessionIsKept) {
    NotificationCounter abortRequired(session::kAudioModelNotificationMonitoringSavedButAbortRequired);
    NotificationCounter stateChanged(session::kAudioModelNotificationBatteryStateChanged);
    struct Case {
        const char* name;
        std::function<void()> trip;
        std::string message;   // to the delegate, for a guard that finalises
        bool viaRestart;       // reported as saved-but-abort-required instead
    };
    const std::string memoryText = "Memory Overload (160.0Mb/400.0Mb), Recording closed.";
    Case cases[] = {
        {"storage below its reserve",
         [&] {
             setMachine([](auto& o) { o.freeBytes = 499'999'999ULL; });
             pass(60.0); // the storage check's period
         },
         "Monitoring stopped: less than 500 MB of storage is left (499 MB free). What was recorded has been saved.",
         false},
        {"battery below a fifth, unplugged",
         [&] {
             setMachine([](auto& o) { o.batteryLevel = 0.19f; });
             pass(Device::kBatteryPollInterval);
         },
         "Monitoring stopped: the battery is below 20 percent and the charger is not connected. What was recorded "
         "has been saved.",
         false},
        {"memory overload",
         [&] {
             // The monitoring screen's memory warning reads the model's figure and asks for a
             // stop and restart.
             setMachine([](auto& o) { o.residentMemoryBytes = 160'000'000ULL; });
             EXPECT_DOUBLE_EQ(model().get_memory_usage_in_mb().first, 160.0);
             model().queueMonitoringSessionTerminationAndRestartWithErrorMessage(memoryText);
         },
         "", true},
    };
    int done = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::setOverrides(healthyMachine());
        d.finalised.clear();
        const std::string path = startLongSession();
        c.trip();
        EXPECT_EQ(model().audioState(), AudioModel::kFinalising);
        completeFinalisation(done++);
        EXPECT_EQ(model().audioState(), AudioModel::kIdle);
        const std::string kept = session::model_text::recordingPathWithDuration(path, 600.0);
        EXPECT_TRUE(fs::exists(kept)) << "the recording is kept under its duration name";
        EXPECT_TRUE(session_test::exists(hub.appDirSessionSummaries(), fs::path(kept).stem().string() + ".his"));
        if (c.viaRestart) {
            EXPECT_TRUE(d.finalisations().empty());
            ASSERT_EQ(abortRequired.count(), 1u);
            EXPECT_EQ(std::any_cast<std::string>(abortRequired.objects()[0]), memoryText);
            EXPECT_EQ(session_test::store()
                          .stringForKey(std::string(settings_keys::kActivityInProgressFatalError))
                          .rfind(memoryText, 0),
                      0u);
        } else {
            ASSERT_EQ(d.finalisations().size(), 1u);
            EXPECT_EQ(d.finalisations()[0], std::optional<std::string>(c.message));
        }
        EXPECT_FALSE(Device::current().isBatteryMonitoringEnabled()) << "the battery watch ends with the session";
    }
    EXPECT_EQ(stateChanged.count(), 0u) << "a level change is not a state change";
}

// A disk that filled during a session left no ".his", ".sob" or ".arl": room for them is kept
// while the session runs and given back when it is finalised, and the model says the storage
// check ended it.
TEST_F(GuardsTest, RoomForTheSessionFilesIsKeptUntilTheFinalisation) {
    const fs::path reserve = fs::path(hub.appDirSessionSummaries()) / AudioModel::kSessionFilesReserveName;
    const std::string path = startLongSession();
    ASSERT_TRUE(fs::exists(reserve));
    EXPECT_GE(fs::file_size(reserve), AudioModel::kSessionFilesReserveBytes);
    EXPECT_FALSE(model().sessionEndedForLackOfStorage());
    setMachine([](auto& o) { o.freeBytes = 1'000'000ULL; });
    pass(60.0);
    EXPECT_TRUE(model().sessionEndedForLackOfStorage());
    completeFinalisation(0);
    EXPECT_FALSE(fs::exists(reserve));
    const std::string kept = fs::path(session::model_text::recordingPathWithDuration(path, 600.0)).stem().string();
    EXPECT_TRUE(session_test::exists(hub.appDirSessionSummaries(), kept + ".his"));
    EXPECT_TRUE(session_test::exists(hub.appDirSessionSummaries(), kept + ".sob"));

    // The next session starts with a clean slate and its own room.
    Device::setOverrides(healthyMachine());
    startLongSession();
    EXPECT_FALSE(model().sessionEndedForLackOfStorage());
    EXPECT_TRUE(fs::exists(reserve));
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(1);
    EXPECT_FALSE(fs::exists(reserve));

    // A start that fails (on a full disk) leaves no empty recording behind.
    engine().startSucceeds = false;
    EXPECT_FALSE(model().startMonitoringSession());
    for (const auto& e : fs::directory_iterator(hub.appDirSessionRecordings()))
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
}

TEST_F(GuardsTest, GuardsHoldAtTheirLimits) {
    NotificationCounter stateChanged(session::kAudioModelNotificationBatteryStateChanged);
    startLongSession();
    struct Case {
        const char* name;
        std::function<void(Device::Overrides&)> machine;
        double wait;
    } cases[] = {
        {"exactly the storage reserve", [](auto& o) { o.freeBytes = 500'000'000ULL; }, 60.0},
        {"battery at exactly a fifth", [](auto& o) { o.batteryLevel = 0.2f; }, Device::kBatteryPollInterval},
        {"low battery on the charger",
         [](auto& o) {
             o.batteryLevel = 0.1f;
             o.batteryState = Device::BatteryState::Charging;
         },
         Device::kBatteryPollInterval},
    };
    for (const auto& c : cases) {
        setMachine(c.machine);
        pass(c.wait);
        EXPECT_EQ(model().audioState(), AudioModel::kMonitoring) << c.name;
    }
    EXPECT_EQ(stateChanged.count(), 1u) << "plugging in is a battery state change";
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(0);
}

TEST_F(GuardsTest, ResetStopsTheSessionTimersAndTheBatteryWatch) {
    startLongSession();
    ASSERT_TRUE(Device::current().isBatteryMonitoringEnabled());
    model().reset();
    EXPECT_FALSE(Device::current().isBatteryMonitoringEnabled());
    // The storage check leaves its memory reading behind each time it runs.
    const std::string memoryKey(settings_keys::kActivityInProgressMemoryUsage);
    session_test::store().removeObject(memoryKey);
    pass(60.0);
    pass(65.0);
    EXPECT_EQ(session_test::store().stringForKey(memoryKey), "") << "a storage check ran after the reset";
    EXPECT_FALSE(model().monitoringWatchDogIssuedWarning());
}

// A lost audio feed ends the session early. What was recorded is kept when it is long enough,
// and only then is the owner told it was saved (the saved-but-abort report, after the files are
// complete); a session too short to keep says so. Either way the end is remembered as early, and
// nothing says the session could not be saved when it was.
TEST_F(GuardsTest, LostAudioFeedKeepsWhatWasRecorded) {
    NotificationCounter fatal(notifications::kAudioModelNotificationFatalErrorMessage);
    NotificationCounter abortRequired(session::kAudioModelNotificationMonitoringSavedButAbortRequired);
    const std::string message = "The sound input was lost during monitoring.";
    int done = 0;
    for (const double recorded : {600.0, 10.0}) { // kept, too short to keep
        SCOPED_TRACE(recorded);
        d.finalised.clear();
        clock.advance(1.0); // a recording name of its own
        const std::string path = startLongSession();
        engine().recordingDuration.store(recorded);
        // The engine has already stopped: no "monitoring" completion will come, the model
        // finalises by itself.
        engine().primary.store(1);
        model().backGroundAudioInterruption();
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == done + 1; }, 10.0));
        ++done;
        session_test::drainMain();
        EXPECT_EQ(model().sessionEndedEarly(), std::optional<std::string>(message));
        EXPECT_EQ(fatal.count(), 0u) << "a kept or discarded session is not reported as unsaveable";
        if (recorded > 30.0) {
            EXPECT_TRUE(fs::exists(session::model_text::recordingPathWithDuration(path, recorded)));
            EXPECT_TRUE(d.finalisations().empty());
            ASSERT_EQ(abortRequired.count(), 1u);
            EXPECT_EQ(std::any_cast<std::string>(abortRequired.objects()[0]), message);
        } else {
            EXPECT_FALSE(fs::exists(path));
            ASSERT_FALSE(d.finalisations().empty());
            EXPECT_EQ(d.finalisations()[0],
                      std::optional<std::string>("The recording was too short to keep. " + message));
            EXPECT_EQ(abortRequired.count(), 1u) << "only the kept session is reported as saved";
        }
    }
    // The next session starts with a clean slate.
    clock.advance(1.0);
    startLongSession();
    EXPECT_EQ(model().sessionEndedEarly(), std::nullopt);
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(done);
}

// A recording whose file stopped taking data (a disk error) ends the session as a lost feed
// does, but a fault is no short session: 10 s are kept as 600 s are, and the owner is told,
// once the files are complete, what failed and what sound the recording lost, and when. Such
// a session used to be discarded as too short to keep.
TEST_F(GuardsTest, ARecordingFaultKeepsWhatWasRecordedHoweverShort) {
    NotificationCounter abortRequired(session::kAudioModelNotificationMonitoringSavedButAbortRequired);
    const std::string message = "The recording could not be written: Input/output error at 10:00:00";
    int done = 0;
    for (const double recorded : {600.0, 10.0}) {
        SCOPED_TRACE(recorded);
        d.finalised.clear();
        clock.advance(1.0); // a recording name of its own
        const std::string path = startLongSession();
        engine().recordingDuration.store(recorded);
        model().audioSoundMissing(1.5, platform::audio::LostSoundCause::SlowDisk); // what the writer could not write, as the engine tells it
        engine().primary.store(1);
        ASSERT_TRUE(model().recordingFileFailed(message));
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == done + 1; }, 10.0));
        ++done;
        session_test::drainMain();
        EXPECT_TRUE(model().sessionEndedByRecordingFault());
        EXPECT_EQ(model().sessionEndedEarly(), std::optional<std::string>(message));
        EXPECT_TRUE(fs::exists(session::model_text::recordingPathWithDuration(path, recorded))) << "kept";
        EXPECT_TRUE(d.finalisations().empty()) << "not reported as too short";
        ASSERT_EQ(abortRequired.count(), std::size_t(done));
        const std::string said = std::any_cast<std::string>(abortRequired.objects().back());
        EXPECT_EQ(said.rfind(message + ". Sound missing: 1.5 s (1.5 s at ", 0), 0u) << said;
    }
    // Outside a session the fault is not the model's.
    EXPECT_FALSE(model().recordingFileFailed(message));
    clock.advance(1.0);
    startLongSession();
    EXPECT_FALSE(model().sessionEndedByRecordingFault());
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(done);
}

// The owner is told before the finalisation's last step (the engine reset): a model destroyed
// as soon as it was told waits for that step instead of going from under it. The reset here
// waits for the main thread, as the finalisation's own steps do, so the destruction (on the
// main thread) has to serve the main queue while it waits.
TEST_F(GuardsTest, ModelDestroyedOnceTheOwnerIsToldWaitsForItsFinalisationToEnd) {
    for (const double recorded : {600.0, 10.0}) { // kept, discarded
        SCOPED_TRACE(recorded);
        if (!m.model) {
            clock.advance(1.0); // a recording name of its own
            m.make();
            SetUp();
        }
        d.finalised.clear();
        startLongSession();
        engine().recordingDuration.store(recorded);
        std::atomic<bool> destroyed{false}, resetSawTheModel{false}, resetEnded{false};
        auto engineKept = m.engine;
        engineKept->onReset = [&] {
            platform::dispatch::Queue::main()->sync([&] { resetSawTheModel = !destroyed.load(); });
            resetEnded = true;
        };
        model().finaliseMonitoringSession(std::string("stopped"));
        model().audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !d.finalisations().empty(); }, 10.0));
        model().setDelegate(nullptr);
        m.model.reset();
        destroyed = true;
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return resetEnded.load(); }, 10.0));
        EXPECT_TRUE(resetSawTheModel) << "the model was destroyed while its finalisation ran";
        engineKept->onReset = nullptr;
    }
}

// The correction's sound is started on a shared queue: the model waits for that job as for its
// finalisation, so the job never looks at a model that is gone.
TEST_F(GuardsTest, ModelDestroyedWhileItsCorrectionStartsWaitsForIt) {
    d.reprimandEnabled = true;
    startLongSession();
    std::atomic<bool> release{false}, started{false}, ended{false};
    d.onReprimand = [&] {
        started = true;
        // Held until the main thread serves its queue, as the model's end does while it waits.
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = true;
    };
    reprimands.setState(session::AdxReprimandManager::kReprimandRequired);
    model().plotAudioNode(*makePacket(31 * 3 * 0.064));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return started.load(); }, 10.0));
    platform::dispatch::asyncMain([&] { release = true; });
    m.model.reset();
    EXPECT_TRUE(ended) << "the model went while its correction was starting";
    platform::dispatch::RunLoop::runUntil([&] { return ended.load(); }, 10.0);
}

TEST_F(GuardsTest, FailedRenameKeepsOneBaseNameForEveryFileAndSaysSo) {
    const std::string path = startLongSession();
    // A folder with something in it stands where the duration name would go.
    const std::string blocked = session::model_text::recordingPathWithDuration(path, 600.0);
    fs::create_directories(blocked);
    session_test::touch(blocked, "inside");
    model().finaliseMonitoringSession(std::string("stopped"));
    completeFinalisation(0);
    const std::string base = fs::path(path).stem().string();
    EXPECT_TRUE(fs::exists(path));
    for (const char* companion : {".his", ".sob", "[000].arl"})
        EXPECT_TRUE(session_test::exists(hub.appDirSessionSummaries(), base + companion)) << companion;
    ASSERT_EQ(d.finalisations().size(), 1u);
    ASSERT_TRUE(d.finalisations()[0].has_value());
    EXPECT_EQ(d.finalisations()[0]->rfind("stopped The recording could not be renamed", 0), 0u)
        << *d.finalisations()[0];
}

TEST_F(GuardsTest, SummaryCountsTheReportersThatRan) {
    struct Case {
        const char* name;
        CountingReporter mail, feed;
        std::string summary;
    } cases[] = {
        {"both on", {true, 3}, {true, 7}, " Barks: 0 Reprimands: 0 Praise: 0 Emails Sent: 3 Feed: 7 pictures sent"},
        {"mail off", {false, 3}, {true, 0}, " Barks: 0 Reprimands: 0 Praise: 0 Feed: 0 pictures sent"},
        {"both off", {false, 0}, {false, 0}, " Barks: 0 Reprimands: 0 Praise: 0"},
        // Mails the server refused are not sent, and the summary says so.
        {"mail failures", {true, 1, 2}, {false, 0}, " Barks: 0 Reprimands: 0 Praise: 0 Emails Sent: 1 Emails Failed: 2"},
        // Snapshots that did not reach a cloud folder gone for a time are said too.
        {"feed misses", {false, 0}, {true, 4, 2},
         " Barks: 0 Reprimands: 0 Praise: 0 Feed: 4 pictures sent, 2 missed"},
    };
    d.reprimandEnabled = true;
    int done = 0;
    for (auto& c : cases) {
        model().setEmailAlertReporter(&c.mail);
        model().setRemoteMonitoringReporter(&c.feed);
        startLongSession();
        model().finaliseMonitoringSession(std::nullopt);
        completeFinalisation(done++);
        EXPECT_EQ(model().monitoringSessionStatusSummary(), c.summary) << c.name;
    }
    model().setEmailAlertReporter(nullptr);
    model().setRemoteMonitoringReporter(nullptr);
}

// Each change of the microphone heard during a session is listed in its summary with its time
// of day, in order; the next session starts with none.
TEST_F(GuardsTest, SummaryListsEachMicrophoneChangeWithItsTime) {
    startLongSession();
    const std::string first = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
    model().audioRouteChanged("Microphone changed from 'Room' to 'Hall'");
    pass(75);
    const std::string second = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
    model().audioRouteChanged("Microphone 'Room' is back");
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(0);
    EXPECT_EQ(model().monitoringSessionStatusSummary(),
              " Barks: 0. Route changes: " + first + " Microphone changed from 'Room' to 'Hall'; " + second +
                  " Microphone 'Room' is back");

    startLongSession();
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(1);
    EXPECT_EQ(model().monitoringSessionStatusSummary(), " Barks: 0");
}

// Sound the capture could not get is said after the microphone changes, with how much and when
// it began; a device that flaps all session long leaves a bounded list.
TEST_F(GuardsTest, SummarySaysTheMissingSoundAndBoundsItsLists) {
    startLongSession();
    for (int i = 0; i < 60; ++i)
        model().audioRouteChanged(i % 2 ? "Microphone 'Room' is back" : "Microphone 'Room' is gone");
    const std::string began =
        frame::Common::getDateString(platform::Date::now().addingTimeInterval(-10.0), "HH:mm:ss");
    model().audioSoundMissing(10.0, platform::audio::LostSoundCause::Suspended);
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(0);
    const std::string summary = model().monitoringSessionStatusSummary();
    EXPECT_NE(summary.find("\u2026 and 55 more. Sound missing: 10.0 s (10.0 s at " + began +
                           ", the microphone was suspended)"), std::string::npos)
        << summary;
    EXPECT_LT(summary.size(), 400u) << summary;

    startLongSession();
    model().finaliseMonitoringSession(std::nullopt);
    completeFinalisation(1);
    EXPECT_EQ(model().monitoringSessionStatusSummary(), " Barks: 0");
}

// The screens put the summary after their own words: one space between, however the summary
// begins, its counts set apart, and nothing trailing when there is no summary.
TEST(SessionStatusSummary, FollowsTheHeadAfterOneSpace) {
    struct Case {
        const char* summary;
        const char* shown;
    } cases[] = {
        {" Barks: 0 Reprimands: 1 Praise: 0", "Monitoring finalised. Barks: 0, Reprimands: 1, Praise: 0"},
        {"Reprimands: 1 Praise: 0", "Monitoring finalised. Reprimands: 1, Praise: 0"},
        {" Reprimands: 2 Praise: 1 Emails Sent: 3 Emails Failed: 1 Feed: 12 pictures sent, 1 missed",
         "Monitoring finalised. Reprimands: 2, Praise: 1, Emails Sent: 3, Emails Failed: 1, Feed: 12 pictures sent, 1 missed"},
        // The parts after the counts are set apart already; a number inside them is left alone.
        {" Barks: 4. Route changes: 05:34:14 'Mic 2' to 'Mic 1'",
         "Monitoring finalised. Barks: 4. Route changes: 05:34:14 'Mic 2' to 'Mic 1'"},
        {" Barks: 4. Sound missing: 10.1 s (10.1 s at 05:34:14)",
         "Monitoring finalised. Barks: 4. Sound missing: 10.1 s (10.1 s at 05:34:14)"},
        {"", "Monitoring finalised."},
        {"  ", "Monitoring finalised."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::model_text::withStatusSummary("Monitoring finalised.", c.summary), c.shown)
            << '"' << c.summary << '"';
}
