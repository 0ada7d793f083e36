// A cloud folder that does not hold the identity this data folder last used there, at a start
// (a share whose mount point is still empty): nothing is claimed or written in it, the owner is
// told, and the feed waits for it as it does when the folder goes mid-session.

#include "CloudTestSupport.h"

#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/Container.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "session/AudioModel_text.h"
#include "support/DueWork.h"

#include <cerrno>
#include <functional>
#include <chrono>
#include <thread>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace cloudtest;
using platform::Clock;
using platform::cloud::Container;

namespace {

// Everything under `folder` (hidden files included), relative to it.
std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The alert shown about `folder`, if any.
std::optional<frame::AlertRequest> alertAbout(CapturedAlerts& alerts, const std::string& folder) {
    std::lock_guard lock(alerts.m);
    for (const auto& a : alerts.shown)
        if (a.message.find(folder + " ") != std::string::npos)
            return a;
    return std::nullopt;
}

// A manager on `folder`, configured and started as at launch; `started` tells the start's
// outcome (nullopt: no answer within the bound).
struct Start {
    std::unique_ptr<AIXiCloudManager> manager;
    std::optional<bool> started;
    Start(const std::string& folder, const std::string& local) {
        manager = std::make_unique<AIXiCloudManager>(std::make_shared<Container>(folder));
        manager->setLocalRoot(local);
        manager->setQueryPollInterval(0);
        manager->applyStandardConfiguration();
        started = startAccess(*manager, 30.0);
    }
};

// Mounts made by a test, undone however it ends (the last first).
struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
};

} // namespace

