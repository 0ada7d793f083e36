// A session the real program left with its recording alone (killed mid-session: its history,
// status and analysis were never written) is rebuilt by the next start from that recording, the way
// the program analyses a recording given as its input: the history and analysis it rebuilds are
// the ones a run of the same recording as the input makes (its time line the session's own), and
// its status file carries the rebuilt mark. A stop or a kill during the rebuild keeps nothing half
// done and the next start does it again; a recording too short for a session the program keeps,
// or one that cannot be read from its start, is said and nothing is made up for it.

#include "app/Launcher.h"
#include "platform/DateFormatter.h"
#include "platform/PropertyList.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "session/AdxStatusObject.h"
#include "session/SessionText.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRecordings = fs::path("Private Documents") / "Session Recordings";
const fs::path kSummaries = fs::path("Private Documents") / "Session Summaries";
const fs::path kWork = fs::path("Private Documents") / ".Rebuilding";
// Made by hand beside the cut session: one too short for a session the program keeps, one that
// cannot be read from its start.
const std::string kShort = "20240103-093015.250";
const std::string kDamaged = "20240104-101500.000";

// Seconds of sound in a recording (read from a copy: it may be being written).
double secondsIn(const fs::path& recording) {
    const fs::path copy = fs::path(testsupport::makeTempDir("live")) / "copy.m4a";
    std::error_code ec;
    if (!fs::copy_file(recording, copy, fs::copy_options::overwrite_existing, ec))
        return 0.0;
    auto opened = platform::media::MediaReader::open(copy.string());
    return opened ? double(opened.reader->lengthFrames()) / double(opened.reader->sampleRate()) : 0.0;
}

std::optional<fs::path> firstWith(const fs::path& folder, const std::string& extension) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == extension && entry.path().filename().string()[0] != '.')
            return entry.path();
    return std::nullopt;
}

// `seconds` of `source` (again from its start when it ends) written as a recording at `path`.
void writeRepeated(const std::string& source, const fs::path& path, double seconds) {
    auto opened = platform::media::MediaReader::open(source);
    ASSERT_TRUE(opened);
    const int rate = opened.reader->sampleRate(), channels = opened.reader->channels();
    auto created = platform::media::MediaWriter::create(path.string(), rate, 1);
    ASSERT_TRUE(created) << created.error;
    std::vector<float> block(4096 * std::size_t(channels)), mono(4096);
    auto left = static_cast<std::int64_t>(seconds * rate);
    while (left > 0) {
        std::int64_t got = opened.reader->read(block.data(), std::min<std::int64_t>(4096, left));
        if (got <= 0) {
            ASSERT_TRUE(opened.reader->seek(0));
            continue;
        }
        for (std::int64_t k = 0; k < got; ++k)
            mono[std::size_t(k)] = block[std::size_t(k * channels)];
        ASSERT_TRUE(created.writer->write(mono.data(), got)) << created.writer->lastError();
        left -= got;
    }
    ASSERT_TRUE(created.writer->close()) << created.writer->lastError();
}

testsupport::ChildProgram start(const fs::path& data, const std::vector<std::string>& more, const std::string& name) {
    std::vector<std::string> argv{TESSIVON_PROGRAM, "--headless", "--data-dir", data.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return testsupport::ChildProgram(
        testsupport::ChildProgram::fromATerminal(argv, testsupport::makeTempDir("rebuild-home"), name));
}

std::vector<std::string> linesOf(const fs::path& file) {
    return platform::readStringArray(file.string()).value_or(std::vector<std::string>());
}

// A session's files as lines, with the fields that tell when it ran left out: the history's time
// stamps, the analysis results' time stamps, the status objects' time stamps (and the rebuilt
// mark, counted apart).
struct SessionFiles {
    std::vector<std::string> history, results, status;
    std::vector<double> historyStarts; // each history entry's time stamp less its time into the recording
    int rebuiltMarks = 0;
    std::size_t segments = 0;
};

std::string without(const std::string& line, char separator, std::size_t field) {
    const auto fields = session::text::split(line, separator);
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k)
        out += (k == 0 ? "" : std::string(1, separator)) + (k == field ? std::string("*") : std::string(fields[k]));
    return out;
}

SessionFiles filesOf(const fs::path& summaries, const std::string& base) {
    SessionFiles files;
    for (const std::string& line : linesOf(summaries / (base + ".his"))) {
        files.history.push_back(without(line, '|', 0));
        const auto fields = session::text::split(line, '|');
        files.historyStarts.push_back(session::text::leadingDouble(fields[0]) - session::text::leadingDouble(fields[1]));
    }
    for (int k = 0;; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "[%03d].arl", k);
        const fs::path segment = summaries / (base + name);
        if (!fs::exists(segment))
            break;
        ++files.segments;
        for (const std::string& line : linesOf(segment))
            files.results.push_back(without(line, '|', 1));
    }
    for (const std::string& line : linesOf(summaries / (base + ".sob"))) {
        const auto o = session::AdxStatusObject::createObjectFromString(line);
        if (o && o->objectType == session::AdxStatusObject::kRebuiltFromRecording) {
            // The mark reads back whole, its words and all.
            if (o->valueObjects.size() == 1 &&
                o->valueObjects[0].toString() == session::AdxStatusObject::kRebuiltFromRecordingText)
                ++files.rebuiltMarks;
        }
        else
            files.status.push_back(without(line, ';', 0));
    }
    return files;
}

