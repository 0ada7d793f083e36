// The application delegate's launch, its storage-analysis rendezvous with the cloud, the
// restart alert of the first fatal interruption, memory warnings and the lifecycle records.

#include "AppDelegateTestSupport.h"

#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace fs = std::filesystem;
using namespace frame_test;

namespace {

std::string key(std::string_view k) {
    return std::string(k);
}

class AppDelegateLaunch : public DataRootTest {};

} // namespace

// Each fake writes its step into the shared log, and the test compares positions in that log. The
// environment logs a different text when the default settings are asked for before the hub and the
// folders are ready, so that mistake shows up here as a step that never happened.
TEST_F(AppDelegateLaunch, RunsItsStepsInTheDesignedOrder) {
    auto environment = std::make_shared<RecordingEnvironment>(log);
    auto cloud = std::make_shared<FakeCloud>(log, FakeCloud::Access::CompletesAtOnce);
    frame::AppDelegate delegate(environment, cloud);
    // A URL to open does not stop the launch.
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions({std::string("tessivon://open")}));
    // The analysis may be logged after the launch call has returned, so the test waits for it, up
    // to the ten seconds of waitFor.
    ASSERT_TRUE(log.waitFor("analyzeStorageForRecordings"));

    // The storage analysis is left out of the list because its place among the later steps is not
    // fixed; only its place after organiseFileSystem is checked, further down.
    const std::vector<std::string> order = {
        "logAudioSessionSetup", "makeInterfaceSingletons", "makeFileSystemModel", "initialiseDefaultSettings",
        "cloud synchronize",    "cloud configure",         "cloud access",        "organiseFileSystem",
        "makeRootScreen",       "initialiseAppirater",
    };
    // Starts at -1 so that a first step at position 0 counts as in order.
    int previous = -1;
    for (const auto& step : order) {
        const int at = log.indexOf(step);
        ASSERT_GE(at, 0) << step << " never happened";
        EXPECT_GT(at, previous) << step << " is out of order";
        previous = at;
    }
    EXPECT_GT(log.indexOf("analyzeStorageForRecordings"), log.indexOf("organiseFileSystem"));
    EXPECT_EQ(frame::AppDelegateHub::shared(), &delegate);
    // The defaults were written into this root's store, and the crash-recovery check ran.
    EXPECT_TRUE(store().hasKey(key(settings_keys::kSetting_ReprimandNumberOfBarks)));
    EXPECT_TRUE(store().hasKey(key(settings_keys::kActivityInProgressBuild)));
    EXPECT_EQ(delegate.iCloudDeviceName(), "test-machine");
    EXPECT_EQ(delegate.settings_PhotoFormat(), "jpg");
    EXPECT_EQ(delegate.settings_PhotoQualityInt(), 60);
    // The array is indexed by UIKit's orientation number, in which 4 is landscape left.
    EXPECT_EQ(delegate.interfaceOrientationTextArray().at(4), "UIInterfaceOrientationLandscapeLeft");
}

// The storage analysis starts exactly once, after both the folders and the cloud are known,
// whichever of the launch and the cloud's access completion comes second, also when access
// fails, and also when the cloud is off (no completion ever comes: the launch starts it).
TEST_F(AppDelegateLaunch, StartsTheStorageAnalysisExactlyOnce) {
    struct Case {
        const char* name;
        FakeCloud::Access access;
        bool succeeds;
    };
    const Case cases[] = {
        {"cloud off", FakeCloud::Access::Disabled, true},
        {"access before the rendezvous", FakeCloud::Access::CompletesAtOnce, true},
        {"access after the rendezvous", FakeCloud::Access::CompletesLater, true},
        {"access fails after the rendezvous", FakeCloud::Access::CompletesLater, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log for each case instead of the fixture's, so the final count of 1 is not mixed with
        // the starts of earlier cases.
        EventLog events;
        auto cloud = std::make_shared<FakeCloud>(events, c.access, c.succeeds);
        int started = 0;
        {
            // The inner scope ends the delegate before the events are counted; its own counter is
            // therefore copied out while it still exists.
            frame::AppDelegate delegate(std::make_shared<RecordingEnvironment>(events), cloud);
            delegate.didFinishLaunchingWithOptions();
            // With CompletesAtOnce the completion runs inside the launch, before the folders are
            // organised, so the launch arrives second. Here the fake holds the completion back, so
            // the launch has done its part and the cloud arrives second when complete() is called.
            if (c.access == FakeCloud::Access::CompletesLater) {
                EXPECT_EQ(delegate.storageAnalysesStarted(), 0) << "started before the cloud was known";
                // The launch's side of the rendezvous is already done at this point; the missing
                // cloud answer is all that holds the analysis back.
                EXPECT_TRUE(delegate.hasRequiredPriorActivityFinishedForFileSystemCheck());
                cloud->complete();
            }
            ASSERT_TRUE(events.waitFor("analyzeStorageForRecordings"));
            started = delegate.storageAnalysesStarted();
            // The cloud counts as on only if it is enabled and access succeeded: off, on, on, off
            // for the four cases. A failed access still lets the analysis start.
            EXPECT_EQ(delegate.iCloudIsOn(), c.access != FakeCloud::Access::Disabled && c.succeeds);
            if (delegate.iCloudIsOn()) {
                EXPECT_EQ(delegate.iCloudDirDocuments(), "/cloud/Documents");
            }
        }
        EXPECT_EQ(started, 1);
        EXPECT_EQ(events.count("analyzeStorageForRecordings"), 1);
    }
    // Only the failed access told the owner.
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts()[0].title, platform::localizedString("ICLOUD_NOT_AVAILABLE_ALERT_TITLE"));
    // A "%1" left in the message would mean that the placeholder of the localized text was not
    // filled in.
    EXPECT_EQ(alerts->alerts()[0].message.find("%1"), std::string::npos);
}

