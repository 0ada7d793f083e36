// The remote-monitoring viewer: its rules as tables, then the screen offscreen on a cloud
// folder that a writer process feeds as a monitoring machine does, and a snapshot that cannot
// be read until its sync completes.

#include "../cloud/CloudTestSupport.h"

#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "interface/ModalViewControllerDelegate.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringRules.h"
#include "remote/AdxRemoteMonitoringVC.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace cloudtest;
using Rules = AdxRemoteMonitoringRules;
using Folder = AIXiCloudManager::SubFolder;

namespace {

// Hands the cloud folder to the child process. In an ordinary run it is not set, and the writer's
// half skips itself.
constexpr const char* kWriterEnv = "TESSIVON_VIEWER_FEED_CONTAINER";
// Both processes build the session id from it, "den-machine[1]", so writer and viewer agree on the
// snapshot names.
constexpr const char* kWriterName = "den-machine";

// A real JPEG picture of one colour, shaped like a landscape phone capture.
Data jpegPicture(QColor colour, int w = 667, int h = 375) {
    // The viewer has to decode what it shows, so a few marker bytes would not do here. The default
    // size is the phone capture of the layout test.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return Data(bytes.begin(), bytes.end());
}

// The application frame's part: the cloud's callbacks become the two notifications.
struct PostingCloudDelegate : RecordingCloudDelegate {
    // The base records first and the notification is posted after it, so the counters already
    // include this change when an observer runs. The same holds for the key-value store below.
    void iCloudURLsAreAvailable() override {
        RecordingCloudDelegate::iCloudURLsAreAvailable();
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kiCloudNotificationURLsUpdated));
    }
    void iCloudKeyValueStoreWasUpdated() override {
        RecordingCloudDelegate::iCloudKeyValueStoreWasUpdated();
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    }
};

struct Done : interface::ModalViewControllerDelegate {
    int calls = 0;
    void actionsCompletedFor(QObject*, const std::any&) override { ++calls; }
};

// The caller owns the viewer and deletes it. The counter behind beeps is written through the
// pointer and has to outlive the viewer.
AdxRemoteMonitoringVC* openViewer(AIXiCloudManager& manager, int* beeps) {
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = &manager;
    // The name must differ from those of the sessions in these tests, because a viewer does not
    // follow its own machine.
    env->name = "viewer-machine";
    AdxRemoteMonitoringVC::Services services;
    services.environment = env;
    // Counts in place of making a sound, and reports success.
    services.beep = [beeps] {
        ++*beeps;
        return true;
    };
    auto* viewer = new AdxRemoteMonitoringVC(services);
    viewer->resize(960, 560);
    viewer->loadViewIfNeeded();
    viewer->show();
    QApplication::processEvents();
    return viewer;
}

// A figure of this process's memory from /proc/self/status, in kB ("VmRSS", "VmHWM").
long memoryKB(const std::string& field) {
    // A line reads like "VmRSS:    1234 kB". The colon in the comparison makes the whole field
    // name match, and atol skips the blanks and stops at the unit. A field that is not found gives
    // -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

} // namespace

TEST(RemoteViewerRules, FollowsTheNewestSessionOfAnotherMachine) {
    const std::vector<std::string> ids{"Den iPad[3]", "My iPhone[9]"};
    // The id without its "[n]" is compared with the own name, so the own session is passed over
    // although its number, 9, is the higher one.
    EXPECT_EQ(Rules::chooseSession(ids, "My iPhone"), std::optional<std::string>("Den iPad[3]"));
    EXPECT_EQ(Rules::chooseSession(ids, "Den iPad"), std::optional<std::string>("My iPhone[9]"));
    // When only the own sessions are there the result is empty; the viewer does not fall back to
    // watching itself.
    EXPECT_FALSE(Rules::chooseSession({"My iPhone[1]", "My iPhone[2]"}, "My iPhone"));
    EXPECT_FALSE(Rules::chooseSession(ids, "")) << "without an own name nothing is chosen";
    // The whole name counts, not its beginning: "My iPhone 2" is another machine than "My iPhone".
    EXPECT_EQ(Rules::chooseSession({"My iPhone 2[1]"}, "My iPhone"), std::optional<std::string>("My iPhone 2[1]"));
    EXPECT_EQ(Rules::deviceNameOf("Den iPad[3]"), "Den iPad");
}