// The program killed mid-session on a recording of barking longer than a session it keeps: the
// data folder as the kill left it (and the cut recording's name), made once for the tests here.
struct CutFolder {
    fs::path data;
    std::string session;
    std::string why; // why it could not be made
};

const CutFolder& cutFolder() {
    static const CutFolder made = [] {
        CutFolder cut;
        const fs::path root = testsupport::makeTempDir("rebuild-cut");
        const fs::path input = root / "barking.m4a";
        writeRepeated(app::Launcher::packagedSamplePath(), input, 75.0);
        cut.data = root / "data";
        fs::create_directories(cut.data);
        auto program = start(cut.data,
                             {"--monitor", "--audio-input", "file:" + input.string(), "--audio-output", "none",
                              "--speed", "4"},
                             "cut");
        const bool reached = program.waitUntil([&] {
            const auto live = firstWith(cut.data / kRecordings, ".m4a");
            const bool there = live && secondsIn(*live) >= 45.0;
            if (!there)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return there;
        });
        program.killOutright();
        const auto recording = firstWith(cut.data / kRecordings, ".m4a");
        if (!reached || !recording) {
            cut.why = "the session never reached 45 s of sound\n" + program.out() + program.err();
            return cut;
        }
        cut.session = recording->stem().string();
        if (fs::exists(cut.data / kSummaries / (cut.session + ".his")))
            cut.why = "the kill came after the history was written";
        // Beside it, by hand: a cut session too short to keep, and one damaged at its start.
        writeRepeated(app::Launcher::packagedSamplePath(), cut.data / kRecordings / (kShort + ".m4a"), 12.0);
        const fs::path damaged = cut.data / kRecordings / (kDamaged + ".m4a");
        writeRepeated(app::Launcher::packagedSamplePath(), damaged, 40.0);
        std::fstream bytes(damaged, std::ios::binary | std::ios::in | std::ios::out);
        char first = 0;
        bytes.read(&first, 1);
        first = static_cast<char>(first ^ (1 << 6));
        bytes.seekp(0);
        bytes.write(&first, 1);
        return cut;
    }();
    return made;
}

// A copy of the cut folder to start on.
fs::path copyOfCut(const std::string& name) {
    const fs::path data = fs::path(testsupport::makeTempDir(name)) / "data";
    fs::copy(cutFolder().data, data, fs::copy_options::recursive);
    return data;
}

} // namespace

