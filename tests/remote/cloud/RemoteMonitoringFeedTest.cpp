/*
 * Drives the remote monitoring feed through whole sessions against a real container folder, with
 * doubles for the screen, the alerts and the network state. FeedSetup stores the settings, builds
 * the feed and puts the clock on manual, so hours of timers pass in a few steps. A snapshot is
 * first posted to the screen double and its picture is written about half a second later, which is
 * why the tests step the clock again before they look for files. File work may still finish on its
 * own time, so results are awaited in the run loop. The tests then compare picture names,
 * key-value entries, counters and messages.
 */
#include "CloudTestSupport.h"

#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/DefaultRemoteMonitoringEnvironment.h"
#include "support/DueWork.h"

#include <set>

using namespace cloudtest;
using platform::Array;
using platform::Clock;
using platform::Date;
using platform::Value;

namespace {

// Settings keys are string views; this makes the owning string that the defaults calls are given.
std::string key(std::string_view k) {
    return std::string(k);
}

// A started cloud, the feed settings, and a feed with a screen double, on the manual clock.
struct FeedSetup {
    // The one flag goes to both arguments of the cloud setup. The settings are stored before the
    // feed is built, and the last session number is 6, so the first session started here is number
    // 7. The clock turns manual last, after the cloud has been set up.
    explicit FeedSetup(bool withFolder = true) : cloud(withFolder, withFolder) {
        auto& s = platform::UserDefaults::standard();
        s.setBool(key(settings_keys::kSetting_iCloudRemoteMonitoring), true);
        s.setBool(key(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData), false);
        s.setInteger(key(settings_keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval), 30);
        s.setInteger(key(settings_keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval), 10);
        s.setInteger(key(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringSessionNumber), 6);
        env->manager = cloud.manager.get();
        feed = std::make_unique<AdxRemoteMonitoringManager>(env);
        feed->setDelegate(screen);
        frame::AlertService::install(alerts);
        Clock::setManual(true);
    }
    // The feed goes first, while the manager its environment points to is still there and the
    // clock is still manual. The clock and the alert service are shared by the process, so they
    // are put back for the next test.
    ~FeedSetup() {
        feed.reset();
        Clock::reset();
        frame::AlertService::install(nullptr);
    }
    // Moves the clock on and lets the main queue run what came due.
    void step(double seconds) {
        // Work that a step sets off may schedule more work, and that needs a step of its own. A
        // snapshot that comes due in one step, for example, has its save done by a following step
        // of 0.5 s.
        Clock::advance(seconds);
        testsupport::runDue();
    }
    // The feed pictures in the container, by name.
    std::set<std::string> pictures() const {
        // A missing or unreadable folder gives an empty set, because the error code stops the loop
        // instead of an exception. Names that begin with a dot are not feed pictures and are left
        // out.
        std::set<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(cloud.monitorTrace(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string()[0] != '.')
                out.insert(it->path().filename().string());
        return out;
    }
    // Waits for exactly n pictures; one too many fails it just as one too few does.
    bool waitForPictures(size_t n) {
        return RunLoop::runUntil([&] { return pictures().size() == n; }, 30.0);
    }

    // Declared first and so destroyed last: the environment holds a plain pointer to this cloud's
    // manager.
    CloudSetup cloud;
    std::shared_ptr<FeedEnvironment> env = std::make_shared<FeedEnvironment>();
    std::shared_ptr<ScreenDouble> screen = std::make_shared<ScreenDouble>();
    std::shared_ptr<CapturedAlerts> alerts = std::make_shared<CapturedAlerts>();
    std::unique_ptr<AdxRemoteMonitoringManager> feed;
};

} // namespace

TEST(RemoteMonitoringFeed, RegistersASessionAndFeedsInitialPeriodicAndFinalSnapshots) {
    FeedSetup f;
    auto& store = f.cloud.manager->keyValueStore();
    f.feed->initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(f.feed->isiCloudRemoteMonitoringOn());
    EXPECT_EQ(f.feed->iCloudDeviceSessionId(), "kitchen-4f2a1c[7]");
    // The new number is stored at the start, so a later session counts on from 7 and does not
    // reuse this session's id.
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(
                  key(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringSessionNumber)),
              7);
    Array devices = store.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back(), Value("kitchen-4f2a1c[7]"));
    ASSERT_TRUE(store.dateForKey("kitchen-4f2a1c[7]_START"));
    EXPECT_EQ(f.screen->infos,
              std::vector<std::string>{platform::localizedString("REMOTE_MONITORING_OVER_ICLOUD_IS_ENABLED")});
    // Written to the shared file at once: another process reads the registration.
    platform::cloud::KeyValueStore reader(f.cloud.root + "/" + platform::cloud::Container::kKeyValueStoreFileName);
    EXPECT_EQ(reader.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey).back(),
              Value("kitchen-4f2a1c[7]"));

    // A 30-minute interval: the initial snapshot after 600 s, then one every 1,800 s.
    f.step(599);
    // At 599 s the initial snapshot is one second short of due; the next step brings the clock to
    // 600.5 s.
    EXPECT_TRUE(f.screen->posted.empty());
    f.step(1.5);
    ASSERT_TRUE(RunLoop::runUntil([&] { return f.screen->posted.size() == 1; }, 30.0));
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(1));
    // From 601 s to 2,301 s, still short of the periodic snapshot due about 1,800 s after the
    // initial one. The 100 s that follow bring the clock to 2,401 s and past it.
    f.step(1700);
    EXPECT_EQ(f.screen->posted.size(), 1u);
    f.step(100);
    ASSERT_TRUE(RunLoop::runUntil([&] { return f.screen->posted.size() == 2; }, 30.0));
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(2));

    // The feed is off as soon as this returns, and the end key is set, but the final picture is
    // still to be saved and needs the next half second.
    f.feed->finaliseiCloudRemoteMonitoring();
    EXPECT_FALSE(f.feed->isiCloudRemoteMonitoringOn());
    EXPECT_TRUE(f.feed->wasiCloudRemoteMonitoringOn());
    EXPECT_TRUE(store.dateForKey("kitchen-4f2a1c[7]_END"));
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(3));
    // One sequence runs through all kinds of snapshot; the letter after it tells initial, periodic
    // and final apart.
    EXPECT_EQ(f.pictures(), (std::set<std::string>{"kitchen-4f2a1c[7](0001)I.jpg", "kitchen-4f2a1c[7](0002)P.jpg",
                                                   "kitchen-4f2a1c[7](0003)F.jpg"}));
    const Data picture = jpegBytes(0x42);
    EXPECT_EQ(readFile(f.cloud.monitorTrace("kitchen-4f2a1c[7](0003)F.jpg")),
              std::string(picture.begin(), picture.end()));
    EXPECT_EQ(f.screen->posted, (std::vector<std::string>{"I", "P", "F"}));
    // Pictures of the owner's screen and the feed's registrations: the owner's alone.
    for (const std::string& path : {f.cloud.monitorTrace("kitchen-4f2a1c[7](0001)I.jpg"),
                                    f.cloud.root + "/" + platform::cloud::Container::kKeyValueStoreFileName})
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << path;
    // The count is awaited apart from the files, as it need not have changed at the moment a
    // picture appears in the folder.
    RunLoop::runUntil([&] { return f.feed->numberOfRemoteMonitoringUpdates() == 3; }, 30.0);
    EXPECT_EQ(f.feed->numberOfRemoteMonitoringUpdates(), 3);
    // No timer survives the end.
    f.step(4000);
    // The 4,000 s would hold two more periodic snapshots of 1,800 s each if the timer were still
    // running.
    EXPECT_EQ(f.screen->posted.size(), 3u);
}

