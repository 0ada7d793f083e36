// A power cut while the real program records, its data folder on a small ext4 disk of its own.
// The cut is the disk's image copied as it stands while the disk is mounted (what the disk had
// been sent, not what the kernel still held), checked with e2fsck and mounted as the next start
// would find it. The recording was never made durable: a session said kept and renamed a second
// earlier was found empty, and a running session lost everything the kernel had not yet chosen
// to write (tens of seconds). Now a running session loses at most the sound between two syncs
// (a few seconds), and what the program said it kept is on the disk whole.

#include "app/Launcher.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/PropertyList.h"
#include "session/RecordingProbe.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/RecordingOnADisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::kRecordings;
using testsupport::kSummaries;
using testsupport::liveRecording;
using testsupport::secondsIn;

namespace {

// The session keeps 500 MB free and starts with room for an hour above that: the disk is as
// small as a session accepts (sparse: its copies hold only what was written).
constexpr int kDiskMiB = 640;
// What a cut may take of a running session: the sound between two syncs, the fragment that was
// not yet in the file at the last one, and one write of the encoder, with room to spare.
constexpr double kMostSecondsLostWhileRunning = audio::AudioFileWriter::kSecondsOfSoundBetweenSyncs + 1.5;
// What was said kept is there but for less than a fragment (the summary rounds to a tenth).
constexpr double kFragmentSeconds = 1.0;
// A session is kept once it recorded more than 30 s.
constexpr double kStopAtSeconds = 33.0;

// How much less than its history a recording must hold for the start to say it.
constexpr double kSaidFromSeconds = 5.0;

// "1:12 (72.0 s)" -> 72.0; -1 when it is not there.
double saidSeconds(const std::string& out) {
    const std::string label = "\n  duration:";
    const auto at = out.find(label);
    const auto open = at == std::string::npos ? at : out.find('(', at);
    return open == std::string::npos ? -1.0 : std::atof(out.c_str() + open + 1);
}

std::string field(const std::string& out, const std::string& name) {
    const std::string label = "\n  " + name + ":";
    const auto at = out.find(label);
    if (at == std::string::npos)
        return {};
    const auto from = out.find_first_not_of(' ', at + label.size());
    const auto to = out.find('\n', from);
    return from == std::string::npos || to == std::string::npos ? std::string() : out.substr(from, to - from);
}

// A disk as a cut left it, mounted to be written, and the recording the session was making
// (relative to the disk).
struct CutCopy {
    fs::path disk, recording;
};

// The seconds a history tells of its session; nullopt without a readable one.
std::optional<double> historySeconds(const fs::path& history) {
    std::error_code ec;
    if (!fs::exists(history, ec))
        return std::nullopt;
    const auto lines = platform::readStringArray(history.string());
    const auto times = lines ? session::historyTimes(*lines) : std::nullopt;
    return times ? std::optional<double>(times->length) : std::nullopt;
}

// "... holds 12 seconds less than its history tells ..." -> 12; -1 when it is not said.
double saidMissing(const std::string& err, const std::string& session) {
    const std::string words = "The recording of your session " + session + " holds ";
    const auto at = err.find(words);
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + words.size());
}

// The next start on each copy, as the owner starts the program after the power is back (it scans
// the sessions and ends; the copies' starts run side by side). Where the recording holds clearly
// less than its history, the terminal says so with the seconds missing; where it is whole (or has
// no history to hold against), no cut is said; the recording stays where it was, as it was.
void checkNextStarts(const std::vector<CutCopy>& copies) {
    struct Start {
        const CutCopy& copy;
        std::uintmax_t bytes;
        double held;
        std::optional<double> told;
        std::unique_ptr<testsupport::ChildProgram> program;
    };
    std::vector<Start> starts;
    for (const CutCopy& copy : copies) {
        const fs::path file = copy.disk / copy.recording;
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(file, ec);
        EXPECT_FALSE(ec) << file << " is not on the cut disk";
        if (ec)
            continue;
        const auto told = historySeconds(copy.disk / kSummaries / (file.stem().string() + ".his"));
        const fs::path home = testsupport::makeTempDir("power-cut-next-start");
        starts.push_back({copy, bytes, secondsIn(file, false), told,
                          std::make_unique<testsupport::ChildProgram>(testsupport::ChildProgram::fromATerminal(
                              {TESSIVON_PROGRAM, "--headless", "--data-dir", (copy.disk / "data").string()},
                              home.string(), "next-start"))});
    }
    for (Start& start : starts) {
        const fs::path file = start.copy.disk / start.copy.recording;
        const std::string session = file.stem().string();
        SCOPED_TRACE("the next start on " + start.copy.disk.string() + ": " + session + " holds " +
                     std::to_string(start.held) + " s of " +
                     (start.told ? std::to_string(*start.told) + " s told by its history" : "no history"));
        EXPECT_EQ(start.program->waitForExit(), 0) << start.program->err();
        const std::string err = start.program->err();
        const double said = saidMissing(err, session);
        // Within a second of the line the start draws (the probe and the reader may part by a
        // fragment), either answer is right.
        if (start.told && start.held < *start.told - kSaidFromSeconds - 1.0) {
            EXPECT_NEAR(said, *start.told - start.held, 2.0) << err;
        } else if (!start.told || start.held > *start.told - kSaidFromSeconds + 1.0) {
            EXPECT_EQ(err.find("less than its history tells"), std::string::npos) << err;
        }
        std::error_code ec;
        // One with neither sound nor history is set aside whole; every other stays in its place.
        const fs::path setAside = start.copy.disk / kSummaries.parent_path() / "Set Aside" / kRecordings.filename() /
                                  file.filename();
        const bool aside = start.held == 0.0 && !start.told && fs::exists(setAside, ec);
        EXPECT_EQ(fs::file_size(aside ? setAside : file, ec), start.bytes) << err;
        EXPECT_FALSE(ec) << file << " is gone\n" << err;
    }
}

} // namespace