TEST(RemoteViewerRules, SnapshotsInTheOrderTheyWereTaken) {
    const std::vector<std::string> paths{"/c/MonitorTrace/Den iPad[3](0010)T.jpg", "/c/MonitorTrace/Den iPad[3](0009)P.jpg",
                                         "/c/MonitorTrace/Den iPad[31](0001)I.jpg",
                                         "/c/MonitorTrace/Other[1](0002)P.jpg", "/c/MonitorTrace/Den iPad[3](10000)F.jpg"};
    // The paths are given out of order. "[31]" begins like "[3" and is kept out only if the
    // closing bracket is compared as well.
    const auto files = Rules::snapshotsOfSession(paths, std::string("Den iPad[3]"));
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(Rules::fileNameOf(f));
    // Another session of the same machine ("[31]") and another machine's are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Den iPad[3](0009)P.jpg", "Den iPad[3](0010)T.jpg",
                                               "Den iPad[3](10000)F.jpg"}));
    // Without a session the list is empty and does not hold the snapshots of every machine.
    EXPECT_TRUE(Rules::snapshotsOfSession(paths, std::nullopt).empty());
    // Runs of digits compare as numbers; character by character "9" would come after "10". It
    // matters once the counter outgrows its four digits, since (10000) has to follow (9999).
    EXPECT_TRUE(Rules::naturalLess("a(9)", "a(10)"));
    EXPECT_FALSE(Rules::naturalLess("a(10)", "a(9)"));
}

TEST(RemoteViewerRules, KindCodesSwipesAndTitle) {
    struct Case {
        const char* name;
        std::optional<char> code;
    };
    // The code is the letter between the closing parenthesis and the extension. A name without one
    // gives no code rather than a default kind.
    for (const Case& c : {Case{"x[1](0001)I.jpg", 'I'}, Case{"x[1](0002)P.jpg", 'P'}, Case{"x[1](0003)T.jpg", 'T'},
                          Case{"x[1](0004)E.jpg", 'E'}, Case{"x[1](0005)F.jpg", 'F'}, Case{"x[1](0006).jpg", std::nullopt}})
        EXPECT_EQ(Rules::kindCode(c.name), c.code) << c.name;
    EXPECT_TRUE(Rules::isBarkingSnapshot("x[1](0003)T.jpg"));
    // The capital T in the device name must not make this a barking snapshot; only the letter
    // behind the number counts.
    EXPECT_FALSE(Rules::isBarkingSnapshot("Tom[1](0003)P.jpg"));

    // The arguments are the current index, the number of snapshots and whether the swipe goes to
    // the newer one. An index of -1 comes back as it is and does not become 0.
    EXPECT_EQ(Rules::swipeTarget(-1, 5, true), std::optional<int>(-1));
    // The list runs from oldest to newest, so index 4 of 5 is the newest. The empty result means
    // that the swipe leads nowhere.
    EXPECT_EQ(Rules::swipeTarget(4, 5, true), std::nullopt) << "nothing newer than the newest";
    EXPECT_EQ(Rules::swipeTarget(2, 5, true), std::optional<int>(3));
    EXPECT_EQ(Rules::swipeTarget(0, 5, false), std::nullopt) << "nothing older than the oldest";
    EXPECT_EQ(Rules::swipeTarget(2, 5, false), std::optional<int>(1));

    // The bar read "Den:: 12 Dec ...", a doubled colon.
    EXPECT_EQ(Rules::title("Den", "12 Dec 2026 10:00:00", std::nullopt, "ONGOING"), "Den: 12 Dec 2026 10:00:00 - ONGOING");
    // An end time takes the place of the word for a session still running.
    EXPECT_EQ(Rules::title("Den", "s", std::string("e"), "ONGOING"), "Den: s - e");
}