TEST(RemoteMonitoringFeed, BarkingAndErrorSnapshotsKeepTheirLimits) {
    FeedSetup f;
    platform::UserDefaults::standard().setInteger(
        key(settings_keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval), 5);
    // The 5-minute interval was stored after the feed had been built, so the feed is reset before
    // it starts; the 300 s timing below shows that the new value is in force.
    f.feed->reset();
    f.feed->initiateiCloudRemoteMonitoring();
    // A barking snapshot before the first timer firing takes the place of the initial one.
    f.step(100);
    // Posted within the call itself: the check below finds the "T" without another step of the
    // clock.
    f.feed->saveSnapshotNow();
    f.feed->saveSnapshotNow(); // within the barking interval: no second one
    EXPECT_EQ(f.screen->posted, std::vector<std::string>{"T"});
    EXPECT_EQ(f.feed->nextSnapShotCode(), "P");
    // The barking snapshot at 100 s restarted the timer, so the periodic one is due at 400 s. This
    // step stops at 399 s and the next reaches 401 s.
    f.step(299);
    EXPECT_EQ(f.screen->posted.size(), 1u); // the timer restarted at the full 300 s
    f.step(2);
    ASSERT_TRUE(RunLoop::runUntil([&] { return f.screen->posted.size() == 2; }, 30.0));
    // An error snapshot has no limit, and holds back the next barking snapshot.
    f.step(400); // past the barking interval
    f.feed->saveErrorSnapshotNow();
    // Posts nothing, although the last barking snapshot is long enough ago: the error snapshot
    // just taken counts against the barking interval too.
    f.feed->saveSnapshotNow();
    f.feed->finaliseiCloudRemoteMonitoring(); // the fatal path: "E" and "F" both
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(5));
    // Five pictures for six requests and firings since the first: the refused barking snapshots
    // used up no number, so the sequence has no gap.
    EXPECT_EQ(f.pictures(), (std::set<std::string>{"kitchen-4f2a1c[7](0001)T.jpg", "kitchen-4f2a1c[7](0002)P.jpg",
                                                   "kitchen-4f2a1c[7](0003)P.jpg", "kitchen-4f2a1c[7](0004)E.jpg",
                                                   "kitchen-4f2a1c[7](0005)F.jpg"}));
    f.feed->saveSnapshotNow(); // the feed is off
    EXPECT_EQ(f.screen->posted, (std::vector<std::string>{"T", "P", "P", "E", "F"}));
}

