// A recordings disk that stops answering under a live microphone (a private sound server). The
// whole disk is held: the recording's encoder takes nothing and neither does the log's file,
// which lives on the same disk; every thread that logs meanwhile must go on. The room the
// writer holds for the disk is made small (seconds rather than a minute) so that the rows keep
// their meaning, within the room and past it, in a few seconds of the session. Held for "30 s":
// the stall fits in the room and nothing is lost; held for "80 s": past the room, what the disk
// could not take is silence at its place, counted and said as the disk's. Either way the
// recording lasts as long as the session, in frames, and the session's time (what the window's
// timer shows) goes on through the stall. The program judged by its own counts: the writer's
// frames, the session's time; no wall-clock measure.

#include "LaunchSupport.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/LogFile.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/LostSoundCause.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/media/MediaReader.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_DISK_UNDER_A_LIVE_MICROPHONE_CHILD";
constexpr const char* kDataVariable = "TESSIVON_DISK_UNDER_A_LIVE_MICROPHONE_DATA";
constexpr double kRecordingRate = 16000.0;
// The room held for the disk in this test (the writer rounds it up to a little over 4 s).
constexpr double kHeldRoom = 2.0;
// The session's seconds before the disk stops answering, and its length (long enough to keep).
constexpr double kBeforeTheStall = 12.0;
constexpr double kSessionSeconds = 34.0;
// Seconds of sound the held disk lets wait (within the room), or lets be lost (past it).
constexpr double kHeldWithin = 3.0;
constexpr double kLostPast = 3.0;
// How far the analysis (and so the timer) may trail the writer while both go on.
constexpr double kTimerLag = 1.0;

enum class Row { WithinTheHold, PastTheHold };

struct Seen {
    bool held = false, released = false, gaveUp = false;
    double timeAtHold = 0, timeAtRelease = 0;
    std::int64_t waitingAtRelease = 0, lostAtRelease = 0, lostAtEnd = 0;
    std::shared_ptr<audio::AudioFileWriter> writer;
};

// Holds the disk once kBeforeTheStall seconds are recorded, lets it go when the row's amount of
// sound waits (or was lost), and stops the session with SIGINT at kSessionSeconds.
class HoldTheDisk : public app::MainJob {
public:
    HoldTheDisk(Row row, Seen& seen) : row_(row), seen_(seen) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK)
            look();
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        release();
        inner_->finalise(std::move(done));
    }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    void release() {
        if (seen_.writer)
            seen_.writer->holdEncoderForTesting(false);
        platform::LogFile::holdForTesting(false);
    }
    void look() {
        platform::dispatch::afterMain(0.05, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            if (model.audioState() != session::AudioModel::kMonitoring)
                return;
            const double now = model.audioCurrentTimeIntoRecording();
            if (!seen_.held) {
                auto engine = model.roze();
                if (now >= kBeforeTheStall && engine && (seen_.writer = engine->recordingWriter())) {
                    seen_.writer->holdEncoderForTesting(true);
                    platform::LogFile::holdForTesting(true);
                    seen_.held = true;
                    seen_.timeAtHold = now;
                    heldSince_ = std::chrono::steady_clock::now();
                }
            } else if (!seen_.released) {
                const audio::AudioFileWriter& w = *seen_.writer;
                const bool enough = row_ == Row::WithinTheHold
                                        ? w.framesAwaitingEncoder() >= std::int64_t(kHeldWithin * kRecordingRate)
                                        : w.framesLostToGaps() >= std::int64_t(kLostPast * kRecordingRate);
                // Only a program that stopped taking sound gets here: it fails the test below.
                const bool stuck = std::chrono::steady_clock::now() - heldSince_ > std::chrono::seconds(60);
                if (enough || stuck) {
                    seen_.gaveUp = stuck && !enough;
                    seen_.timeAtRelease = now;
                    seen_.waitingAtRelease = w.framesAwaitingEncoder();
                    seen_.lostAtRelease = w.framesLostToGaps();
                    seen_.released = true;
                    release();
                }
            } else if (now >= kSessionSeconds && !stopped_) {
                stopped_ = true;
                seen_.lostAtEnd = seen_.writer->framesLostToGaps();
                kill(getpid(), SIGINT);
                return;
            }
            look();
        });
    }

    Row row_;
    Seen& seen_;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point heldSince_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void runChild(Row row) {
    testsupport::PulseAudioServer server;
    if (!launch_test::startPrivateSoundServer(server))
        return;
    audio::AudioFileWriter::setMostSecondsHeldForTesting(kHeldRoom);
    // What the window's status line would say: the model posts each loss as the session's news.
    std::mutex statusM;
    std::vector<std::string> status;
    platform::ObserverToken watching(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::kAudioModelNotificationStatusMessage), [&](const platform::Notification& n) {
            if (const auto* text = n.objectAs<std::string>()) {
                std::lock_guard lock(statusM);
                status.push_back(*text);
            }
        }));
    Seen seen;
    const auto run = launch_test::launch(std::make_unique<HoldTheDisk>(row, seen),
                                         {"--headless", "--monitor", "--data-dir", std::getenv(kDataVariable)});
    std::printf("%s\nexit status: %d\n", run.out.c_str(), run.status);
    std::printf("held %d released %d gave-up %d\n", int(seen.held), int(seen.released), int(seen.gaveUp));
    std::printf("time-at-hold %.3f\ntime-at-release %.3f\n", seen.timeAtHold, seen.timeAtRelease);
    std::printf("waiting-at-release %lld\nlost-at-release %lld\nlost-at-end %lld\n", (long long)seen.waitingAtRelease,
                (long long)seen.lostAtRelease, (long long)seen.lostAtEnd);
    std::printf("lost-in-all %lld\nsession-seconds %.4f\n", seen.writer ? (long long)seen.writer->framesLostToGaps() : -1LL,
                session::AudioModel::sharedInstance().audioCurrentTimeIntoRecording());
    {
        std::lock_guard lock(statusM);
        for (const std::string& line : status)
            std::printf("status-line %s\n", line.c_str());
    }
    std::printf("account %s\n", session::AudioModel::sharedInstance().missingSoundSummaryText().c_str());
    std::printf("stderr:\n%s\n", run.err.c_str());
    std::fflush(stdout);
    unsetenv("PULSE_SERVER");
}