// The next start rebuilds the session from its recording: said while it lasts and when it ends,
// marked as rebuilt, and equal to a run of the same recording as the input but for the moments
// (its time line is the session's own). The too short and the damaged ones are said, and nothing
// is made for them.
TEST(CutSessionRebuilt, WhatWasRebuiltIsWhatARunOfTheRecordingAsTheInputMakes) {
    const CutFolder& cut = cutFolder();
    ASSERT_TRUE(cut.why.empty()) << cut.why;
    const fs::path data = copyOfCut("rebuild-next");
    const fs::path recording = data / kRecordings / (cut.session + ".m4a");
    const std::string before = testsupport::ChildProgram::read(recording.string());

    auto next = start(data, {}, "next");
    EXPECT_EQ(next.waitForExit(), 0) << next.err();
    const std::string said = next.err();
    EXPECT_NE(said.find("The history and analysis of your session " + cut.session + " are being rebuilt"),
              std::string::npos) << said;
    EXPECT_NE(said.find("The history and analysis of your session " + cut.session + " were rebuilt from its recording"),
              std::string::npos) << said;
    EXPECT_NE(said.find("the corrections played while it was recorded are not known"), std::string::npos) << said;
    for (const std::string& other : {kShort, kDamaged}) {
        EXPECT_NE(said.find("The history and analysis of your session " + other + " cannot be rebuilt"),
                  std::string::npos) << said;
        EXPECT_FALSE(fs::exists(data / kSummaries / (other + ".his")));
        EXPECT_FALSE(fs::exists(data / kSummaries / (other + ".sob")));
        EXPECT_FALSE(fs::exists(data / kSummaries / (other + "[000].arl")));
    }
    EXPECT_FALSE(fs::exists(data / kWork)) << "the work folder stays behind";
    EXPECT_EQ(testsupport::ChildProgram::read(recording.string()), before) << "the recording was changed";

    // The same recording as the input of a run of the program.
    const fs::path reference = fs::path(testsupport::makeTempDir("rebuild-reference")) / "data";
    const fs::path input = fs::path(testsupport::makeTempDir("rebuild-input")) / "cut.m4a";
    fs::copy_file(recording, input);
    auto run = start(reference,
                     {"--monitor", "--audio-input", "file:" + input.string(), "--audio-output", "none", "--speed",
                      "1000"},
                     "reference");
    ASSERT_EQ(run.waitForExit(), 0) << run.out() << run.err();
    const auto ran = firstWith(reference / kSummaries, ".his");
    ASSERT_TRUE(ran) << run.out() << run.err();

    const SessionFiles rebuilt = filesOf(data / kSummaries, cut.session);
    const SessionFiles expected = filesOf(reference / kSummaries, ran->stem().string());
    ASSERT_FALSE(expected.history.empty());
    EXPECT_EQ(rebuilt.history, expected.history);
    EXPECT_EQ(rebuilt.segments, expected.segments);
    EXPECT_EQ(rebuilt.results, expected.results);
    EXPECT_EQ(rebuilt.status, expected.status);
    EXPECT_EQ(rebuilt.rebuiltMarks, 1);
    EXPECT_EQ(expected.rebuiltMarks, 0);
    // Barks were heard, and rebuilt: the entries' states rise above plain sound (4: a bark).
    bool bark = false;
    for (const std::string& entry : rebuilt.history)
        bark = bark || session::text::leadingInteger(session::text::split(entry, '|')[7]) >= 4;
    EXPECT_TRUE(bark) << "no bark in the rebuilt history";
    // The rebuilt time line is the session's: it began when its name says.
    const auto named = platform::parseDate(cut.session.substr(0, 19), "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale);
    ASSERT_TRUE(named);
    for (const double began : rebuilt.historyStarts)
        EXPECT_NEAR(began, named->secondsSince1970, 0.01);

    // The start after that has nothing to rebuild, and says nothing of it.
    auto after = start(data, {}, "after");
    EXPECT_EQ(after.waitForExit(), 0) << after.err();
    EXPECT_EQ(after.err().find(cut.session), std::string::npos) << after.err();
}

// A stop (a signal) and a kill in the middle of the rebuild: each leaves the session without its
// history, as the cut left it, and the next start rebuilds it whole, as a start with nothing in the
// way does.
TEST(CutSessionRebuilt, AStopOrAKillDuringTheRebuildLeavesItToTheNextStart) {
    const CutFolder& cut = cutFolder();
    ASSERT_TRUE(cut.why.empty()) << cut.why;
    const fs::path data = copyOfCut("rebuild-stopped");
    const fs::path history = data / kSummaries / (cut.session + ".his");
    const fs::path childRecordings = data / kWork / cut.session / "data" / kRecordings;

    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        auto next = start(data, {}, signal == SIGTERM ? "stopped" : "killed");
        // In the middle: the analysis has begun its session on the recording.
        ASSERT_TRUE(next.waitUntil([&] {
            return firstWith(childRecordings, ".m4a").has_value() || !next.running();
        })) << next.err();
        ASSERT_TRUE(next.running()) << "the rebuild ended before it could be stopped\n" << next.err();
        ::kill(next.pid(), signal);
        const int status = next.waitForExit();
        if (signal == SIGTERM) {
            EXPECT_EQ(status, 0) << next.err();
            EXPECT_NE(next.err().find("The rebuild of your session " + cut.session + " was stopped with the program"),
                      std::string::npos) << next.err();
        }
        EXPECT_FALSE(fs::exists(history)) << "a history was left by a rebuild cut short";
    }

    auto last = start(data, {}, "last");
    EXPECT_EQ(last.waitForExit(), 0) << last.err();
    EXPECT_NE(last.err().find("were rebuilt from its recording"), std::string::npos) << last.err();
    EXPECT_FALSE(fs::exists(data / kWork)) << "what the stopped rebuilds left stays behind";

    // Whole: the same as a rebuild nothing stopped.
    const fs::path whole = copyOfCut("rebuild-whole");
    auto next = start(whole, {}, "whole");
    EXPECT_EQ(next.waitForExit(), 0) << next.err();
    const SessionFiles once = filesOf(whole / kSummaries, cut.session);
    const SessionFiles again = filesOf(data / kSummaries, cut.session);
    ASSERT_FALSE(once.history.empty());
    EXPECT_EQ(again.history, once.history);
    ASSERT_EQ(again.historyStarts.size(), once.historyStarts.size());
    for (std::size_t k = 0; k < once.historyStarts.size(); ++k)
        EXPECT_NEAR(again.historyStarts[k], once.historyStarts[k], 0.01);
    EXPECT_EQ(again.results, once.results);
    EXPECT_EQ(again.status, once.status);
    EXPECT_EQ(again.rebuiltMarks, 1);
}