TEST(RemoteMonitoringFeed, MissingCapturesAndFailedSavesAreCountedOut) {
    FeedSetup f;
    f.feed->initiateiCloudRemoteMonitoring();
    f.screen->snapshot = nullptr; // no capture: the name is used up and the update counted
    f.feed->saveErrorSnapshotNow();
    f.step(0.5);
    // The count goes up although no picture was written, so it does not tell how many files are in
    // the folder.
    EXPECT_EQ(f.feed->numberOfRemoteMonitoringUpdates(), 1);
    EXPECT_TRUE(f.pictures().empty());

    f.screen->snapshot = std::make_shared<JpegSnapshot>(jpegBytes(1));
    fs::remove_all(f.cloud.monitorTrace());
    // With a plain file in the place of the folder no picture can be created under that path, so
    // the save of the final snapshot fails.
    writeFile(f.cloud.monitorTrace(), "a file where the folder was");
    f.feed->finaliseiCloudRemoteMonitoring();
    f.step(0.5);
    EXPECT_TRUE(RunLoop::runUntil([&] { return f.feed->numberOfRemoteMonitoringUpdates() == 1; }, 30.0));
    // The final snapshot took number 2 although its save failed, while the update count stays at
    // 1. A number once given out is not handed back.
    EXPECT_EQ(f.feed->iCloudSnapshotSequence(), 2);
}