TEST(RemoteViewerRules, FirstPictureHidesTheCapturedBarUnderTheViewersOwn) {
    // A phone's capture (667 x 375: scale 1, a 32-pixel bar) on a squarer screen (R > r).
    auto phone = Rules::firstPictureLayout(800, 600, 44, 667, 375, 30, 30);
    EXPECT_FALSE(phone.tablet);
    EXPECT_EQ(phone.scale, 1);
    EXPECT_DOUBLE_EQ(phone.capturedBar, 32);
    const double r = 375.0 / 667.0;
    // The picture is scaled to the 800 wide screen, so its 32 pixel bar becomes 800 * 32 / 667,
    // about 38.4 high. The picture then starts at 44 - 38.4, about 5.6, and the captured bar ends
    // exactly at 44, where the viewer's own bar ends.
    const double s = r * 800 * 32 / 375;
    EXPECT_NEAR(phone.picture.y, 44 - s, 1e-9);
    EXPECT_NEAR(phone.picture.height, r * 800, 1e-9);
    // Two below the 44 high bar. The button keeps the same distance of 2 from the right edge: 800
    // - 30 - 2 = 768.
    EXPECT_DOUBLE_EQ(phone.iconY, 46);
    EXPECT_DOUBLE_EQ(phone.rightButtonX, 800 - 30 - 2);
    // A tablet's 2x capture (2048 x 1536): scale 2, 88-pixel bar.
    auto tablet = Rules::firstPictureLayout(1024, 576, 44, 2048, 1536, 30, 30);
    EXPECT_TRUE(tablet.tablet);
    EXPECT_EQ(tablet.scale, 2);
    EXPECT_DOUBLE_EQ(tablet.capturedBar, 88);
    EXPECT_NEAR(tablet.picture.y, 44 - (576 - 44) * 88 / (1536.0 / 2), 1e-9);
    EXPECT_DOUBLE_EQ(tablet.iconX, 0.8 * 1024) << "a tablet's picture on a 16:9 screen";
}

// The writer's half: it runs only in the child process that the viewer test starts.
TEST(RemoteViewerTwoProcess, WriterChild) {
    // gtest makes the process end with a nonzero code when an assertion here fails; the viewer's
    // test reads that code, which is how a failure on this side becomes known there.
    const char* root = std::getenv(kWriterEnv);
    if (!root)
        GTEST_SKIP() << "runs as the writer of RemoteViewerTwoProcess.ViewerFollowsTheWriter";
    auto container = std::make_shared<platform::cloud::Container>(std::string(root));
    AIXiCloudManager manager(container);
    manager.applyStandardConfiguration();
    manager.setQueryPollInterval(0);
    bool started = false;
    manager.initializeiCloudAccessWithCompletion([&](bool ok) {
        manager.setICloudIsOn(ok);
        started = true;
    });
    // The completion comes over the main queue, so the feed is set up only after the cloud has
    // answered and been switched on.
    ASSERT_TRUE(RunLoop::runUntil([&] { return started; }, 10.0));
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), true);
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = &manager;
    env->name = kWriterName;
    auto screen = std::make_shared<ScreenDouble>();
    screen->snapshot = std::make_shared<JpegSnapshot>(jpegPicture(QColor(40, 120, 200)));
    AdxRemoteMonitoringManager feed(env);
    feed.setDelegate(screen);
    // Manual time is set before the feed starts, so its delays pass only where this test advances
    // the clock and not while it waits in real time.
    platform::Clock::setManual(true);
    feed.initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(feed.isiCloudRemoteMonitoringOn());
    // Asks for a snapshot of the error kind, which gives the E in the first file name.
    feed.saveErrorSnapshotNow();
    platform::Clock::advance(0.6); // the feed saves half a second after it is asked
    const std::string trace = std::string(root) + "/AppPrivate/MonitorTrace/" + kWriterName + "[1]";
    ASSERT_TRUE(RunLoop::runUntil([&] { return fs::exists(trace + "(0001)E.jpg"); }, 10.0));
    // The viewer says when it is ready for the bark.
    ASSERT_TRUE(RunLoop::runUntil([&] { return fs::exists(std::string(root) + "/../bark"); }, 30.0));
    // The picture is exchanged before the clock moves, so a save that falls due through the jump
    // already takes the new one.
    screen->snapshot = std::make_shared<JpegSnapshot>(jpegPicture(QColor(200, 60, 40)));
    platform::Clock::advance(3600);
    feed.saveSnapshotNow();
    platform::Clock::advance(0.6);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
            // Looks for the kind and not for a full name, because the number of the barking
            // snapshot is not fixed by this test.
            for (const auto& e : fs::directory_iterator(std::string(root) + "/AppPrivate/MonitorTrace"))
                if (e.path().filename().string().find(")T.jpg") != std::string::npos)
                    return true;
            return false;
        },
        10.0));
    // The document is written in steps on the main queue: let them finish before leaving.
    platform::Clock::reset();
    RunLoop::runFor(1.0);
}

