// The snapshot feed's state followed as it changes: a share mounted mid-session, after the feed
// waited for it since the start, is followed the moment the cloud manager has it ready (the
// screen's line, the session entered for the viewer on the other machine, dated from the
// session's own start), not at the next picture; and the session's closing words say how long
// it went unfed.

#include "CloudTestSupport.h"

#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/Container.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringVC.h"
#include "session/AudioModel_text.h"
#include "support/DueWork.h"

#include <QApplication>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace cloudtest;
using platform::Clock;
using platform::cloud::Container;

namespace {

// A share at `point` that comes and goes: a tmpfs bind-mounted there where this process may
// mount, else the share's identity taken out of the folder and put back (what the program sees
// of a mount either way: the folder holds the identity it last used there, or it does not).
class Share {
public:
    explicit Share(const std::string& base) : base_(base), disk_(base + "/disk"), point_(base + "/share") {
        fs::create_directories(disk_);
        fs::create_directories(point_);
        mounting_ = ::geteuid() == 0 && ::mount("tessivon-test", disk_.c_str(), "tmpfs", 0, "size=8m") == 0;
        if (!mounting_)
            disk_ = point_;
    }
    ~Share() {
        if (!mounting_)
            return;
        if (attached_)
            ::umount2(point_.c_str(), MNT_DETACH);
        ::umount2(disk_.c_str(), MNT_DETACH);
    }
    const std::string& point() const { return point_; }
    // Where the share's own files lie (its contents, mounted or not).
    const std::string& disk() const { return disk_; }
    bool attach() {
        if (mounting_)
            attached_ = ::mount(disk_.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        else
            attached_ = !fs::exists(away()) || (fs::rename(away(), identity()), true);
        return attached_;
    }
    bool detach() {
        if (mounting_)
            attached_ = ::umount2(point_.c_str(), MNT_DETACH) != 0;
        else
            attached_ = !(fs::rename(identity(), away()), true);
        return !attached_;
    }

private:
    std::string identity() const { return point_ + "/" + Container::kIdentityFileName; }
    std::string away() const { return base_ + "/identity-away"; }
    std::string base_, disk_, point_;
    bool mounting_ = false, attached_ = false;
};

// A manager on `folder`, configured and started as at launch.
std::unique_ptr<AIXiCloudManager> started(const std::string& folder, const std::string& local) {
    auto manager = std::make_unique<AIXiCloudManager>(std::make_shared<Container>(folder));
    manager->setLocalRoot(local);
    manager->setQueryPollInterval(0);
    manager->applyStandardConfiguration();
    EXPECT_EQ(startAccess(*manager, 30.0), true);
    return manager;
}

} // namespace

TEST(FeedStateFollows, AShareMountedMidSessionIsFollowedAtOnceAndTheSessionKeepsItsOwnStart) {
    const std::string base = testsupport::makeTempDir("feed-follows");
    const std::string local = base + "/local/Documents";
    fs::create_directories(local);
    testsupport::SharedDataFolder dataFolder(base + "/local");
    Share share(base);
    // The clock is the test's from the first start on: the folder's watch runs on it, and an
    // earlier test's clock left behind must not put the watch's next look out of reach.
    Clock::setManual(true);
    struct Restore {
        ~Restore() {
            Clock::reset();
            forgetIdentity();
        }
    } restore;
    ASSERT_TRUE(share.attach()) << std::strerror(errno);
    forgetIdentity();
    feedSettings();
    // The first start claims the share's identity; then the share goes before the next start.
    started(share.point(), local).reset();
    ASSERT_TRUE(fs::exists(share.disk() + "/" + Container::kIdentityFileName));
    ASSERT_TRUE(share.detach()) << std::strerror(errno);

    auto next = started(share.point(), local);
    ASSERT_TRUE(next->isCloudFolderAwaited());
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = next.get();
    auto screen = std::make_shared<ScreenDouble>();
    auto feed = std::make_unique<AdxRemoteMonitoringManager>(env);
    feed->setDelegate(screen);
    const auto step = [&](double seconds) {
        Clock::advance(seconds);
        testsupport::runDue();
    };
    feed->initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(feed->isiCloudRemoteMonitoringOn());
    ASSERT_TRUE(feed->sessionStart());
    const platform::Date sessionStart = *feed->sessionStart();
    EXPECT_EQ(screen->infos, std::vector<std::string>{AdxRemoteMonitoringManager::kFolderAwaitedStatus});

    // Two minutes without the share; then it is mounted, long before the first picture is due.
    step(120);
    ASSERT_TRUE(share.attach()) << std::strerror(errno);
    // The clock moves a second at a time only while the folder is not yet seen: once it is, the
    // line must change with no more time passing (a picture due later cannot be what changes it).
    double awaitedAt = Clock::now();
    const auto lineChanged = [&] { return screen->infos.size() > 1; };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !lineChanged() && std::chrono::steady_clock::now() < until;) {
        if (next->isCloudFolderAwaited()) {
            awaitedAt = Clock::now();
            step(1);
        } else {
            testsupport::runDue();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(next->isCloudFolderAwaited()) << "the mounted share was never seen";
    ASSERT_TRUE(lineChanged()) << "the screen's line still says the feed waits, the folder seen "
                               << Clock::now() - awaitedAt << " s ago";
    EXPECT_LE(Clock::now() - awaitedAt, 1.0);
    EXPECT_EQ(screen->infos.back(), AdxRemoteMonitoringManager::kFolderBackStatus);
    EXPECT_TRUE(screen->posted.empty()) << "no picture was due yet";

    // The other machine sees the session now, dated from its own start.
    platform::cloud::KeyValueStore reader(share.disk() + "/" + Container::kKeyValueStoreFileName);
    const auto devices = reader.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back(), platform::Value("kitchen-4f2a1c[7]"));
    const auto start = reader.dateForKey("kitchen-4f2a1c[7]" + std::string(AdxRemoteMonitoringManager::kStartKeySuffix));
    ASSERT_TRUE(start);
    // (The store keeps whole seconds; the first picture came two minutes later.)
    EXPECT_NEAR(start->secondsSince1970, sessionStart.secondsSince1970, 1.0);
    {
        auto other = started(share.point(), base + "/other/Documents");
        auto viewerEnv = std::make_shared<FeedEnvironment>();
        viewerEnv->manager = other.get();
        viewerEnv->name = "viewer-machine";
        AdxRemoteMonitoringVC::Services services;
        services.environment = viewerEnv;
        services.beep = [] { return true; };
        auto viewer = std::make_unique<AdxRemoteMonitoringVC>(services);
        viewer->resize(960, 560);
        viewer->loadViewIfNeeded();
        viewer->show();
        QApplication::processEvents();
        const std::string heading = viewer->titleText().toStdString();
        EXPECT_NE(heading.find(frame::Common::getMediumDateAndLongTimeString(sessionStart)), std::string::npos)
            << heading << "\nthe session began at " << frame::Common::getMediumDateAndLongTimeString(sessionStart);
        EXPECT_NE(heading.find("kitchen-4f2a1c"), std::string::npos) << heading;
        viewer.reset();
        other.reset();
    }

    // The first picture, then the end: the closing words say the first two minutes went unfed.
    step(600.5);
    step(0.5);
    feed->finaliseiCloudRemoteMonitoring();
    step(0.5);
    const std::string pictures = share.disk() + "/AppPrivate/MonitorTrace";
    const auto picturesThere = [&] {
        return fs::exists(pictures + "/kitchen-4f2a1c[7](0001)I.jpg") && fs::exists(pictures + "/kitchen-4f2a1c[7](0002)F.jpg");
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !picturesThere() && std::chrono::steady_clock::now() < until;) {
        testsupport::runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(picturesThere()) << "the pictures did not reach the share";
    const std::string endLine = session::model_text::withStatusSummary(
        "Monitoring finalised.",
        session::model_text::feedSummaryText(feed->numberOfReportsDuringSession(),
                                             feed->numberOfFailedReportsDuringSession(), feed->reportsMissedInBrief()));
    EXPECT_NE(endLine.find("Feed: 2 pictures sent, none for the first 2 minutes: the cloud folder was not there yet"),
              std::string::npos)
        << endLine;
    const std::string headless = feed->whyReportsMissedDuringSession();
    EXPECT_NE(headless.find("nothing was written into it for the first 2 minutes of the session"), std::string::npos)
        << headless;
    EXPECT_NE(headless.find("the feed went on when the folder was back"), std::string::npos) << headless;
    feed.reset();
    next.reset();
}

// The closing words of the feed, by what it missed: one source for the closing line and the
// terminal's summary.
TEST(FeedStateFollows, TheClosingLineSaysWhatTheFeedMissed) {
    struct Case {
        const char* what;
        std::int64_t sent, missed;
        std::string brief;
        const char* says;
    } cases[] = {
        {"nothing missed", 3, 0, "", " Feed: 3 pictures sent"},
        {"pictures missed while the folder was gone", 4, 2, "", " Feed: 4 pictures sent, 2 missed"},
        {"the first minutes unfed", 2, 0, "none for the first 2 minutes: the cloud folder was not there yet",
         " Feed: 2 pictures sent, none for the first 2 minutes: the cloud folder was not there yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(session::model_text::feedSummaryText(c.sent, c.missed, c.brief), c.says);
    }
}