// A refused start shows one alert and puts an error text on the screen, which is taken off again
// after two minutes. A start over mobile data is allowed only with its setting on, and then has
// its own message.
TEST(RemoteMonitoringFeed, RefusesToStartWithoutCloudNetworkOrAllowedNetwork) {
    struct Case {
        const char* what;
        bool folder, reachable, wifi, cellular;
        const char* messageKey; // nullptr: the feed starts
    };
    const Case cases[] = {
        {"no cloud folder", false, true, true, false, "ICLOUD_IS_NOT_AVAILABLE_TO_THE_APP"},
        {"no network", true, false, false, false, "REMOTE_MONITORING_OVER_ICLOUD_IS_ON_BUT_NO_NETWORK_IS_AVAILABLE"},
        {"mobile data only, not allowed", true, true, false, false,
         "THERE_IS_NO_WIFI_NETWORK_AND_THE_OPTION_TO_USE_CELLULAR_DATA_FOR_REMOTE_MONITORING_IS_OFF"},
        {"mobile data allowed", true, true, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new setup for each case, so the alerts, messages and errors are counted from zero. The
        // network state is set before the start, which is when it decides the outcome.
        FeedSetup f(c.folder);
        f.env->reachable = c.reachable;
        f.env->wifi = c.wifi;
        platform::UserDefaults::standard().setBool(
            key(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData), c.cellular);
        f.feed->initiateiCloudRemoteMonitoring();
        EXPECT_EQ(f.feed->isiCloudRemoteMonitoringOn(), c.messageKey == nullptr);
        if (!c.messageKey) {
            // The message names mobile data, unlike the plain "enabled" text of a start over
            // Wi-Fi, so the owner can tell which network the feed is using.
            EXPECT_EQ(f.screen->infos.back(),
                      platform::localizedString("REMOTE_MONITORING_OVER_ICLOUD_IS_ENABLED_USING_CELLULAR_DATA"));
            continue;
        }
        ASSERT_EQ(f.alerts->count(), 1u);
        EXPECT_EQ(f.alerts->shown[0].title,
                  platform::localizedString("REMOTE_MONITORING_OVER_ICLOUD_IS_UNAVAILABLE_ALERT_TITLE"));
        EXPECT_FALSE(f.alerts->shown[0].cancelButtonTitle.empty());
        // A "%@" left in the text would mean that a localized format was shown without its
        // argument filled in.
        EXPECT_EQ(f.alerts->shown[0].message.find("%@"), std::string::npos);
        ASSERT_EQ(f.screen->errors.size(), 1u);
        // The screen is given an optional text: one with a value shows the error, and the empty
        // one checked below takes it away.
        ASSERT_TRUE(f.screen->errors[0]);
        // 119 s is just short of the 120 s limit, and the 2 s that follow cross it.
        f.step(119);
        EXPECT_EQ(f.screen->errors.size(), 1u);
        f.step(2);
        ASSERT_TRUE(RunLoop::runUntil([&] { return f.screen->errors.size() == 2; }, 30.0));
        EXPECT_FALSE(f.screen->errors[1]); // the error text clears after 120 s
    }
    // With the setting off nothing at all happens.
    FeedSetup off;
    // The setup's constructor switches the setting on, so it has to be switched off after that and
    // before the start.
    platform::UserDefaults::standard().setBool(key(settings_keys::kSetting_iCloudRemoteMonitoring), false);
    off.feed->initiateiCloudRemoteMonitoring();
    EXPECT_FALSE(off.feed->isiCloudRemoteMonitoringOn());
    EXPECT_EQ(off.alerts->count(), 0u);
    EXPECT_TRUE(off.screen->infos.empty());
}

// The clean-up at the start works on three things: the list of sessions, their date keys and the
// pictures. Each has its own rule, so a session can lose its start key or its place in the list
// and still keep a picture.
TEST(RemoteMonitoringFeed, StartCleansUpOldSessionsPicturesAndKeys) {
    FeedSetup f;
    auto& store = f.cloud.manager->keyValueStore();
    const double now = Date::now().timeIntervalSince1970();
    const double day = 86400;
    // Turns an age in seconds into a stored date. All ages count back from the one "now" above, so
    // the entries keep their distances from each other.
    auto at = [&](double agoSeconds) { return Value(Date::fromSecondsSince1970(now - agoSeconds)); };
    // Ages in seconds before now. An empty one means that no such key is written at all, which is
    // how a session without an end is made.
    struct Session {
        std::string id;
        std::optional<double> startAgo, endAgo;
    };
    // The entries lie on either side of the limits: an ended session goes after 2 days, as the one
    // at 2 days and a second shows, and one without an end goes after 4 days, as the one at 4 days
    // and a minute shows.
    const Session sessions[] = {
        {"kitchen-4f2a1c[5]", 3 * day, 3 * day - 100},   // this device's earlier session: always cleared
        {"den-77aa01[3]", 3 * day, 2 * day + 1},         // ended 2 days and a second ago
        {"den-77aa01[4]", 7 * day, 1 * day},             // ended a day ago: stays (its start key goes)
        {"hall-12ab34[2]", 4 * day + 60, std::nullopt},  // never ended, started over 4 days ago
        {"hall-12ab34[3]", 1 * day, std::nullopt},       // running: stays
        {"nobracket", std::nullopt, std::nullopt},       // not a session id
        {"ghost-000000[1]", std::nullopt, std::nullopt}, // no dates: dropped from the list only
    };
    Array devices;
    // Each of the seven gets a place in the list, the dates it has and one picture, so that the
    // list, the keys and the files can be checked separately.
    for (const auto& s : sessions) {
        devices.push_back(Value(s.id));
        if (s.startAgo)
            store.setObject(s.id + "_START", at(*s.startAgo));
        if (s.endAgo)
            store.setObject(s.id + "_END", at(*s.endAgo));
        writeFile(f.cloud.monitorTrace(s.id + "(0001)P.jpg"), "p");
    }
    // The key is written out instead of taken from the constant, so the test also holds the stored
    // name fixed.
    store.setObject("CURRENT_MONITORING_DEVICES", Value(devices));
    // Three loose keys: this one is only 10 s old but goes, as no listed session owns it;
    // "unrelated" goes because its date is 6 days old; "recent" stays.
    store.setObject("stray_START", at(10));
    store.setObject("unrelated", at(6 * day));
    store.setObject("recent", at(10));
    // Belongs to no session, so it goes.
    writeFile(f.cloud.monitorTrace("loose.jpg"), "x");
    writeFile(f.cloud.monitorTrace("hall-12ab34[3](0002)P.jpg"), "old picture of a running session");
    // The time is set after the file is written, since writing would renew it. At 6 days the
    // picture is removed although its session is running and the session's newer picture stays.
    fs::last_write_time(f.cloud.monitorTrace("hall-12ab34[3](0002)P.jpg"),
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    ASSERT_TRUE(store.synchronize());
    // Seven session pictures, the loose one and the old one make nine. The feed starts only once
    // all of them are listed.
    ASSERT_TRUE(f.cloud.listed(9));

    f.feed->initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
            return f.pictures() == std::set<std::string>{"den-77aa01[4](0001)P.jpg", "ghost-000000[1](0001)P.jpg",
                                                         "hall-12ab34[3](0001)P.jpg"};
        },
        5.0))
        << f.pictures().size();
    // The sessions that stay keep their order and the new one is added at the end, where the other
    // tests look for it.
    Array expected{Value("den-77aa01[4]"), Value("hall-12ab34[3]"), Value("kitchen-4f2a1c[7]")};
    EXPECT_EQ(store.arrayForKey("CURRENT_MONITORING_DEVICES"), expected);
    auto keys = store.dictionaryRepresentation();
    std::set<std::string> names;
    for (const auto& [k, v] : keys)
        names.insert(k);
    // "den-77aa01[4]" shows that date keys are judged one by one: its 7-day-old start key is gone,
    // while its end key of a day ago remains.
    EXPECT_EQ(names, (std::set<std::string>{"CURRENT_MONITORING_DEVICES", "den-77aa01[4]_END", "hall-12ab34[3]_START",
                                            "kitchen-4f2a1c[7]_START", "recent"}));
}