// The detail is what follows the last ":~:", without the leading space: "a:~: b:~: last part"
// gives "(last part)". A failure with a separator also gets the restart sentence. Without one, an
// ordinary failure is shown whole in brackets, and a -50 failure adds nothing to its base text.
TEST(AppDelegateRestartAlert, TextFollowsTheFailure) {
    const std::string message = platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_MESSAGE");
    const std::string message50 = platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50");
    const std::string frames = platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50_FRAMES");
    const std::string restart = "\n\nAfter quitting please restart the app to automatically submit an error report.";
    struct Case {
        std::string failure, key, text;
    };
    const Case cases[] = {
        {"Assert Trap at 'x':~: the detail", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE",
         message + "\n\n(the detail)" + restart},
        {"a:~: b:~: last part", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE", message + "\n\n(last part)" + restart},
        {"Render failed", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE", message + "\n\n(Render failed)"},
        {"Error OSStatus: -50 in render", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50", message50},
        {"OSStatus: -50 Input#Frames: 4096", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50_FRAMES", frames},
        {"OSStatus: -50 Input#Frames: 4096:~: detail", "AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50_FRAMES",
         frames + "\n\n(detail)" + restart},
    };
    for (const auto& c : cases) {
        const auto text = frame::AppDelegate::fatalInteruptionAlertText(c.failure);
        EXPECT_EQ(text.messageKey, c.key) << c.failure;
        EXPECT_EQ(text.message, c.text) << c.failure;
    }
    // The texts are the program's own, not their keys.
    EXPECT_NE(message, "AUDIO_ISSUE_RESTART_ALERT_MESSAGE");
}

// A fatal interruption can be reported many times and from any thread, but the owner should see
// one alert for the run. The test posts three failures, two from other threads and one from the
// main thread, and expects the alert to carry the text of the first.
TEST_F(AppDelegateLaunch, ShowsOneRestartAlertPerRun) {
    frame::AppDelegate delegate(std::make_shared<RecordingEnvironment>(log));
    delegate.didFinishLaunchingWithOptions();
    const std::string name = key(notifications::kAudioNotificationFatalInteruption);
    // From the audio thread.
    std::thread([&] {
        platform::NotificationCenter::defaultCenter().post(name, std::string("Engine stopped:~: input lost"));
    }).join();
    // Runs the main loop while waiting. The result is not looked at, because a timeout shows as an
    // empty list in the size assertion below.
    platform::dispatch::RunLoop::runUntil([&] { return !alerts->alerts().empty(); }, 30.0);
    // Later failures, from any thread, show nothing more.
    std::thread([&] { platform::NotificationCenter::defaultCenter().post(name, std::string("second")); }).join();
    platform::NotificationCenter::defaultCenter().post(name, std::string("third"));
    // Gives a wrongly queued second alert time to appear before the alerts are counted.
    platform::dispatch::RunLoop::runFor(0.05);

    ASSERT_EQ(alerts->alerts().size(), 1u);
    const auto alert = alerts->alerts()[0];
    EXPECT_EQ(alert.tag, 100);
    EXPECT_EQ(alert.title, platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_TITLE"));
    EXPECT_EQ(alert.cancelButtonTitle, platform::localizedString("AUDIO_ISSUE_RESTART_ALERT_BUTTON"));
    EXPECT_TRUE(alert.otherButtonTitles.empty());
    EXPECT_NE(alert.message.find("(input lost)"), std::string::npos) << alert.message;
}

TEST_F(AppDelegateLaunch, MemoryWarningRaisesTheLimitNotificationAboveTheLimitOnly) {
    auto environment = std::make_shared<RecordingEnvironment>(log);
    frame::AppDelegate delegate(environment);
    // Declared before the token, so that the token is destroyed first and the handler's reference
    // to this list stays valid for as long as the token exists.
    std::vector<std::int64_t> posted;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        key(notifications::kDelegateNotificationMaxMemoryExceeded),
        [&](const platform::Notification& n) { posted.push_back(*n.objectAs<std::int64_t>()); }));

    struct Case {
        std::uint64_t resident;
        std::vector<std::int64_t> expected;
    };
    // The limit itself does not raise the notification: 120'000'000 bytes posts nothing, one byte
    // more posts 120. The posted number is in whole units of 1'000'000 bytes, so the odd byte
    // disappears.
    const Case cases[] = {{120'000'000, {}}, {120'000'001, {120}}, {150'000'000, {150}}, {0, {}}};
    for (const auto& c : cases) {
        posted.clear();
        environment->memory = frame::AppLaunchEnvironment::MemoryUsage{c.resident, 900'000'000};
        delegate.applicationDidReceiveMemoryWarning();
        // Compared right after the call without running the main loop, so the notification has to
        // be posted synchronously.
        EXPECT_EQ(posted, c.expected) << c.resident;
    }
    // The record is rewritten by each warning, so it shows the last case: 0 bytes resident and
    // 900'000'000 virtual. rfind with position 0 tests for a prefix; a time that cannot be
    // predicted follows "at ".
    EXPECT_EQ(store()
                  .stringForKey(key(settings_keys::kActivityInProgressMemoryWarning))
                  .rfind("DidReceiveMemoryWarning: Resident = 0.0Mb, Virtual = 900.0Mb at ", 0),
              0u);

    // Unreadable memory: "Unavailable", and nothing posted.
    posted.clear();
    environment->memory.reset();
    delegate.applicationDidReceiveMemoryWarning();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(delegate.get_memory_usage_string(), "Unavailable");
    // Unreadable memory is reported as 0 here, the same number as a true reading of 0, while the
    // text form keeps the two apart.
    EXPECT_EQ(delegate.log_memory_usage(), 0u);
}

TEST_F(AppDelegateLaunch, PeriodicMemoryCheckWarnsOnGrowthPastTheLimitAndWhenTheMachineRunsShort) {
    auto environment = std::make_shared<RecordingEnvironment>(log);
    frame::AppDelegate delegate(environment);
    int warnings = 0;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        key(notifications::kDelegateNotificationMaxMemoryExceeded),
        [&](const platform::Notification&) { ++warnings; }));

    // The first reading is already above the limit, and with nothing before it counts as growth.
    environment->memory = frame::AppLaunchEnvironment::MemoryUsage{130'000'000, 0};
    delegate.checkMemory();
    delegate.checkMemory(); // still above: no second warning for the same growth
    EXPECT_EQ(warnings, 1);
    // Falling below the limit gives no warning, but it makes the later rise to 140'000'000 count
    // as new growth, which brings the total to 2.
    environment->memory = frame::AppLaunchEnvironment::MemoryUsage{100'000'000, 0};
    delegate.checkMemory();
    environment->memory = frame::AppLaunchEnvironment::MemoryUsage{140'000'000, 0};
    delegate.checkMemory();
    EXPECT_EQ(warnings, 2);
    // Shortage on the machine is reported at each check, unlike growth: memory stays at
    // 140'000'000, yet both calls warn, so 2 becomes 4.
    environment->lowOnMemory = true;
    delegate.checkMemory();
    delegate.checkMemory();
    EXPECT_EQ(warnings, 4);
}

// The text record follows each change of state, while the background flag reaches the environment
// only when it changes. Two resignations and one entry into the background therefore log
// "background" once, and the way back logs "foreground" once.
TEST_F(AppDelegateLaunch, LifecycleIsRecordedAndTheBackgroundFlagGoesDownOnce) {
    frame::AppDelegate delegate(std::make_shared<RecordingEnvironment>(log));
    const std::string background = key(settings_keys::kActivityInProgressBackgroundState);

    delegate.applicationWillResignActive();
    // A time follows the prefix, so only the start of the text is compared.
    EXPECT_EQ(store().stringForKey(background).rfind("WillResignActive: ", 0), 0u);
    delegate.applicationWillResignActive();
    delegate.applicationDidEnterBackground();
    EXPECT_EQ(store().stringForKey(background).rfind("DidEnterBackground: ", 0), 0u);
    EXPECT_TRUE(delegate.isBackground());
    delegate.applicationWillEnterForeground();
    delegate.applicationDidBecomeActive();
    delegate.applicationDidBecomeActive();
    EXPECT_EQ(store().stringForKey(background).rfind("DidBecomeActive: ", 0), 0u);
    EXPECT_FALSE(delegate.isBackground());
    EXPECT_EQ(log.count("background"), 1);
    EXPECT_EQ(log.count("foreground"), 1);

    delegate.applicationWillTerminate();
    const std::string text = store().stringForKey(key(settings_keys::kActivityInProgressAppWillTerminate));
    EXPECT_EQ(text.rfind("ApplicationWillTerminate: ", 0), 0u);
    // The values come from the recording environment: 50'000'000 resident bytes by default and
    // engine states 2 and 5.
    EXPECT_NE(text.find(" Mem: 50.0Mb PrimaryState: 2 SecondaryState: 5"), std::string::npos) << text;
    EXPECT_FALSE(store().stringForKey(key(settings_keys::kActivityInProgressLastTimestamp)).empty());
}

// The start lists the store in the log; one swollen with rows nobody reads is summed up in a
// line, not written out row by row.
TEST_F(AppDelegateLaunch, AStoreOfVeryManyUnknownRowsIsNotLoggedRowByRow) {
    const std::string path = testsupport::makeTempDir("swollen") + "/settings.sqlite";
    {
        // Opening the store creates the settings table. The inner scope closes it again before the
        // file is filled directly through SQLite.
        platform::UserDefaults d(path);
        d.setInteger("WhistleFrequency", 2500);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // One transaction around all the inserts; without it SQLite would commit each of the 200000
    // rows separately, which is far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO settings (key, type, value) VALUES (?1, 2, ?2)", -1, &st, nullptr);
    for (int i = 0; i < 200000; ++i) {
        const std::string k = "unknown." + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the key, since the string ends with
        // this pass of the loop.
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i);
        sqlite3_step(st);
        // A prepared statement has to be reset before it can be bound and stepped again.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // The store as the start lists it in the log.
    const auto listing = [](platform::UserDefaults& listed) {
        // The sink shares ownership of the text and the mutex, so both stay alive for as long as
        // the logger holds the sink. The mutex is there because log lines can come from other
        // threads.
        auto dump = std::make_shared<std::string>();
        auto m = std::make_shared<std::mutex>();
        platform::Log::setSink([dump, m](const std::string& line) {
            std::lock_guard lock(*m);
            if (line.find("Defaults Dictionary") != std::string::npos)
                *dump = line;
        });
        platform::Log::setQuiet(true);
        // Called for the listing it writes to the log. The languages contain no "en-CA", so no
        // replacement list is stored.
        frame::AppDelegate::adjustPreferredLanguages(listed, {"fr", "en"});
        platform::Log::setQuiet(false);
        // The sink is taken out before the captured text is read and returned.
        platform::Log::setSink(nullptr);
        std::lock_guard lock(*m);
        return *dump;
    };
    platform::UserDefaults swollen(path);
    const std::string dump = listing(swollen);
    EXPECT_EQ(dump.find("unknown."), std::string::npos) << "listed row by row";
    // 200001 is the 200000 inserted rows plus the one setting written through the store.
    EXPECT_NE(dump.find("(200001 keys in the store, far more than the settings: not listed)"), std::string::npos);

    // A store of ordinary size is listed whole, as before.
    store().setInteger("WhistleFrequency", 2500);
    EXPECT_NE(listing(store()).find("WhistleFrequency = 2500;"), std::string::npos);
}

// Only the "en-CA" entry is replaced; the list keeps its length and order, so the new entry is
// again at index 1. Both language keys get the changed list.
TEST_F(AppDelegateLaunch, CanadianEnglishReadsTheUsTexts) {
    frame::AppDelegate::adjustPreferredLanguages(store(), {"fr", "en-CA", "en"});
    const auto apple = store().arrayForKey("AppleLanguages");
    ASSERT_EQ(apple.size(), 3u);
    EXPECT_EQ(apple[1].toString(), "en-US");
    EXPECT_EQ(store().arrayForKey("NSLanguages").at(1).toString(), "en-US");

    // Without "en-CA" the program's own list goes and nothing is written back.
    frame::AppDelegate::adjustPreferredLanguages(store(), {"fr", "en"});
    EXPECT_FALSE(store().hasKey("AppleLanguages"));
}
