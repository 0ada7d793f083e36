// The program without a window runs its session through the same screens as the window, built
// where nobody sees them: the kept session has the monitoring screen's picture, the feed of a
// cloud folder gets snapshots of it, and the summary and the exit status are the headless
// program's.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/ScreensMainJob.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kChildVariable = "TESSIVON_HEADLESS_SCREENS_CHILD";

// The program's job with the owner's settings for a snapshot feed written into the store first,
// as the settings screen would have; what the job's screen looked like is kept for the test.
class FeedingJob : public app::MainJob {
public:
    struct Seen {
        bool background = false;
        bool screenWasDelegate = false;
    };
    explicit FeedingJob(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    bool runsOnScreens() const override { return true; }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto& store = platform::UserDefaults::standard();
        store.setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), true);
        store.synchronize();
        auto outcome = inner_.startMonitoring(context);
        if (auto* screen = inner_.monitoringScreen()) {
            seen_->background = screen->isBackground();
            seen_->screenWasDelegate = screen->reportersRunning();
        }
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override { inner_.finalise(std::move(done)); }

private:
    std::shared_ptr<Seen> seen_;
    app::ScreensMainJob inner_;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A real picture of the screen: of a screen's size, with light and dark parts and many colours.
::testing::AssertionResult isARealPicture(const std::string& bytes) {
    const QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "JPG");
    if (image.isNull())
        return ::testing::AssertionFailure() << "it does not decode (" << bytes.size() << " bytes)";
    if (image.width() < 200 || image.height() < 150)
        return ::testing::AssertionFailure() << "it is only " << image.width() << "x" << image.height();
    std::set<QRgb> colours;
    int darkest = 255, lightest = 0;
    for (int y = 2; y < image.height(); y += 7)
        for (int x = 2; x < image.width(); x += 7) {
            const QColor c = image.pixelColor(x, y);
            colours.insert(c.rgb() & 0xF0F0F0u);
            darkest = std::min(darkest, c.lightness());
            lightest = std::max(lightest, c.lightness());
        }
    if (lightest - darkest < 120 || colours.size() < 8)
        return ::testing::AssertionFailure() << "it is nearly flat: lightness " << darkest << " to " << lightest << ", "
                                             << colours.size() << " colours";
    return ::testing::AssertionSuccess();
}

} // namespace

// The child's part: the program's session, in a process of its own because the cloud folder is
// fixed for a process at its first use.
TEST(HeadlessScreens, ChildRunsTheProgramsSession) {
    const char* folder = std::getenv(kChildVariable);
    if (!folder)
        GTEST_SKIP() << "run by HeadlessScreens.TheSessionKeepsTheScreensPictureAndFeedsSnapshots";
    const std::string root = folder;
    auto seen = std::make_shared<FeedingJob::Seen>();
    const auto run = launch_test::launch(std::make_unique<FeedingJob>(seen),
                                         {"--headless", "--monitor", "--data-dir", root + "/data", "--cloud-dir",
                                          root + "/cloud", "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath(), "--speed", launch_test::kSpeed});
    std::ofstream(root + "/out.txt") << run.out;
    std::ofstream(root + "/err.txt") << run.err;
    std::ofstream(root + "/seen.txt") << seen->background << seen->screenWasDelegate;
    std::fflush(stdout);
    std::_Exit(run.status);
}

TEST(HeadlessScreens, TheSessionKeepsTheScreensPictureAndFeedsSnapshots) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    const std::string root = testsupport::makeTempDir("headless");
    const std::string cloud = root + "/cloud";
    fs::create_directories(cloud);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=HeadlessScreens.ChildRunsTheProgramsSession";
    char* args[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + root);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, args, envp.data()), 0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string out = readAll(root + "/out.txt"), err = readAll(root + "/err.txt");
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    EXPECT_EQ(readAll(root + "/seen.txt"), "11") << "the screen, in the background, started the reporters";

    // The summary is the headless program's, of a session that was kept and corrected.
    const std::string recording = launch_test::field(out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << out;
    EXPECT_GT(std::stod(launch_test::field(out, "barks")), 0.0) << out;
    EXPECT_NE(launch_test::field(out, "note").find("Monitoring finalised"), std::string::npos) << out;

    // The session's picture, beside its recording and listed with its files.
    const fs::path picture = fs::path(recording).replace_extension(".jpg");
    ASSERT_TRUE(fs::exists(picture)) << out;
    EXPECT_NE(out.find("    " + picture.string()), std::string::npos) << out;
    EXPECT_TRUE(isARealPicture(readAll(picture)));

    // The feed's snapshots, in the cloud folder.
    std::vector<fs::path> snapshots;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(cloud, ec))
        if (e.path().extension() == ".jpg")
            snapshots.push_back(e.path());
    ASSERT_FALSE(snapshots.empty()) << "no snapshot in " << cloud << "\n" << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    for (const auto& snapshot : snapshots)
        EXPECT_TRUE(isARealPicture(readAll(snapshot))) << snapshot;
}
