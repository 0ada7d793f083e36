// A stop, and the program's end, with the disks held by seams where a write would be held (the
// recording's encoder inside its write, the log's writer inside its write), as a frozen file
// system holds them. The stop says that it waits for the recordings disk, and for how long, on
// the terminal and on the monitoring screen's status line, and those words stay while it waits;
// at its limit (made short here) it keeps what the file took, says what it could not write, and
// the program ends by itself: the log's last lines said as not written, and the last line saying
// what may keep the process. A later start finds the session's files whole. Judged on what the
// program says and the files it leaves; only a hung program meets the safety bound.

#include "LaunchSupport.h"
#include "app/ExitDeadline.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "frame/Notifications.h"
#include "platform/LogFile.h"
#include "platform/NotificationCenter.h"
#include "platform/media/MediaReader.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_EXIT_BOUND_CHILD";
constexpr const char* kHoldLogVariable = "TESSIVON_EXIT_BOUND_HOLD_LOG";
// The stop's wait for the recordings disk, cut from minutes to seconds.
constexpr double kStopBound = 3.0;
// The program's end beyond that wait, cut too: the program ends within 23 s of the stop.
constexpr double kBeyondTheDisk = 20.0;
// The child's session, its stop and its end: a child still running after this is hung, and the
// test fails on it (the program's own bound, and the session before it, with room to spare).
constexpr double kChildPatience = 120.0;
// Recorded seconds before the disks stop answering: a session long enough to keep.
constexpr double kRecordedBeforeTheHold = 36.0;
constexpr double kRecordingRate = 16000.0;
constexpr const char* kWaitingWords = "Waiting for the recordings disk, which does not answer: ";
constexpr const char* kGaveUpWords = "The recordings disk did not answer for 3 s: the last ";
// Words of the recording-length check's internals, never the owner's to read.
constexpr const char* kInternals[] = {"Watch Dog", "Elapsed:", "Duration of Recording"};

// What the child saw of the stop, line by line, for the parent to read.
struct Seen {
    std::vector<std::string> lines;
};

// The monitoring screen's status line as the owner sees it ("" when there is none).
std::string statusLineShown(const app::MainJob::Context& context) {
    auto* main = context.program ? context.program->mainViewController() : nullptr;
    auto* monitor = main ? dynamic_cast<screens::MonitorAndPlaybackVC*>(main->monitoringScreen()) : nullptr;
    if (!monitor || !monitor->views().feedbackField)
        return {};
    return monitor->views().feedbackField->text().toStdString();
}

// Once the session has recorded kRecordedBeforeTheHold, holds the recording's file (and the
// log's, when asked) and sends SIGTERM: nothing releases them. While the stop runs, notes every
// status message and the status line shown after it.
class HoldTheDisksAndStop : public app::MainJob {
public:
    HoldTheDisksAndStop(bool holdLog, std::shared_ptr<Seen> seen) : holdLog_(holdLog), seen_(std::move(seen)) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        context_ = context;
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK)
            look();
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        // Registered after the screen's own observers: the screen has taken each message first.
        auto& centre = platform::NotificationCenter::defaultCenter();
        tokens_.emplace_back(centre.addObserver(std::string(notifications::kAudioModelNotificationStatusMessage),
                                                [this](const platform::Notification& n) {
                                                    if (const auto* text = n.objectAs<std::string>())
                                                        seen_->lines.push_back("status: " + *text);
                                                    seen_->lines.push_back("shown: " + statusLineShown(context_));
                                                }));
        tokens_.emplace_back(centre.addObserver(std::string(audio::kAudioFileWriterNotificationStopGaveUp),
                                                [this](const platform::Notification&) {
                                                    seen_->lines.push_back("shown at the limit: " +
                                                                           statusLineShown(context_));
                                                    saveScreenshot("stop-waits-at-the-limit.png");
                                                }));
        inner_->finalise([this, done = std::move(done)](Summary s) {
            seen_->lines.push_back("shown at the end: " + statusLineShown(context_));
            done(std::move(s));
        });
    }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    // The screens as they are, beside the test program, for a person to look at.
    void saveScreenshot(const std::string& name) const {
        QWidget* window = context_.program ? context_.program->window() : nullptr;
        if (!window)
            return;
        const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
        std::error_code ec;
        fs::create_directories(folder, ec);
        window->grab().save(QString::fromStdString((folder / name).string()));
    }
    void look() {
        platform::dispatch::afterMain(0.25, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            if (model.audioState() != session::AudioModel::kMonitoring)
                return;
            const auto engine = model.roze();
            const auto writer = engine ? engine->recordingWriter() : nullptr;
            if (model.audioCurrentTimeIntoRecording() < kRecordedBeforeTheHold || !writer) {
                look();
                return;
            }
            writer->holdFileForTesting(true);
            if (holdLog_)
                platform::LogFile::holdForTesting(true);
            kill(getpid(), SIGTERM);
        });
    }

    bool holdLog_;
    std::shared_ptr<Seen> seen_;
    Context context_;
    std::vector<platform::ObserverToken> tokens_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The child's part: the session, what it printed, and then the program's own end.
