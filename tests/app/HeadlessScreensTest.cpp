// The program without a window runs its session through the same screens as the window, built
// where nobody sees them: the e-mail alert that the barking earns carries the monitoring
// screen's picture, the kept session has it as its ".jpg", the feed of a cloud folder gets
// snapshots of it, and the summary and the exit status are the headless program's.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/ScreensMainJob.h"
#include "frame/SettingsKeys.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/mail/SmtpTestPeer.h"
#include "remote/AdxEmailAlertManager.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "session/AdxReprimandManager.h"
#include "support/OwnerMailSettings.h"
#include "support/PictureChecks.h"
#include "support/RoutedMailEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <cstring>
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

using testsupport::isARealPicture;
using testsupport::RoutedMailEnvironment;

namespace {

constexpr const char* kChildVariable = "TESSIVON_HEADLESS_SCREENS_CHILD";
// The local mail server, for the child: "HOST:PORT:127.0.0.1:PEER-PORT" and the test CA.
constexpr const char* kMailRouteVariable = "TESSIVON_HEADLESS_SCREENS_MAIL_ROUTE";
constexpr const char* kMailCaVariable = "TESSIVON_HEADLESS_SCREENS_MAIL_CA";
constexpr const char* kMailHost = "mail.tessivon.test";
// The child's input and clock speed, when not the packaged sample at the suite's speed.
constexpr const char* kInputVariable = "TESSIVON_HEADLESS_SCREENS_INPUT";
constexpr const char* kSpeedVariable = "TESSIVON_HEADLESS_SCREENS_SPEED";

// The owner's settings: alerts by e-mail through their own server, a snapshot feed.
void writeOwnersSettings() {
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), true);
    testsupport::writeOwnersMailSettings(kMailHost);
}

// The program's job with the owner's settings written into the store first, as the settings
// screen would have; what the job's screen looked like is kept for the test.
class FeedingJob : public app::MainJob {
public:
    struct Seen {
        bool background = false;
        bool screenWasDelegate = false;
        std::string statusError; // the red text on the screen's status line as the session ends
    };
    explicit FeedingJob(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    bool runsOnScreens() const override { return true; }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        writeOwnersSettings();
        launch_test::stopMemoryGuardUnderSanitizer(context);
        auto outcome = inner_.startMonitoring(context);
        if (auto* screen = inner_.monitoringScreen()) {
            seen_->background = screen->isBackground();
            seen_->screenWasDelegate = screen->reportersRunning();
        }
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        if (auto* screen = inner_.monitoringScreen(); screen && screen->feedbackLine().isError())
            seen_->statusError = screen->feedbackLine().text();
        inner_.finalise(std::move(done));
    }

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

} // namespace

// The child's part: the program's session, in a process of its own because the cloud folder is
// fixed for a process at its first use.
TEST(HeadlessScreens, ChildRunsTheProgramsSession) {
    const char* folder = std::getenv(kChildVariable);
    if (!folder)
        GTEST_SKIP() << "run by HeadlessScreens.TheSessionMailsKeepsAndFeedsTheScreensPicture";
    const std::string root = folder;
    RoutedMailEnvironment::setRoute(
        RoutedMailEnvironment::Route{std::getenv(kMailRouteVariable), std::getenv(kMailCaVariable)});
    RoutedMailEnvironment::makeAlertManagerOnIt();
    auto seen = std::make_shared<FeedingJob::Seen>();
    const char* input = std::getenv(kInputVariable);
    const char* speed = std::getenv(kSpeedVariable);
    const auto run = launch_test::launch(
        std::make_unique<FeedingJob>(seen),
        {"--headless", "--monitor", "--data-dir", root + "/data", "--cloud-dir", root + "/cloud", "--audio-input",
         "file:" + (input ? std::string(input) : app::Launcher::packagedSamplePath()), "--speed",
         speed ? speed : launch_test::kSpeed});
    std::ofstream(root + "/out.txt") << run.out;
    std::ofstream(root + "/err.txt") << run.err;
    std::ofstream(root + "/seen.txt") << seen->background << seen->screenWasDelegate;
    std::ofstream(root + "/status.txt") << seen->statusError;
    std::fflush(stdout);
    std::_Exit(run.status);
}