TEST(RemoteViewerTwoProcess, ViewerFollowsTheWriter) {
    CloudSetup cloud(true, false);
    auto poster = std::make_shared<PostingCloudDelegate>();
    cloud.manager->setDelegate(poster);
    ASSERT_TRUE(cloud.start());
    // The child replaces itself at once with a fresh start of this same program, limited to the
    // writer test, so it does not run on with a copy of the parent's Qt and cloud state. The
    // variable is set in the child alone.
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kWriterEnv, cloud.root.c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=RemoteViewerTwoProcess.WriterChild",
              static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves without running the parent's exit handlers in
        // the copy, and 127 makes the status check at the end fail.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int beeps = 0;
    AdxRemoteMonitoringVC* viewer = openViewer(*cloud.manager, &beeps);
    const std::string id = std::string(kWriterName) + "[1]";

    // The first snapshot arrives and is shown, with its kind.
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0001)E.jpg"; }, 30.0))
        << "shown: '" << viewer->shownSnapshotFilename() << "' session: '"
        << viewer->monitoringDeviceSessionId().value_or("-") << "' files: " << viewer->snapshotPaths().size()
        << " key-value updates: " << poster->keyValueUpdates << " lists: " << poster->urlsAvailable
        << " cloud files: " << (cloud.manager->iCloudURLs() ? cloud.manager->iCloudURLs()->size() : 0);
    // The viewer was not told this id; it found the session through the shared folder and its
    // key-value store.
    EXPECT_EQ(viewer->monitoringDeviceSessionId(), std::optional<std::string>(id));
    EXPECT_NE(viewer->titleText().toStdString().find(std::string(kWriterName) + ": "), std::string::npos);
    EXPECT_FALSE(viewer->isWaiting());
    EXPECT_EQ(viewer->kindIconText(), QString::fromUtf8("\u26A0\uFE0F"));

    // With the bell on, a barking snapshot slides in and beeps once.
    viewer->bellButton()->click();
    EXPECT_TRUE(viewer->isBeepEnabled());
    // This is the file the writer waits for as "../bark" seen from its root, so the bark cannot
    // come before the viewer is ready.
    writeFile(cloud.base + "/bark");
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return viewer->shownSnapshotFilename().find(")T.jpg") != std::string::npos; }, 30.0))
        << "shown: '" << viewer->shownSnapshotFilename() << "'";
    // Half a second more gives a second, wrong beep the time to happen before the count is
    // checked.
    RunLoop::runFor(0.5);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(viewer->kindIconText(), QString::fromUtf8("\U0001F415"));

    // Back to the older one: its arrow to the newer one shows.
    const auto files = viewer->snapshotPaths();
    // The index size - 2 below needs at least two snapshots.
    ASSERT_GE(files.size(), 2u);
    // A swipe to the right leads to the older snapshot, one to the left to the newer. The picture
    // may follow later, hence the waits.
    viewer->handleSwipeRight();
    EXPECT_TRUE(RunLoop::runUntil(
        [&] { return viewer->shownSnapshotFilename() == Rules::fileNameOf(files[files.size() - 2]); }, 10));
    EXPECT_FALSE(viewer->rightButton()->isHidden());
    viewer->handleSwipeLeft();
    EXPECT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == Rules::fileNameOf(files.back()); }, 10));
    EXPECT_TRUE(viewer->rightButton()->isHidden()) << "nothing is newer than the newest";

    int status = 0;
    // WNOHANG keeps waitpid from blocking, so the viewer goes on working while the writer
    // finishes. The loop ends at the first success, since a child can be collected only once.
    ASSERT_TRUE(RunLoop::runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60.0));
    // The child has to have ended by itself and with code 0; WEXITSTATUS means something only when
    // WIFEXITED holds.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    Done done;
    viewer->setDelegate(&done);
    viewer->stopButton()->click();
    EXPECT_EQ(done.calls, 1);
    delete viewer;
}

