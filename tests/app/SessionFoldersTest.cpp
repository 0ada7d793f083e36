// The folders a session writes to, changed under a running program: the data folder moved or
// removed in the middle of a session, and the recordings folder exchanged for a link while a
// session starts. Whole headless sessions of the packaged sample, the platform clock driven by
// the recording.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/SessionMainJob.h"
#include "session/AudioModel.h"
#include "session/RecordedWhileAway.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using launch_test::field;

// Every entry below `folder` (nothing when it does not exist).
std::vector<std::string> entriesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path().string());
    return found;
}

std::string tail(const std::string& text) {
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

// Runs the whole program's session (on its screens, so that the picture is taken) with
// `action` run after `seconds` of the session.
launch_test::Launched monitorActingAfter(const std::string& data, double seconds, std::function<void()> action) {
    return launch_test::launch(std::make_unique<launch_test::ActAfter>(seconds, std::move(action)),
                               {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                "file:" + app::Launcher::packagedSamplePath(), "--speed", launch_test::kSpeed});
}

// Runs `action` after `seconds` of the platform clock, then gives the session `bound` more seconds
// of the program's own clock to end. A session still monitoring then is stopped as a signal would
// stop it, and `missed` says so: a program that missed what `action` did fails in seconds with
// that reason, never by the test's time limit.
class ActThenBound : public app::MainJob {
public:
    ActThenBound(double seconds, double bound, std::function<void()> action, std::string& missed)
        : seconds_(seconds), bound_(bound), action_(std::move(action)), missed_(missed) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        if (!outcome.isOK)
            return outcome;
        platform::dispatch::afterMain(seconds_, [this, stop = context.stop, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            action_();
            platform::dispatch::afterMain(bound_, [this, stop, alive] {
                if (!alive.lock() ||
                    session::AudioModel::sharedInstance().audioState() != session::AudioModel::kMonitoring)
                    return;
                missed_ = "the session was still monitoring " + std::to_string(bound_) +
                          " s (the program's clock) after its data folder was removed";
                stop();
            });
        });
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override { inner_->finalise(std::move(done)); }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    double seconds_, bound_;
    std::function<void()> action_;
    std::string& missed_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Runs `action` at `point` of every session start while it lives.
class StartHook {
public:
    StartHook(session::AudioModel::StartPoint point, std::function<void()> action) {
        session::AudioModel::setSessionStartHookForTesting(
            [point, action = std::move(action)](session::AudioModel::StartPoint at) {
                if (at == point)
                    action();
            });
    }
    ~StartHook() { session::AudioModel::setSessionStartHookForTesting(nullptr); }
};

} // namespace

// The data folder renamed while a session ran was told as a full disk (exit 1, "0 MB free"), the
// summary said no recording was kept, and the recording stayed under its first name in the moved
// folder with none of its companions. The session finishes where its folder now lies.
TEST(SessionFolders, DataFolderMovedMidSessionKeepsTheWholeSessionWhereItNowLies) {
    const std::string root = testsupport::makeTempDir("moved");
    const std::string data = root + "/data", moved = root + "/moved";
    const auto run = monitorActingAfter(data, 10.0, [data, moved] { fs::rename(data, moved); });

    EXPECT_EQ(run.status, 0) << run.out << tail(run.err);
    EXPECT_EQ(run.out.find("  disk:"), std::string::npos) << "a folder moved is no full disk\n" << run.out;
    const std::string recording = field(run.out, "recording");
    ASSERT_TRUE(recording.starts_with(moved + "/")) << run.out;
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    EXPECT_NE(recording.find(" (0-01).m4a"), std::string::npos) << "named after its duration: " << recording;

    const std::string stem = fs::path(recording).stem().string();
    const fs::path recordings = fs::path(moved) / "Private Documents" / "Session Recordings";
    const fs::path summaries = fs::path(moved) / "Private Documents" / "Session Summaries";
    // The picture lies beside the recording, the other companions in the summaries folder.
    for (const fs::path& file : {recordings / (stem + ".jpg"), summaries / (stem + ".his"),
                                 summaries / (stem + ".sob"), summaries / (stem + "[000].arl")}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(file, ec), 0u) << file << " " << ec.message() << "\n" << run.out;
        EXPECT_NE(run.out.find("    " + file.string() + "\n"), std::string::npos) << "listed: " << file << "\n"
                                                                                 << run.out;
    }
    EXPECT_FALSE(fs::exists(summaries / session::AudioModel::kSessionFilesReserveName)) << "the room was given back";
    // Nothing of the session is left under its first name.
    for (const auto& entry : entriesBelow(recordings))
        EXPECT_TRUE(entry == recording || entry == (recordings / (stem + ".jpg")).string() ||
                    entry == (recordings / session::RecordedWhileAway::kMarkName).string())
            << entry;
}