TEST(RemoteMonitoringFeed, FeedNamesAreUniquePerInstallationAndSafeForTheFormat) {
    struct Case {
        const char* host;
        const char* id;
        const char* name;
    };
    // The name is the host, a hyphen and the first six digits of the id in lower case with its
    // hyphens dropped: "ab-cd-ef-01" gives "abcdef". Brackets, parentheses and slashes in the host
    // become hyphens, because they have a meaning in session ids, file names or paths. An empty
    // host gets a stand-by name, and an empty id adds no suffix.
    const Case cases[] = {
        {"kitchen-pc", "3F2A1C9B-0000-4000-8000-000000000000", "kitchen-pc-3f2a1c"},
        {"kitchen-pc", "77AA01DD-0000-4000-8000-000000000000", "kitchen-pc-77aa01"},
        {"odd[name](x)/y", "ab-cd-ef-01", "odd-name--x--y-abcdef"},
        {"", "0123456789", "Unidentified Device-012345"},
        {"host", "", "host"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdxRemoteMonitoringManager::feedDeviceName(c.host, c.id), c.name) << c.host;
    // Four digits are the least width, not a limit: 1 is padded to 0001, while 12345 is written in
    // full.
    EXPECT_EQ(AdxRemoteMonitoringManager::snapshotFileName("Den[7]", 1, "I"), "Den[7](0001)I.jpg");
    EXPECT_EQ(AdxRemoteMonitoringManager::snapshotFileName("Den[7]", 12345, "P"), "Den[7](12345)P.jpg");

    // The default environment's name is stable for one data folder and differs for another.
    auto a = testsupport::makeTempDir("install-a"), b = testsupport::makeTempDir("install-b");
    // Each call builds a new environment, so a name that stays the same must come from the data
    // folder and not from the object's memory.
    std::string first = DefaultRemoteMonitoringEnvironment(a).iCloudDeviceName();
    EXPECT_EQ(DefaultRemoteMonitoringEnvironment(a).iCloudDeviceName(), first);
    EXPECT_NE(DefaultRemoteMonitoringEnvironment(b).iCloudDeviceName(), first);
    // A "[" starts the session number in an id, so the device name must not contain one.
    EXPECT_EQ(first.find('['), std::string::npos);
    EXPECT_TRUE(DefaultRemoteMonitoringEnvironment::isMobileInterface("wwan0"));
    EXPECT_FALSE(DefaultRemoteMonitoringEnvironment::isMobileInterface("eth0"));
}

// The cloud folder goes away mid-session (a share unmounted, a folder moved): it is not made
// again and nothing is written where it was (no picture, no key-value store or its lock, no
// identity), the snapshots due meanwhile are missed and said; once the folder is back the feed
// goes on by itself.
TEST(RemoteMonitoringFeed, CloudFolderGoneIsNotMadeAgainAndTheFeedResumes) {
    FeedSetup f;
    f.feed->initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(f.feed->isiCloudRemoteMonitoringOn());
    f.step(600.5); // the initial snapshot, and its save half a second later
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(1));
    EXPECT_TRUE(f.feed->whyReportsMissedDuringSession().empty());

    const std::string away = f.cloud.base + "/away";
    // The folder is moved aside whole, so its pictures and its key-value store can come back just
    // as they were.
    fs::rename(f.cloud.root, away);
    // The link itself is looked at and not its target, so even a dangling link at the old path
    // would count as made again.
    const auto gone = [&](const char* when) {
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.cloud.root, ec))) << "made again " << when;
    };
    f.feed->saveSnapshotNow(); // a barking snapshot, due while the folder is gone
    f.step(0.5);
    gone("by a barking snapshot");
    f.step(1800); // a periodic one
    f.step(0.5);
    f.step(5); // the key-value store's and the identity's own work
    gone("by a periodic snapshot");
    // The screen was not even asked: the feed finds the folder missing before it takes a snapshot.
    EXPECT_EQ(f.screen->posted, std::vector<std::string>{"I"}) << "a snapshot was taken for a folder that is gone";
    // One for the barking snapshot and one for the periodic one.
    EXPECT_EQ(f.feed->numberOfFailedReportsDuringSession(), 2);
    const std::string stillGone = f.feed->whyReportsMissedDuringSession();
    EXPECT_NE(stillGone.find("the cloud folder " + f.cloud.root + " was gone"), std::string::npos) << stillGone;
    EXPECT_NE(stillGone.find("2 snapshots were not written"), std::string::npos) << stillGone;
    EXPECT_NE(stillGone.find("still gone"), std::string::npos) << stillGone;

    // Back: the next periodic snapshot reaches it, and so does the end.
    fs::rename(away, f.cloud.root);
    // The clock goes from 2,407 s to 4,207 s, past the periodic snapshot due near 4,200 s. The
    // timer kept its rhythm while the folder was gone, so nothing has to restart the feed.
    f.step(1800);
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(2));
    f.feed->finaliseiCloudRemoteMonitoring();
    f.step(0.5);
    ASSERT_TRUE(f.waitForPictures(3));
    // The two missed snapshots used up no numbers, so the periodic one is 0002. This differs from
    // a missing capture or a failed save, where the number is spent.
    EXPECT_EQ(f.pictures(), (std::set<std::string>{"kitchen-4f2a1c[7](0001)I.jpg", "kitchen-4f2a1c[7](0002)P.jpg",
                                                   "kitchen-4f2a1c[7](0003)F.jpg"}));
    EXPECT_TRUE(f.cloud.manager->keyValueStore().dateForKey("kitchen-4f2a1c[7]_END"));
    // A second store opened on the same file shows what is on the disk, not just what the manager
    // holds in memory.
    platform::cloud::KeyValueStore reader(f.cloud.root + "/" + platform::cloud::Container::kKeyValueStoreFileName);
    EXPECT_TRUE(reader.dateForKey("kitchen-4f2a1c[7]_END")) << "the end reached the folder once it was back";
    // The reason outlives the session: it can still be read after the end, now worded as a gap
    // that is over.
    const std::string back = f.feed->whyReportsMissedDuringSession();
    EXPECT_NE(back.find("2 snapshots were not written; the feed went on when the folder was back"), std::string::npos)
        << back;
}