TEST(RemoteViewerRecovery, SnapshotThatCannotBeReadIsShownOnceItsSyncCompletes) {
    CloudSetup cloud(true, false);
    auto poster = std::make_shared<PostingCloudDelegate>();
    cloud.manager->setDelegate(poster);
    ASSERT_TRUE(cloud.start());
    // No writer process takes part here. The session is entered by hand: its id in the list of
    // monitoring devices and a start time under the id with "_START".
    const std::string id = "den-machine[4]";
    auto& store = cloud.manager->keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now()));
    store.synchronize();

    // Makes a plain result out of the asynchronous save by running the main queue until the
    // callback has come. ok starts as false, so a save that never reports counts as failed.
    auto save = [&](const std::string& name, QColor colour) {
        bool done = false, ok = false;
        cloud.manager->saveFile(name, Folder::inPrivate("MonitorTrace"), jpegPicture(colour), [&](bool r) {
            ok = r;
            done = true;
        });
        RunLoop::runUntil([&] { return done; }, 10.0);
        return ok;
    };
    ASSERT_TRUE(save(id + "(0001)I.jpg", Qt::green));
    int beeps = 0;
    AdxRemoteMonitoringVC* viewer = openViewer(*cloud.manager, &beeps);
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0001)I.jpg"; }, 20.0));

    // The next snapshot arrives half synced: the viewer keeps the picture it has ...
    writeFile(cloud.monitorTrace(id + "(0002)P.jpg"), "not yet a document");
    // The two names differ on purpose: displayedSnapshotFilename is the snapshot the viewer has
    // turned to, shownSnapshotFilename the one whose picture is on the screen. While a file cannot
    // be read they part.
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->displayedSnapshotFilename() == id + "(0002)P.jpg"; }, 20.0));
    // Leaves time for a wrong change of picture to show itself before the old one is checked.
    RunLoop::runFor(0.5);
    EXPECT_EQ(viewer->shownSnapshotFilename(), id + "(0001)I.jpg");
    // ... and shows it once the sync has completed it.
    ASSERT_TRUE(save("staging.jpg", Qt::blue));
    // The complete document is first written under a name that belongs to no session. The rename
    // then replaces the unreadable file in one step, so the viewer cannot meet a half-written one.
    fs::rename(cloud.monitorTrace("staging.jpg"), cloud.monitorTrace(id + "(0002)P.jpg"));
    // The limit grows with the retry period: four periods and ten seconds to spare, so a change of
    // the constant does not break the test.
    EXPECT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0002)P.jpg"; },
                                  4 * AdxRemoteMonitoringVC::kRetrySeconds + 10));
    // The bell was never switched on, and neither snapshot is of the barking kind.
    EXPECT_EQ(beeps, 0);
    delete viewer;
}

