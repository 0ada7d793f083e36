// A feed writer process and a reader process on one container folder: the reader hears the
// writer's key-value registration and reads its snapshot documents whole.
#include "CloudTestSupport.h"

#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "remote/AdxRemoteMonitoringManager.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace cloudtest;
using platform::Clock;
using platform::Value;
using Folder = AIXiCloudManager::SubFolder;

namespace {

// The path of the shared folder, and also the mark of the child: WriterChild skips itself when
// this is unset, so an ordinary run of the suite does not act as a writer.
constexpr const char* kChildEnv = "TESSIVON_FEED_WRITER_CONTAINER";
constexpr const char* kWriterName = "writer-0a0b0c";

// Forks and starts this same test binary again, filtered down to WriterChild, so the writer has
// its own process image and shares only the container folder with the reader. The parent gets the
// child's id, or -1 if the fork failed, and must wait for the child.
pid_t startWriter(const std::string& root) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildEnv, root.c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=CloudFeedTwoProcess.WriterChild",
              static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit ends the copy without running the parent's exit
        // handlers, and the non-zero status reaches the reader as a failed writer.
        _exit(127);
    }
    return pid;
}

} // namespace

// The writer's half; it runs only in the child process the reader starts.
TEST(CloudFeedTwoProcess, WriterChild) {
    const char* root = std::getenv(kChildEnv);
    if (!root)
        GTEST_SKIP() << "runs as the writer of CloudFeedTwoProcess.ReaderFollowsAWriterProcess";
    auto container = std::make_shared<platform::cloud::Container>(std::string(root));
    AIXiCloudManager manager(container);
    manager.applyStandardConfiguration();
    manager.setQueryPollInterval(0);
    bool started = false;
    manager.initializeiCloudAccessWithCompletion([&](bool ok) {
        manager.setICloudIsOn(ok);
        started = true;
    });
    ASSERT_TRUE(RunLoop::runUntil([&] { return started; }, 10.0));
    ASSERT_TRUE(manager.iCloudIsOn());

    auto& settings = platform::UserDefaults::standard();
    settings.setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), true);
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = &manager;
    env->name = kWriterName;
    auto screen = std::make_shared<ScreenDouble>();
    screen->snapshot = std::make_shared<JpegSnapshot>(jpegBytes(0x5A, 256 * 1024));
    AdxRemoteMonitoringManager feed(env);
    feed.setDelegate(screen);
    // The clock turns manual before the session starts, so nothing of the feed comes due until the
    // advance below.
    Clock::setManual(true);
    feed.initiateiCloudRemoteMonitoring();
    ASSERT_TRUE(feed.isiCloudRemoteMonitoringOn());
    feed.saveErrorSnapshotNow();
    feed.finaliseiCloudRemoteMonitoring();
    // A picture is saved half a second after its snapshot is taken; 0.6 s makes both the error and
    // the final save due.
    Clock::advance(0.6);
    auto written = [&] {
        return fs::exists(root + std::string("/AppPrivate/MonitorTrace/") + kWriterName + "[1](0001)E.jpg") &&
               fs::exists(root + std::string("/AppPrivate/MonitorTrace/") + kWriterName + "[1](0002)F.jpg");
    };
    ASSERT_TRUE(RunLoop::runUntil(written, 10.0));
    Clock::reset();
}

TEST(CloudFeedTwoProcess, ReaderFollowsAWriterProcess) {
    CloudSetup cloud;
    pid_t pid = startWriter(cloud.root);
    ASSERT_GT(pid, 0);
    int status = 0;
    // Polled with WNOHANG so that the reader's own run loop keeps turning while the writer works.
    ASSERT_TRUE(RunLoop::runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60.0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";

    const std::string id = std::string(kWriterName) + "[1]";
    auto& store = cloud.manager->keyValueStore();
    // Both conditions are needed: the count shows that the delegate was told of a change, and the
    // end key shows that the whole session has arrived, not just its start.
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return cloud.delegate->keyValueUpdates > 0 && store.dateForKey(id + "_END").has_value(); }, 5.0));
    EXPECT_EQ(store.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey).back(), Value(id));
    ASSERT_TRUE(cloud.listed(2));

    for (const char* name : {"(0001)E.jpg", "(0002)F.jpg"}) {
        std::shared_ptr<AIXiCloudDocument> doc;
        bool done = false;
        cloud.manager->loadDoc(id + name, Folder::inPrivate("MonitorTrace"), [&](std::shared_ptr<AIXiCloudDocument> d) {
            doc = std::move(d);
            done = true;
        });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30.0));
        ASSERT_TRUE(doc) << name;
        // The full 256 KB are compared, so a document read before it was complete would fail.
        EXPECT_EQ(doc->photo(), jpegBytes(0x5A, 256 * 1024)) << name;
    }
}