void runChild(const std::string& root, bool holdLog) {
    audio::AudioFileWriter::setMostSecondsAStopWaitsForTesting(kStopBound);
    app::ExitDeadline::setBeyondTheDiskForTesting(kBeyondTheDisk);
    auto seen = std::make_shared<Seen>();
    const auto run = launch_test::launch(
        std::make_unique<HoldTheDisksAndStop>(holdLog, seen),
        {"--headless", "--monitor", "--data-dir", root + "/data", "--audio-input", "file:" + root + "/room.m4a",
         "--speed", launch_test::kSpeed});
    launch_test::printForTheParentAndEnd(root + "/printed.txt", run, seen->lines);
}

// Runs the child for `root`; what it printed.
std::string runHeldStop(const std::string& root, bool holdLog) {
    EXPECT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, 60.0));
    testsupport::runThisTestInChild(
        {std::string(kChildVariable) + "=" + root, std::string(kHoldLogVariable) + "=" + (holdLog ? "1" : "0")},
        kChildPatience);
    return testsupport::ChildProgram::read(root + "/printed.txt");
}

bool childHere() {
    if (const char* root = std::getenv(kChildVariable)) {
        runChild(root, std::string(std::getenv(kHoldLogVariable)) == "1");
        return true;
    }
    return false;
}

std::vector<std::string> seenLines(const std::string& printed, const std::string& kind) {
    std::vector<std::string> found;
    const std::string label = "\nseen " + kind + ": ";
    for (auto at = printed.find(label); at != std::string::npos; at = printed.find(label, at + 1)) {
        const auto from = at + label.size();
        found.push_back(printed.substr(from, printed.find('\n', from) - from));
    }
    return found;
}

} // namespace

// A SIGTERM with the recordings disk and the log's disk not answering: the stop said it waited
// "up to 10 minutes" and the program was still running 702 s later (the log's close joined a
// writer stuck in its write; the recording's encoder was joined without a bound). The program
// ends by itself within the bound it states, says what it could not write, and a later start
// finds the session whole.
TEST(ExitBound, ExitEndsWithinItsBoundWithTheRecordingAndTheLogHeldAtASignal) {
    if (childHere())
        return;
    const std::string root = testsupport::makeTempDir("exit-bound");
    const std::string printed = runHeldStop(root, true);
    ASSERT_FALSE(printed.empty()) << "the child did not end by itself";
    const std::string out = printed.substr(0, printed.find("\nstderr:\n"));
    const std::string err = printed.substr(printed.find("\nstderr:\n") + 9);

    EXPECT_NE(out.find(std::string("tessivon: ") + kWaitingWords), std::string::npos) << printed;
    EXPECT_NE(out.find("The stop waits up to 3 s for it."), std::string::npos) << "the bound it states\n" << printed;
    EXPECT_NE(out.find(std::string("tessivon: ") + kGaveUpWords), std::string::npos) << printed;
    EXPECT_NE(launch_test::field(out, "note").find(kGaveUpWords), std::string::npos) << printed;
    EXPECT_NE(out.find("exit status: 0"), std::string::npos) << printed;
    // What the log could not write, and what may keep the process, its last line.
    EXPECT_NE(err.find("tessivon: the log's last "), std::string::npos) << err;
    EXPECT_NE(err.find(" could not be written to "), std::string::npos) << err;
    const std::string lastLine = "tessivon: the program has ended; a write to a disk that does not answer may keep its "
                                 "process until that disk answers\n";
    ASSERT_GE(err.size(), lastLine.size()) << err;
    EXPECT_EQ(err.substr(err.size() - lastLine.size()), lastLine) << err;

    // A later start of the program on the same data folder: the folder is free, the store whole,
    // the session's files in place and its recording readable up to where the disk stopped.
    const std::string recording = launch_test::field(out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << printed;
    const auto later = launch_test::launch(launch_test::programJob(), {"--headless", "--data-dir", root + "/data"});
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_EQ(later.err.find("damaged"), std::string::npos) << later.err;
    EXPECT_EQ(later.err.find("holds the data folder"), std::string::npos) << later.err;
    ASSERT_TRUE(fs::exists(recording)) << "the later start put the recording aside\n" << later.err;
    auto opened = platform::media::MediaReader::open(recording);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_GE(double(opened.reader->lengthFrames()), (kRecordedBeforeTheHold - 6.0) * kRecordingRate);
    const std::string stem = fs::path(recording).stem().string();
    const fs::path summaries = fs::path(root) / "data" / "Private Documents" / "Session Summaries";
    for (const fs::path& kept : {summaries / (stem + ".his"), summaries / (stem + ".sob"),
                                 summaries / (stem + "[000].arl"), fs::path(recording).replace_extension(".jpg")}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(kept, ec), 0u) << kept << "\n" << printed;
    }
}

