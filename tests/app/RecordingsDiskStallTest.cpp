// A headless session whose recordings disk stops answering for a while, as a disk spinning up
// or a network share does: the session's writer is held up (its encoder takes nothing) once
// the session has recorded a while, and let go once a given amount of sound waits for it. The
// amounts are counted in frames of the recording, never in seconds of the wall. And a session
// whose recordings disk fails under it (a write that returns an error).

#include "LaunchSupport.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "platform/Dispatch.h"
#include "platform/media/MediaReader.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The recording's rate (the session records at 16 kHz unless the owner asks for 8 kHz).
constexpr double kRecordingRate = 16000.0;
// Recorded seconds before the disk stops answering.
constexpr double kRecordedBeforeTheStall = 15.0;

// What a stalled disk showed when it was let go; outlives the job, which the launcher owns.
struct Stall {
    bool letGoneOf = false;
    std::int64_t waitingAtLetGo = 0, lostAtLetGo = 0;
    std::shared_ptr<audio::AudioFileWriter> writer; // the one held, for a look at the end
};

// Holds up the session's disk once `before` seconds are recorded, and lets it go when
// `letGo(writer)` says so.
class StallTheDisk : public app::MainJob {
public:
    using LetGo = std::function<bool(const audio::AudioFileWriter&)>;
    StallTheDisk(double before, LetGo letGo, std::shared_ptr<Stall> stall)
        : before_(before), letGo_(std::move(letGo)), stall_(std::move(stall)) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK)
            look();
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        if (stall_->writer)
            stall_->writer->holdEncoderForTesting(false);
        inner_->finalise(std::move(done));
    }

private:
    void look() {
        platform::dispatch::afterMain(0.05, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            if (model.audioState() != session::AudioModel::kMonitoring)
                return;
            Stall& s = *stall_;
            if (!s.writer) {
                auto engine = model.roze();
                if (model.audioCurrentTimeIntoRecording() >= before_ && engine &&
                    (s.writer = engine->recordingWriter()))
                    s.writer->holdEncoderForTesting(true);
            } else if (letGo_(*s.writer)) {
                s.waitingAtLetGo = s.writer->framesAwaitingEncoder();
                s.lostAtLetGo = s.writer->framesLostToGaps();
                s.writer->holdEncoderForTesting(false);
                s.letGoneOf = true;
                return;
            }
            look();
        });
    }

    double before_;
    LetGo letGo_;
    std::shared_ptr<Stall> stall_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

std::int64_t framesOf(const std::string& recording) {
    auto opened = platform::media::MediaReader::open(recording);
    EXPECT_TRUE(opened) << recording << ": " << opened.error;
    return opened ? opened.reader->lengthFrames() : -1;
}

// The packaged sample `times` times over, as one recording (16-bit PCM in a RIFF file).
std::string sampleRepeated(int times) {
    std::ifstream in(app::Launcher::packagedSamplePath(), std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = wav.find("data");
    EXPECT_NE(data, std::string::npos);
    std::uint32_t size = 0;
    std::memcpy(&size, wav.data() + data + 4, 4);
    std::string out = wav.substr(0, data + 8);
    for (int i = 0; i < times; ++i)
        out += wav.substr(data + 8, size);
    const std::uint32_t dataSize = size * static_cast<std::uint32_t>(times);
    const std::uint32_t riffSize = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + data + 4, &dataSize, 4);
    std::memcpy(out.data() + 4, &riffSize, 4);
    const std::string path = testsupport::makeTempDir("long-input") + "/long.wav";
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

launch_test::Launched runSession(std::unique_ptr<app::MainJob> job, const std::string& input) {
    return launch_test::launch(std::move(job),
                               {"--headless", "--monitor", "--data-dir", testsupport::makeTempDir("data"),
                                "--audio-input", "file:" + input, "--speed", launch_test::kSpeed});
}

} // namespace