namespace {

// Runs the child's session in a process of its own, with its files under `root`; its exit
// status (-1: killed).
int runChild(const std::string& root, const testpeer::SmtpTestPeer& peer, const std::vector<std::string>& extraEnv = {}) {
    fs::create_directories(root + "/cloud");
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=HeadlessScreens.ChildRunsTheProgramsSession";
    char* args[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + root);
    env.push_back(std::string(kMailRouteVariable) + "=" +
                  peer.connectToFrom(kMailHost, AdxEmailAlertManager::kStartTlsPort));
    env.push_back(std::string(kMailCaVariable) + "=" + testpeer::certificates().caFile);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, args, envp.data()) != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(HeadlessScreens, TheSessionMailsKeepsAndFeedsTheScreensPicture) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    testpeer::SmtpTestPeer peer(
        testpeer::SmtpTestPeer::Options::make(testpeer::SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    ASSERT_TRUE(testpeer::certificates().ok);
    const std::string root = testsupport::makeTempDir("headless");
    const std::string cloud = root + "/cloud";
    const int status = runChild(root, peer);
    const std::string out = readAll(root + "/out.txt"), err = readAll(root + "/err.txt");
    ASSERT_EQ(status, 0) << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    EXPECT_EQ(readAll(root + "/seen.txt"), "11") << "the screen, in the background, started the reporters";

    // The summary is the headless program's, of a session that was kept and corrected.
    const std::string recording = launch_test::field(out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << out;
    EXPECT_GT(std::stod(launch_test::field(out, "barks")), 0.0) << out;
    EXPECT_NE(launch_test::field(out, "note").find("Monitoring finalised"), std::string::npos) << out;

    // The alert the barking earned, with the screen's picture.
    std::vector<std::string> alertPictures;
    for (const auto& mail : peer.received())
        for (const auto& [name, bytes] : mail.attachments)
            if (name.ends_with(".jpg"))
                alertPictures.push_back(bytes);
    ASSERT_FALSE(alertPictures.empty()) << peer.log() << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    for (const auto& picture : alertPictures)
        EXPECT_TRUE(isARealPicture(picture));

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
    ASSERT_FALSE(snapshots.empty()) << "no snapshot in " << cloud << "\n"
                                    << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    for (const auto& snapshot : snapshots)
        EXPECT_TRUE(isARealPicture(readAll(snapshot))) << snapshot;
}

// A new data folder has no recorded reprimand or praise. Without a window the program used to
// switch both on all the same: every alert mail's picture carried the red failure to open the
// missing praise, in the names of the program's own calls, and the summary counted a praise
// that never sounded. Now nothing is switched on, the terminal says so, and nothing is counted.
TEST(HeadlessScreens, ANewDataFolderWithNothingRecordedPlaysShowsAndCountsNoCorrection) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    testpeer::SmtpTestPeer peer(
        testpeer::SmtpTestPeer::Options::make(testpeer::SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    ASSERT_TRUE(testpeer::certificates().ok);
    const std::string root = testsupport::makeTempDir("nothing-recorded");
    const int status = runChild(root, peer);
    const std::string out = readAll(root + "/out.txt"), err = readAll(root + "/err.txt");
    ASSERT_EQ(status, 0) << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);

    EXPECT_NE(out.find("no correction has been chosen: this session plays no correction sound"), std::string::npos)
        << out;
    EXPECT_GT(std::stod(launch_test::field(out, "barks")), 0.0) << out;
    EXPECT_EQ(launch_test::field(out, "reprimands"), "0") << out;
    EXPECT_EQ(launch_test::field(out, "praises"), "0") << out;
    EXPECT_EQ(readAll(root + "/status.txt"), "") << "the status line ended in red";

    // The barking still earns its alert; its picture is kept for a look.
    std::vector<std::string> alertPictures;
    for (const auto& mail : peer.received())
        for (const auto& [name, bytes] : mail.attachments)
            if (name.ends_with(".jpg"))
                alertPictures.push_back(bytes);
    ASSERT_FALSE(alertPictures.empty()) << peer.log();
    std::filesystem::create_directories("screenshots");
    QImage::fromData(reinterpret_cast<const uchar*>(alertPictures.front().data()),
                     static_cast<int>(alertPictures.front().size()))
        .save("screenshots/headless-alert-nothing-recorded.png");
}

namespace {

// The program's job on a store that names a microphone which is gone; what the store names when
// the session ends is kept for the test.
class GoneMicrophoneJob : public app::MainJob {
public:
    explicit GoneMicrophoneJob(std::shared_ptr<std::string> routeAtTheEnd) : routeAtTheEnd_(std::move(routeAtTheEnd)) {}
    bool runsOnScreens() const override { return true; }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto& store = platform::UserDefaults::standard();
        store.setString("PreferredAudioInputPort", kGoneMicrophone);
        store.synchronize();
        launch_test::stopMemoryGuardUnderSanitizer(context);
        return inner_.startMonitoring(context);
    }
    void finalise(std::function<void(Summary)> done) override {
        *routeAtTheEnd_ =
            platform::UserDefaults::standard().optionalStringForKey("PreferredAudioInputPort").value_or("");
        inner_.finalise(std::move(done));
    }
    static constexpr const char* kGoneMicrophone = "A microphone that is gone";

private:
    std::shared_ptr<std::string> routeAtTheEnd_;
    app::ScreensMainJob inner_;
};

} // namespace

// The title screen sends the owner to the set-up screen when the saved microphone is gone;
// without a window its start button is pressed, which keeps the route in use, and the session
// runs on the input there is.
TEST(HeadlessScreens, AGoneMicrophoneLeadsThroughTheSetupScreensStart) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    auto route = std::make_shared<std::string>();
    const auto run =
        launch_test::launch(std::make_unique<GoneMicrophoneJob>(route),
                            {"--headless", "--monitor", "--data-dir", testsupport::makeTempDir("data"), "--audio-input",
                             "file:" + app::Launcher::packagedSamplePath(), "--speed", launch_test::kSpeed});
    ASSERT_EQ(run.status, 0) << run.out << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    EXPECT_TRUE(fs::exists(launch_test::field(run.out, "recording"))) << run.out;
    EXPECT_FALSE(route->empty());
    EXPECT_NE(*route, GoneMicrophoneJob::kGoneMicrophone) << "the set-up screen keeps the route in use";
}

// At real speed the session's last reports are queued when its input ends: the program waits
// for them before it ends. The owner's server gets "Monitoring has ended" and the feed its
// closing picture, and the summary counts the alert only once the server has taken it.
TEST(HeadlessScreens, AtRealSpeedTheClosingAlertAndTheLastFeedPictureGoBeforeTheProgramEnds) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    testpeer::SmtpTestPeer peer(
        testpeer::SmtpTestPeer::Options::make(testpeer::SmtpTestPeer::Mode::StartTLS, "owner", "pa55"));
    ASSERT_TRUE(peer.running()) << peer.log();
    ASSERT_TRUE(testpeer::certificates().ok);
    const std::string root = testsupport::makeTempDir("headless-real-speed");
    // Four seconds of the sample: a session too short to keep, whose end is reported all the same.
    const std::string input = root + "/short.wav";
    {
        std::string bytes = readAll(app::Launcher::packagedSamplePath());
        const std::uint32_t dataBytes = 4 * 32000; // 16-bit mono at 16,000 Hz
        ASSERT_GT(bytes.size(), 44u + dataBytes);
        bytes.resize(44 + dataBytes);
        const std::uint32_t riff = 36 + dataBytes;
        std::memcpy(bytes.data() + 4, &riff, 4);
        std::memcpy(bytes.data() + 40, &dataBytes, 4);
        std::ofstream(input, std::ios::binary) << bytes;
    }
    const int status =
        runChild(root, peer, {std::string(kInputVariable) + "=" + input, std::string(kSpeedVariable) + "=1"});
    const std::string out = readAll(root + "/out.txt"), err = readAll(root + "/err.txt");
    ASSERT_EQ(status, 0) << out << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);

    const std::string ended = "Tessivon - " + platform::localizedString("EMAIL_ALERT_END_MONITORING", "Tessivon");
    bool endMailed = false;
    for (const auto& mail : peer.received())
        endMailed = endMailed || mail.header("Subject") == ended;
    EXPECT_TRUE(endMailed) << peer.log() << out;
    EXPECT_EQ(out.find("Not sent"), std::string::npos) << out;

    // The feed's closing picture ("F") is in the cloud folder.
    bool closingPicture = false;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root + "/cloud", ec))
        closingPicture = closingPicture || e.path().filename().string().ends_with("F.jpg");
    EXPECT_TRUE(closingPicture) << "no closing feed picture under " << root << "/cloud";
}