// How often `words` stand in `text`.
int timesSaid(const std::string& text, std::string_view words) {
    int times = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + words.size()))
        ++times;
    return times;
}

// Every line the child printed under `name`, each without its name.
std::vector<std::string> lines(const std::string& text, const std::string& name) {
    std::vector<std::string> found;
    for (auto at = text.find("\n" + name + " "); at != std::string::npos; at = text.find("\n" + name + " ", at + 1)) {
        const auto from = at + name.size() + 2;
        found.push_back(text.substr(from, text.find('\n', from) - from));
    }
    return found;
}

double number(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + name.size() + 2);
}

struct Case {
    Row row;
    const char* name;
};

class RecordingsDiskHeldUnderALiveMicrophone : public ::testing::TestWithParam<Case> {};

} // namespace

// The disk held under a live microphone lost sound unsaid: every thread that logged waited for
// the disk (the log is on it), the engine's queue among them, so its ring overflowed and the
// blocks were dropped before the writer, blamed on a machine that could not keep up; the
// session's time stood still for the stall and then counted only the sound kept.
TEST_P(RecordingsDiskHeldUnderALiveMicrophone, MachineCannotKeepUpIsNotSaidForADiskAndNothingIsLostUnsaid) {
    const Case& c = GetParam();
    if (std::getenv(kChildVariable)) {
        runChild(c.row);
        return;
    }
    const std::string data = testsupport::makeTempDir("data");
    const std::string printed = testsupport::runThisTestInChild(
        {std::string(kChildVariable) + "=1", std::string(kDataVariable) + "=" + data}, 300);
    if (const auto skip = printed.find("skip: "); skip != std::string::npos)
        GTEST_SKIP() << printed.substr(skip);
    const std::string text = printed.substr(0, printed.find("\nstderr:\n"));

    ASSERT_NE(text.find("held 1 released 1 gave-up 0"), std::string::npos)
        << "the held disk stopped the sound on its way to the writer\n" << printed;
    // The session's time went on while the disk was held: at least what the writer took meanwhile.
    const double heldSeconds = c.row == Row::WithinTheHold ? kHeldWithin : kLostPast;
    EXPECT_GE(number(text, "time-at-release") - number(text, "time-at-hold"), heldSeconds - kTimerLag) << text;

    EXPECT_NE(text.find("exit status: 0"), std::string::npos) << printed;
    const std::string note = launch_test::field(text, "note");
    EXPECT_EQ(note.find("could not keep up"), std::string::npos) << "a disk's loss blamed on the machine\n" << text;
    const double lost = number(text, "lost-in-all") / kRecordingRate;
    const auto said = note.find("Sound missing: ");
    // The disk's loss, where it is said: the end line the program prints, the session's account
    // (the stored summary reads it) and the window's status line while the session runs.
    const std::string_view diskWords = platform::audio::lostSoundCauseWords(platform::audio::LostSoundCause::SlowDisk);
    const auto accounts = lines(text, "account");
    const std::string account = accounts.empty() ? std::string() : accounts.front();
    std::string statusSaid;
    for (const std::string& line : lines(text, "status-line"))
        if (line.find("Sound missing: ") != std::string::npos)
            statusSaid += line + "\n";
    if (c.row == Row::WithinTheHold) {
        EXPECT_EQ(lost, 0.0) << text;
        EXPECT_EQ(said, std::string::npos) << text;
        EXPECT_EQ(account, "") << text;
        EXPECT_EQ(statusSaid, "") << text;
    } else {
        EXPECT_GE(lost, kLostPast) << text;
        ASSERT_NE(said, std::string::npos) << text;
        EXPECT_NEAR(std::atof(note.c_str() + said + std::strlen("Sound missing: ")), lost, 0.15) << text;
        // Said once, with its true cause, in each place.
        EXPECT_EQ(timesSaid(note, diskWords), 1) << "the end line does not say the disk's loss once\n" << text;
        EXPECT_EQ(timesSaid(account, diskWords), 1) << "the session's account does not hold the disk's loss once\n" << text;
        EXPECT_EQ(timesSaid(statusSaid, diskWords), 1) << "the window does not say the disk's loss once\n" << text;
        EXPECT_EQ(statusSaid.find("could not keep up"), std::string::npos) << text;
    }

    // The recording lasts as long as the session: every block, or silence in its place.
    const std::string recording = launch_test::field(text, "recording");
    ASSERT_TRUE(fs::exists(recording)) << text;
    auto opened = platform::media::MediaReader::open(recording);
    ASSERT_TRUE(opened) << opened.error;
    const double sessionFrames = number(text, "session-seconds") * kRecordingRate;
    EXPECT_NEAR(double(opened.reader->lengthFrames()), sessionFrames, 2 * 1024.0) << text;
}

INSTANTIATE_TEST_SUITE_P(, RecordingsDiskHeldUnderALiveMicrophone,
                         ::testing::Values(Case{Row::WithinTheHold, "HeldFor30sWithinTheHold"},
                                           Case{Row::PastTheHold, "HeldFor80sPastTheHold"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