// A file of a gigabyte dropped into the shared folder as the newest snapshot: the viewer
// refuses it with a log line, keeps the picture it shows, and does not read it (its memory
// does not grow by the file).
TEST(RemoteViewerRecovery, OversizedSnapshotIsRefusedUnread) {
    CloudSetup cloud(true, false);
    auto poster = std::make_shared<PostingCloudDelegate>();
    cloud.manager->setDelegate(poster);
    ASSERT_TRUE(cloud.start());
    const std::string id = "den-machine[5]";
    auto& store = cloud.manager->keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now()));
    store.synchronize();
    bool saved = false;
    cloud.manager->saveFile(id + "(0001)I.jpg", Folder::inPrivate("MonitorTrace"), jpegPicture(Qt::green),
                            [&](bool) { saved = true; });
    ASSERT_TRUE(RunLoop::runUntil([&] { return saved; }, 10.0));
    int beeps = 0;
    AdxRemoteMonitoringVC* viewer = openViewer(*cloud.manager, &beeps);
    // The good picture has to be on the screen before the large file appears, or there would be
    // nothing to keep.
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0001)I.jpg"; }, 20.0));

    auto lines = std::make_shared<std::vector<std::string>>();
    auto linesLock = std::make_shared<std::mutex>();
    // The sink holds its own share of the list and the lock, so both live as long as any copy of
    // it. The lock allows for lines logged from another thread.
    platform::Log::setSink([lines, linesLock](const std::string& line) {
        std::lock_guard lock(*linesLock);
        lines->push_back(line);
    });
    // A sparse file: it takes no disk, but reading it would take a gigabyte of memory.
    const std::string huge = id + "(0002)P.jpg";
    {
        const int fd = ::open(cloud.monitorTrace(huge).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The file starts like a picture, so its first bytes give no cause to refuse it.
        const unsigned char jpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
        ASSERT_EQ(::write(fd, jpegStart, sizeof jpegStart), static_cast<ssize_t>(sizeof jpegStart));
        // Extends the file from 4 bytes to 1,073,741,824 without writing any; the gap reads as
        // zeros.
        ASSERT_EQ(::ftruncate(fd, 1024L * 1024 * 1024), 0);
        ::close(fd);
    }
    // VmRSS is what the process holds now, VmHWM the highest it has ever held. A read that was
    // freed again would no longer show in the first but would in the second.
    const long residentBefore = memoryKB("VmRSS");
    const long peakBefore = memoryKB("VmHWM");
    // Also catches the -1 that memoryKB returns when the field is not found.
    ASSERT_GT(residentBefore, 0);
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->displayedSnapshotFilename() == huge; }, 20.0));
    // Three retry periods let a repeated refusal reach the log, which the count at the end would
    // then show.
    RunLoop::runFor(3 * AdxRemoteMonitoringVC::kRetrySeconds); // long enough for any read and retry
    platform::Log::setSink(nullptr);

    EXPECT_EQ(viewer->shownSnapshotFilename(), id + "(0001)I.jpg");
    EXPECT_FALSE(viewer->isWaiting());
    // The peak stays below what the file would have taken (a gigabyte) by far.
    const long peakAfter = memoryKB("VmHWM");
    // The figures are in kB: 100 * 1024 leaves 100 MB for ordinary growth, while reading the file
    // would add 1,048,576 kB, about ten times as much.
    EXPECT_LT(peakAfter, std::max(peakBefore, residentBefore + 100 * 1024))
        << "peak " << peakBefore << " kB before, " << peakAfter << " kB after";
    std::lock_guard lock(*linesLock);
    // A line counts only if it names this very file and says "refused", so other messages logged
    // meanwhile do not disturb the number.
    const auto refusals = std::count_if(lines->begin(), lines->end(), [&](const std::string& line) {
        return line.find(huge) != std::string::npos && line.find("refused") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1) << "once, not at every retry";
    delete viewer;
}