// A stop held by a recordings disk that did not answer said so, and a minute later the
// recording-length check's figures replaced those words on the status line and in the end
// line; the stop waited past the 10 minutes it stated. The words stay on the terminal and on
// the monitoring screen while the stop waits; nothing of the check shows; at the limit the stop
// keeps what it has, says what it could not write, and the session ends.
TEST(ExitBound, StopWaitsAndSaysSoOnTheTerminalAndOnTheStatusLine) {
    if (childHere())
        return;
    const std::string root = testsupport::makeTempDir("stop-waits");
    const std::string printed = runHeldStop(root, false);
    ASSERT_FALSE(printed.empty()) << "the child did not end by itself";
    const std::string out = printed.substr(0, printed.find("\nstderr:\n"));

    // The terminal.
    const auto waiting = out.find(std::string("tessivon: ") + kWaitingWords);
    ASSERT_NE(waiting, std::string::npos) << printed;
    EXPECT_NE(out.find("The stop waits up to 3 s for it.", waiting), std::string::npos) << printed;
    const auto gaveUp = out.find(std::string("tessivon: ") + kGaveUpWords);
    ASSERT_NE(gaveUp, std::string::npos) << printed;
    EXPECT_LT(waiting, gaveUp);
    const std::string note = launch_test::field(out, "note");
    EXPECT_NE(note.find(kGaveUpWords), std::string::npos) << note;
    EXPECT_NE(note.find("what it took before is kept"), std::string::npos) << note;

    // The status line: from the moment the stop said it waits, it kept saying so until the limit.
    const auto statuses = seenLines(printed, "status");
    const auto shown = seenLines(printed, "shown");
    bool waitingSaid = false;
    for (const std::string& line : shown) {
        if (line.find(kGaveUpWords) != std::string::npos)
            break;
        if (line.find(kWaitingWords) != std::string::npos)
            waitingSaid = true;
        else if (waitingSaid)
            ADD_FAILURE() << "the waiting words were replaced by: " << line << "\n" << printed;
    }
    EXPECT_TRUE(waitingSaid) << "the status line never said the stop waits\n" << printed;
    const auto atTheLimit = seenLines(printed, "shown at the limit");
    ASSERT_EQ(atTheLimit.size(), 1u) << printed;
    EXPECT_NE(atTheLimit.front().find(kWaitingWords), std::string::npos)
        << "the waiting words did not stay until the limit\n" << printed;
    // Nothing of the recording-length check, anywhere the owner reads.
    for (const char* internal : kInternals) {
        EXPECT_EQ(out.find(internal), std::string::npos) << internal << "\n" << printed;
        for (const std::string& line : statuses)
            EXPECT_EQ(line.find(internal), std::string::npos) << line;
        for (const std::string& line : seenLines(printed, "shown at the end"))
            EXPECT_EQ(line.find(internal), std::string::npos) << line;
    }
    // The session ends at the limit with what it kept.
    EXPECT_NE(out.find("exit status: 0"), std::string::npos) << printed;
    const std::string recording = launch_test::field(out, "recording");
    EXPECT_TRUE(fs::exists(recording)) << printed;
}