// The disk stopped answering for 30 s, 15 s into the session: the writer waited two seconds a
// block, five refusals ended the session at the thaw, and the recording was thrown away as too
// short, with an exit of 0. The writer holds the sound for the disk: the session runs to its
// end, its recording is kept whole (as long as that of the same session on a disk that never
// stalled), nothing is said lost, and the exit is 0.
TEST(RecordingsDiskStalls, ThirtySecondsOfAFrozenDiskLoseNothing) {
    const std::string input = app::Launcher::packagedSamplePath();
    const auto steady = runSession(launch_test::programJob(), input);
    ASSERT_EQ(steady.status, 0) << steady.out;
    const std::int64_t whole = framesOf(launch_test::field(steady.out, "recording"));

    auto stall = std::make_shared<Stall>();
    auto job = std::make_unique<StallTheDisk>(
        kRecordedBeforeTheStall,
        [](const audio::AudioFileWriter& w) {
            return w.framesAwaitingEncoder() >= std::int64_t(30 * kRecordingRate) || w.framesLostToGaps() > 0;
        },
        stall);
    const auto run = runSession(std::move(job), input);
    ASSERT_TRUE(stall->letGoneOf) << "the disk was never held for 30 s\n" << run.out;
    EXPECT_EQ(stall->lostAtLetGo, 0) << "30 s fit in the room held for the disk";
    EXPECT_GE(stall->waitingAtLetGo, std::int64_t(30 * kRecordingRate));

    EXPECT_EQ(run.status, 0) << run.out;
    const std::string recording = launch_test::field(run.out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    EXPECT_NEAR(double(framesOf(recording)), double(whole), 1024.0) << run.out;
    EXPECT_EQ(launch_test::field(run.out, "note").find("Sound missing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(fs::path(recording).stem().string() + ".his"), std::string::npos) << run.out;
}

// Past the room held for the disk (more than a minute of sound), what the disk could not take
// is counted, written as silence at its place, and said with when it began; the session is
// kept, as long as the session, and, not ended by a fault, exits 0.
TEST(RecordingsDiskStalls, PastTheRoomHeldWhatIsLostIsCountedSaidAndKept) {
    const std::string input = sampleRepeated(3);
    constexpr double kLostSeconds = 10.0;
    auto stall = std::make_shared<Stall>();
    auto job = std::make_unique<StallTheDisk>(
        kRecordedBeforeTheStall,
        [](const audio::AudioFileWriter& w) { return w.framesLostToGaps() >= std::int64_t(kLostSeconds * kRecordingRate); },
        stall);
    const auto run = runSession(std::move(job), input);
    ASSERT_TRUE(stall->letGoneOf) << "the room held for the disk never filled\n" << run.out;
    EXPECT_GE(double(stall->waitingAtLetGo), audio::RozeManager::kSecondsHeldForSlowDisk * kRecordingRate)
        << "at least a minute is held for the disk";

    EXPECT_EQ(run.status, 0) << run.out;
    const std::string recording = launch_test::field(run.out, "recording");
    ASSERT_TRUE(fs::exists(recording)) << run.out;
    // Three times the packaged sample: 3 x 72 s.
    EXPECT_NEAR(double(framesOf(recording)), 3 * 72.0 * kRecordingRate, 1024.0) << run.out;
    const std::string note = launch_test::field(run.out, "note");
    const auto said = note.find("Sound missing: ");
    ASSERT_NE(said, std::string::npos) << run.out;
    const double seconds = std::stod(note.substr(said + std::strlen("Sound missing: ")));
    // Said in tenths of a second: all of the gap (which may grow by a few blocks after the disk
    // answers, until the writer sees it take data again).
    EXPECT_GE(seconds, kLostSeconds - 0.1) << note;
    EXPECT_NEAR(seconds, double(stall->writer->framesLostToGaps()) / kRecordingRate, 0.051) << note;
    ASSERT_EQ(stall->writer->heldAudioGaps().size(), 1u);
    EXPECT_EQ(note.find(" at " + stall->writer->heldAudioGaps()[0].began.substr(0, 5)) == std::string::npos, false)
        << "said with when it began\n" << note;
}

namespace {

constexpr const char* kFaultChildVariable = "TESSIVON_RECORDINGS_DISK_FAILS_CHILD";
constexpr const char* kFaultDataVariable = "TESSIVON_RECORDINGS_DISK_FAILS_DATA";
// Recorded seconds before the disk fails: a session this short would be too short to keep.
constexpr double kRecordedBeforeTheFault = 10.0;

} // namespace

// The recordings disk fails 10 s into a session: five refused blocks ended it with "The session
// could not be saved", the recording was thrown away as too short to keep, and the program
// exited 0. A fault is no short session: what was recorded is kept with its companion files,
// the end says what failed and what sound was lost when, and the program fails, as for the
// other early ends. (In a child process: the screens announce one failure per run.)
TEST(RecordingsDiskFails, WhatWasRecordedIsKeptTheLossIsSaidAndTheProgramFails) {
    if (std::getenv(kFaultChildVariable)) {
        // The session's file fails once that much is recorded.
        auto failTheDisk = std::make_unique<launch_test::ActWhenRecorded>(kRecordedBeforeTheFault, [] {
            const auto engine = session::AudioModel::sharedInstance().roze();
            if (const auto writer = engine ? engine->recordingWriter() : nullptr)
                writer->failFileForTesting("Input/output error");
        });
        const auto run = launch_test::launch(std::move(failTheDisk),
                                             {"--headless", "--monitor", "--data-dir", std::getenv(kFaultDataVariable),
                                              "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                                              "--speed", launch_test::kSpeed});
        std::printf("%s\nexit status: %d\nstderr:\n%s\n", run.out.c_str(), run.status, run.err.c_str());
        std::fflush(stdout);
        return;
    }
    const std::string data = testsupport::makeTempDir("data");
    const std::string printed = testsupport::runThisTestInChild(
        {std::string(kFaultChildVariable) + "=1", std::string(kFaultDataVariable) + "=" + data}, 300);
    const std::string text = printed.substr(0, printed.find("\nstderr:\n"));

    EXPECT_NE(text.find("exit status: 1"), std::string::npos) << printed;
    EXPECT_EQ(launch_test::field(text, "sound"), "lost: monitoring ended early; what was recorded up to then is kept")
        << text;
    const std::string note = launch_test::field(text, "note");
    EXPECT_EQ(note.rfind("The recording could not be written: Input/output error at ", 0), 0u) << text;
    EXPECT_NE(note.find("Sound missing: "), std::string::npos) << text;
    for (const char* wrong : {"could not be saved", "too short"})
        EXPECT_EQ(text.find(wrong), std::string::npos) << wrong << "\n" << text;

    const std::string recording = launch_test::field(text, "recording");
    ASSERT_TRUE(fs::exists(recording)) << text;
    const std::int64_t frames = framesOf(recording);
    // What the file had taken when it failed depends on how far the encoder had got (a busy
    // machine's lags): the recording and the sound said missing account for the session
    // together.
    const auto missing = note.find("Sound missing: ");
    const double saidMissing = missing == std::string::npos ? 0.0 : std::atof(note.c_str() + missing + 15);
    EXPECT_GE(double(frames) / kRecordingRate + saidMissing, kRecordedBeforeTheFault - 1.0) << text;
    EXPECT_LE(double(frames), (kRecordedBeforeTheFault + 5.0) * kRecordingRate) << text;
    const std::string stem = fs::path(recording).stem().string();
    const fs::path summaries = fs::path(data) / "Private Documents" / "Session Summaries";
    for (const fs::path& file : {summaries / (stem + ".his"), summaries / (stem + ".sob")})
        EXPECT_TRUE(fs::exists(file)) << file << "\n" << text;
}