TEST(PowerCut, LosesAtMostTheLastSecondsAndNothingSaidKept) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("power-cut", kDiskMiB, why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string sample = app::Launcher::packagedSamplePath();
    ASSERT_FALSE(sample.empty());

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 draw(seed);
    const auto between = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(draw); };
    SCOPED_TRACE("moments drawn with seed " + std::to_string(seed));

    struct Case {
        const char* name;
        const char* speed;
        // Seconds of sound in the file at which the disk is cut while the session runs.
        std::vector<double> cutsWhileRunning;
        // Stopped with Ctrl-C at kStopAtSeconds; otherwise the input plays to its end.
        bool interrupted;
        // Seconds after the program said what it kept.
        std::vector<double> cutsAfterSaidKept;
    };
    const Case cases[] = {
        {"a session at real speed, cut while it runs, then stopped with Ctrl-C",
         "1",
         {between(6.0, 14.0), between(14.0, 22.0), between(22.0, 30.0)},
         true,
         {between(0.0, 0.5), between(1.0, 3.0)}},
        {"a recording input played to its end", "40", {}, false, {between(0.0, 0.5), between(1.0, 3.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mount = disk->mountPoint();
        const fs::path root = testsupport::makeTempDir("power-cut-home");
        const fs::path data = mount / "data";
        fs::remove_all(data);
        fs::create_directories(data);
        testsupport::ChildProgram program(
            testsupport::monitoringFromASample(TESSIVON_PROGRAM, data, sample, c.speed, root));
        ASSERT_GT(program.pid(), 0);
        const auto said = [&] { return program.out() + "\n" + program.err(); };

        // The disk as a cut now leaves it, for the next start to be tried on.
        std::vector<CutCopy> copies;
        const auto cut = [&] {
            const std::string copy = disk->powerCutCopy(&why);
            EXPECT_FALSE(copy.empty()) << why;
            return fs::path(copy);
        };

        for (const double at : c.cutsWhileRunning) {
            SCOPED_TRACE("cut at " + std::to_string(at) + " s of sound");
            fs::path recording;
            double live = 0.0;
            ASSERT_TRUE(program.waitUntil([&] {
                recording = liveRecording(mount / kRecordings);
                live = recording.empty() ? 0.0 : secondsIn(recording, true);
                if (live < at)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return live >= at;
            })) << "the session never recorded " << at << " s\n"
                << said();
            // `live` is what the program had written before the cut: all of it but the last
            // seconds is on the disk.
            const fs::path copied = cut();
            if (copied.empty())
                continue;
            const double kept = secondsIn(copied / fs::relative(recording, mount), false);
            EXPECT_GE(kept, live - kMostSecondsLostWhileRunning)
                << "the program had written " << live << " s; the cut left " << kept << " s";
            copies.push_back({copied, fs::relative(recording, mount)});
        }

        if (c.interrupted) {
            ASSERT_TRUE(testsupport::waitForSound(program, mount, kStopAtSeconds)) << said();
            ::kill(program.pid(), SIGINT);
        }
        ASSERT_TRUE(program.waitUntil([&] { return saidSeconds(program.out()) >= 0 && !field(program.out(), "recording").empty(); }))
            << "the program said nothing kept\n"
            << said();
        const auto saidAt = std::chrono::steady_clock::now();
        const std::string out = program.out();
        const fs::path recording = field(out, "recording");
        const double seconds = saidSeconds(out);
        ASSERT_NE(recording.string(), "none kept") << said();
        ASSERT_GT(seconds, 30.0) << said();
        for (const double after : c.cutsAfterSaidKept) {
            SCOPED_TRACE("cut " + std::to_string(after) + " s after the program said it kept " + recording.string());
            std::this_thread::sleep_until(saidAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(after)));
            const fs::path copied = cut();
            if (copied.empty())
                continue;
            const double kept = secondsIn(copied / fs::relative(recording, mount), false);
            EXPECT_GE(kept, seconds - kFragmentSeconds) << "said kept: " << seconds << " s; the cut left " << kept << " s";
            copies.push_back({copied, fs::relative(recording, mount)});
        }
        EXPECT_EQ(program.waitForExit(), 0) << said();
        // The last copy as a cut left it when the history reached the disk before the sound did
        // (what an earlier program left): its recording cut to half its bytes.
        if (!copies.empty()) {
            const fs::path last = copies.back().disk / copies.back().recording;
            std::error_code ec;
            fs::resize_file(last, fs::file_size(last, ec) / 2, ec);
            EXPECT_FALSE(ec) << last;
        }
        checkNextStarts(copies);
    }
}