// The whole road: a first start on the mounted share claims and remembers its identity; the
// next start finds the mount point empty (the share not mounted yet): nothing is claimed or
// written there, the owner is told, the feed waits and misses its snapshots; once the share is
// mounted over it, the start's layout is made there, the session is entered and the pictures go.
TEST(CloudShareNotMounted, AtAStartNothingIsClaimedOrWrittenAndTheFeedResumesOnceMounted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system over the cloud folder needs root";
    const std::string base = testsupport::makeTempDir("share");
    const std::string disk = base + "/disk", share = base + "/share", local = base + "/local/Documents";
    fs::create_directories(disk);
    fs::create_directories(share);
    fs::create_directories(local);
    testsupport::SharedDataFolder dataFolder(base + "/local");
    Mounts mounts;
    if (::mount("tessivon-test", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    mounts.points.push_back(disk);
    // The share's contents live on the tmpfs; mounting it at `share` is the share coming.
    const auto mountShare = [&] {
        if (::mount(disk.c_str(), share.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounts.points.push_back(share);
        return true;
    };
    ASSERT_TRUE(mountShare()) << std::strerror(errno);
    forgetIdentity();
    feedSettings();

    // The first start: the share's identity is claimed and remembered for this folder.
    std::string identity;
    {
        Start first(share, local);
        ASSERT_EQ(first.started, true);
        ASSERT_TRUE(fs::exists(disk + "/" + Container::kIdentityFileName));
        identity = readFile(disk + "/" + Container::kIdentityFileName);
        EXPECT_EQ(platform::UserDefaults::standard().optionalStringForKey(AIXiCloudManager::kUbiquityIdentityFolderKey),
                  share);
    }
    ASSERT_EQ(::umount2(share.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    mounts.points.pop_back();
    ASSERT_TRUE(filesUnder(share).empty());

    // The next start, the share not mounted yet.
    auto alerts = std::make_shared<CapturedAlerts>();
    frame::AlertService::install(alerts);
    Start next(share, local);
    ASSERT_EQ(next.started, true) << "the start goes on, as when the folder goes mid-session";
    EXPECT_TRUE(next.manager->isCloudFolderAwaited());
    // (Another test's cloud may say things of its own meanwhile: the one about this folder counts.)
    const auto told = alertAbout(*alerts, share);
    ASSERT_TRUE(told) << "the owner was not told";
    EXPECT_EQ(told->title, AIXiCloudManager::kFolderAwaitedAlertTitle);
    // The terminal's line before the session.
    AIXiCloudManager::setContainerFolder(share);
    const auto said = AIXiCloudManager::sharedCloudFolderAwaited();
    AIXiCloudManager::setContainerFolder(std::nullopt);
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("the cloud folder " + share + " does not hold"), std::string::npos) << *said;

    auto env = std::make_shared<FeedEnvironment>();
    env->manager = next.manager.get();
    auto screen = std::make_shared<ScreenDouble>();
    auto feed = std::make_unique<AdxRemoteMonitoringManager>(env);
    feed->setDelegate(screen);
    Clock::setManual(true);
    struct Restore {
        ~Restore() {
            Clock::reset();
            frame::AlertService::install(nullptr);
            forgetIdentity();
        }
    } restore;
    feed->initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(feed->isiCloudRemoteMonitoringOn()) << "the feed waits for the folder, as mid-session";
    EXPECT_EQ(screen->infos, std::vector<std::string>{AdxRemoteMonitoringManager::kFolderAwaitedStatus});
    const auto step = [&](double seconds) {
        Clock::advance(seconds);
        testsupport::runDue();
    };
    step(600.5); // the initial snapshot is due
    step(0.5);
    step(5); // the key-value store's and the identity's own work
    EXPECT_TRUE(screen->posted.empty()) << "a snapshot was taken for a folder that is not there";
    EXPECT_EQ(feed->numberOfFailedReportsDuringSession(), 1);
    EXPECT_EQ(filesUnder(share), std::vector<std::string>{})
        << "written into the mount point: " << joined(filesUnder(share));
    const std::string waiting = feed->whyReportsMissedDuringSession();
    EXPECT_NE(waiting.find("still gone"), std::string::npos) << waiting;

    // The share is mounted: the start finishes there and the feed goes on by itself.
    ASSERT_TRUE(mountShare()) << std::strerror(errno);
    // The identity is looked for on the clock; what its coming starts runs on other threads.
    const auto resumed = [&] {
        return !next.manager->isCloudFolderAwaited() && fs::is_directory(disk + "/AppPrivate/MonitorTrace") &&
               next.manager->iCloudURLsReady();
    };
    // Waits, on the machine's time, for `done` while the clock moves on a second at a time.
    const auto whileStepping = [&](const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !done() && std::chrono::steady_clock::now() < until;) {
            step(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    ASSERT_TRUE(whileStepping(resumed)) << "the start was not finished once the share was mounted";
    step(1800);
    step(0.5);
    const std::string pictures = disk + "/AppPrivate/MonitorTrace";
    // The picture is written beside its name first: the wait is for the picture in place.
    const std::vector<std::string> picture{"kitchen-4f2a1c[7](0001)P.jpg"};
    EXPECT_TRUE(whileStepping([&] { return filesUnder(pictures) == picture; }))
        << "no picture once mounted: " << joined(filesUnder(pictures));
    EXPECT_EQ(readFile(disk + "/" + Container::kIdentityFileName), identity) << "the share's identity was replaced";
    platform::cloud::KeyValueStore reader(disk + "/" + Container::kKeyValueStoreFileName);
    const auto devices = reader.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back(), platform::Value("kitchen-4f2a1c[7]"));
    const std::string back = feed->whyReportsMissedDuringSession();
    EXPECT_NE(back.find("1 snapshot was not written; the feed went on when the folder was back"), std::string::npos)
        << back;
    feed.reset();
    next.manager.reset();
}

// What a start does with its cloud folder, by what it holds and what this data folder
// remembers: only a folder never used from here is claimed; the folder last used is used only
// with the identity it held then, and is otherwise left exactly as it is.
TEST(CloudShareNotMounted, AStartClaimsOnlyAFolderNotUsedFromHereBefore) {
    struct Case {
        const char* name;
        bool rememberHere, rememberElsewhere;
        const char* holds; // the identity the folder holds ("" none)
        bool used;         // claimed or used, its layout made
    } cases[] = {
        {"nothing remembered: the first use claims it", false, false, "", true},
        {"remembered for another folder: the first use here claims it", false, true, "", true},
        {"remembered here, the folder holds none (a share not mounted)", true, false, "", false},
        {"remembered here, the folder holds another identity", true, false, "OTHER-ID", false},
        {"remembered here, the folder holds it", true, false, "THE-ID", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = testsupport::makeTempDir("claim");
        const std::string folder = base + "/share", local = base + "/local/Documents";
        fs::create_directories(folder);
        fs::create_directories(local);
        testsupport::SharedDataFolder dataFolder(base + "/local");
        forgetIdentity();
        if (c.rememberHere)
            rememberIdentity(folder, "THE-ID");
        if (c.rememberElsewhere)
            rememberIdentity(base + "/elsewhere", "THE-ID");
        if (*c.holds)
            writeFile(folder + "/" + Container::kIdentityFileName, std::string(c.holds) + "\n");
        const auto before = filesUnder(folder);
        {
            Start start(folder, local);
            ASSERT_EQ(start.started, true);
            EXPECT_EQ(start.manager->isCloudFolderAwaited(), !c.used);
            start.manager->keyValueStore().setObject("k", platform::Value("v"));
            start.manager->keyValueStore().synchronize();
            if (c.used) {
                EXPECT_TRUE(fs::is_directory(folder + "/AppPrivate/MonitorTrace"));
                EXPECT_TRUE(fs::exists(folder + "/" + Container::kIdentityFileName));
            } else {
                EXPECT_EQ(filesUnder(folder), before) << "written into it: " << joined(filesUnder(folder));
                if (*c.holds) {
                    EXPECT_EQ(readFile(folder + "/" + Container::kIdentityFileName), std::string(c.holds) + "\n");
                }
            }
        }
    }
    forgetIdentity();
}

// The cloud's words are the owner's: what happened and that the feed goes on by itself, with
// no name of a phone's platform service.
TEST(CloudWords, SayWhatHappenedInTheOwnersWords) {
    auto alerts = std::make_shared<CapturedAlerts>();
    frame::AlertService::install(alerts);
    // The folder goes mid-session.
    std::string goneAlert;
    {
        CloudSetup cloud;
        fs::rename(cloud.root, cloud.base + "/unmounted");
        cloud.manager->iCloudAccountAvailabilityChanged();
        if (const auto told = alertAbout(*alerts, cloud.root))
            goneAlert = told->title + " :: " + told->message;
    }
    frame::AlertService::install(nullptr);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> says;
    } cases[] = {
        {"the folder gone mid-session",
         goneAlert,
         {"The cloud folder is gone", "resumes by itself when the folder is back"}},
        {"the feed's status while it waits", AdxRemoteMonitoringManager::kFolderAwaitedStatus, {"starts by itself"}},
        {"the summary's feed, with misses",
         session::model_text::feedSummaryText(4, 2),
         {" Feed: 4 pictures sent, 2 missed"}},
        {"the summary's feed, one picture", session::model_text::feedSummaryText(1, 0), {" Feed: 1 picture sent"}},
        {"an upload not started", AIXiCloudManager::kUploadNotStartedText, {"cloud folder"}},
        {"a full store", AIXiCloudManager::kUploadQuotaText, {"full"}},
        {"a store not reached", AIXiCloudManager::kUploadServerText, {"cannot be reached"}},
        {"another upload error", AIXiCloudManager::kUploadOtherErrorFormat, {"cloud folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& s : c.says)
            EXPECT_NE(c.text.find(s), std::string::npos) << c.text;
        for (const char* never : {"iCloud", "iRemote", "restart", "Re-enable"})
            EXPECT_EQ(c.text.find(never), std::string::npos) << c.text;
    }
    EXPECT_EQ(session::model_text::countsSetApart(" Emails Sent: 3" + session::model_text::feedSummaryText(4, 2)),
              " Emails Sent: 3, Feed: 4 pictures sent, 2 missed");
}

// The cloud folder's identity removed or replaced by hand (the share made anew on the other
// machine): every later start kept the feed off, saying the folder was still gone while it was
// there, and no way back was said. The start says what it found, as a guess, with the answer that
// takes the folder as it is; that answer makes the folder's identity the one used from now on and
// the start goes on there.
TEST(PlaceByItsMark, TheCloudMarkRemovedOrReplacedIsSaidAndTakenAsIs) {
    struct Row {
        const char* name;
        std::function<void(const std::string& share)> change;
        const char* found;
    };
    const Row rows[] = {
        {"removed by hand",
         [](const std::string& share) { fs::remove(share + "/" + Container::kIdentityFileName); },
         "holds the cloud's files but not the identity it held when this program last used it (was it removed by "
         "hand?)"},
        {"replaced (the share made anew)",
         [](const std::string& share) { writeFile(share + "/" + Container::kIdentityFileName, "ANOTHER-SHARE\n"); },
         "holds another identity than the one it held when this program last used it (was the share made anew?)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = testsupport::makeTempDir("share-mark");
        const std::string share = base + "/share", local = base + "/local/Documents";
        fs::create_directories(share);
        fs::create_directories(local);
        testsupport::SharedDataFolder dataFolder(base + "/local");
        forgetIdentity();
        struct Restore {
            ~Restore() {
                frame::AlertService::install(nullptr);
                AIXiCloudManager::setContainerFolder(std::nullopt);
                forgetIdentity();
            }
        } restore;
        {
            Start first(share, local);
            ASSERT_EQ(first.started, true);
            ASSERT_TRUE(fs::exists(share + "/" + Container::kIdentityFileName));
        }
        row.change(share);

        // The terminal's words, and the window's alert.
        AIXiCloudManager::setContainerFolder(share);
        const auto said = AIXiCloudManager::sharedCloudFolderAwaited();
        ASSERT_TRUE(said) << "the folder was claimed anew";
        EXPECT_NE(said->find("the cloud folder " + share + " " + row.found), std::string::npos) << *said;
        EXPECT_NE(said->find("start once with --use-folder cloud"), std::string::npos) << *said;
        EXPECT_EQ(said->find("still gone"), std::string::npos) << *said;
        AIXiCloudManager::setContainerFolder(std::nullopt);

        auto alerts = std::make_shared<CapturedAlerts>();
        frame::AlertService::install(alerts);
        Start next(share, local);
        ASSERT_EQ(next.started, true);
        EXPECT_TRUE(next.manager->isCloudFolderAwaited());
        const auto told = alertAbout(*alerts, share);
        ASSERT_TRUE(told) << "the owner was not told";
        EXPECT_EQ(told->title, AIXiCloudManager::kFolderIdentityAlertTitle);
        EXPECT_NE(told->message.find(row.found), std::string::npos) << told->message;
        ASSERT_EQ(told->otherButtonTitles, std::vector<std::string>{"Use This Folder"});
        EXPECT_TRUE(told->destroys) << "OK, the harmless answer, is the default";

        // The way back, as the owner answers it.
        told->clicked(1);
        const auto taken = [&] { return !next.manager->isCloudFolderAwaited() && next.manager->iCloudURLsReady(); };
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !taken() && std::chrono::steady_clock::now() < until;) {
            testsupport::runDue();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(taken()) << "the start did not go on in the folder taken";
        const std::string identity = readFile(share + "/" + Container::kIdentityFileName);
        const auto remembered = platform::UserDefaults::standard().dataForKey(AIXiCloudManager::kUbiquityIdentityTokenKey);
        EXPECT_EQ(std::string(remembered.begin(), remembered.end()) + "\n", identity);
    }
}