// A removed data folder was a full disk too: a failed look at the free space read as 0 bytes.
// It is said as gone, never as a full disk, and the session is no success.
TEST(SessionFolders, DataFolderRemovedMidSessionIsSaidAsGoneNotAsAFullDisk) {
    const std::string root = testsupport::makeTempDir("removed");
    const std::string data = root + "/data";
    std::string missed;
    const auto run = launch_test::launch(
        // The session looks for its folder every minute of its clock: two are its bound.
        std::make_unique<ActThenBound>(10.0, 120.0,
                                       [data] {
                                           std::error_code ec;
                                           fs::remove_all(data, ec);
                                       },
                                       missed),
        {"--headless", "--monitor", "--data-dir", data, "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
         "--speed", launch_test::kSpeed});

    ASSERT_EQ(missed, "") << run.out << tail(run.err);
    EXPECT_EQ(run.status, 1) << run.out << tail(run.err);
    EXPECT_EQ(run.out.find("  disk:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("The disk is full"), std::string::npos) << run.out;
    EXPECT_NE(field(run.out, "note").find("folder was removed"), std::string::npos) << run.out;
    EXPECT_EQ(field(run.out, "recording"), "none kept") << run.out;
}

// A recordings folder exchanged for a link during the start: the session's recording and the
// room kept for its files were made in the folder the link led to. Exchanged before the start
// opens its folders, the start is refused and says why; exchanged after, the session goes on in
// the folder it opened. Either way nothing is made outside.
TEST(SessionFolders, RecordingsFolderSwappedForALinkDuringTheStartMakesNothingOutside) {
    struct Case {
        const char* name;
        session::AudioModel::StartPoint point;
        bool starts;
    };
    for (const Case& c : {Case{"before the folders are opened", session::AudioModel::StartPoint::BeforeFoldersOpen, false},
                          Case{"before the files are made", session::AudioModel::StartPoint::BeforeFilesMade, true}}) {
        SCOPED_TRACE(c.name);
        const std::string root = testsupport::makeTempDir("swapped");
        const std::string data = root + "/data", outside = root + "/outside";
        fs::create_directories(outside);
        const fs::path recordings = fs::path(data) / "Private Documents" / "Session Recordings";
        const fs::path aside = recordings.string() + " (aside)";
        StartHook hook(c.point, [&] {
            fs::rename(recordings, aside);
            fs::create_directory_symlink(outside, recordings);
        });
        const auto run = launch_test::launch(std::make_unique<app::SessionMainJob>(),
                                             {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                              "file:" + app::Launcher::packagedSamplePath(), "--speed",
                                              launch_test::kSpeed});

        const auto madeOutside = entriesBelow(outside);
        EXPECT_TRUE(madeOutside.empty()) << "made outside: " << madeOutside.front();
        if (c.starts) {
            EXPECT_EQ(run.status, 0) << run.out << tail(run.err);
            const std::string recording = field(run.out, "recording");
            EXPECT_TRUE(recording.starts_with(aside.string() + "/")) << run.out;
            EXPECT_TRUE(fs::exists(recording)) << run.out;
        } else {
            EXPECT_NE(run.status, 0) << run.out;
            EXPECT_NE(run.err.find("monitoring could not be started: the recordings folder " + recordings.string()),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("a link is not followed"), std::string::npos) << tail(run.err);
        }
    }
}
