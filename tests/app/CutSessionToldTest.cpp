// A session cut off by a power cut, mid-session or a moment after Ctrl-C (before its history
// reached the disk), as the real program leaves it on a disk of its own: the disk's image copied as
// it stands, checked and mounted as the next start finds it. The next start names the session and
// says what it lacks, with the length of the sound it kept; the replay takes the session's own
// start, never the moment the replay began.

#include "app/Launcher.h"
#include "platform/PropertyList.h"
#include "platform/media/MediaReader.h"
#include "session/AdxStatusObject.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/RecordingOnADisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using testsupport::kRecordings;
using testsupport::kSummaries;
using testsupport::liveRecording;
using testsupport::secondsIn;

namespace {

// Whether the status file carries the mark of a session rebuilt from its recording.
bool rebuiltFromItsRecording(const fs::path& status) {
    std::vector<session::AdxStatusObject> objects;
    for (const std::string& line : platform::readStringArray(status.string()).value_or(std::vector<std::string>()))
        if (auto o = session::AdxStatusObject::createObjectFromString(line))
            objects.push_back(*o);
    return session::AdxStatusObject::holdsRebuiltMark(objects);
}

} // namespace

TEST(CutSessionTold, TheNextStartAfterAPowerCutNamesTheSessionAndItsReplayTakesItsOwnStart) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("cut-session", 640, why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string sample = app::Launcher::packagedSamplePath();
    ASSERT_FALSE(sample.empty());
    const fs::path mount = disk->mountPoint();
    const fs::path root = testsupport::makeTempDir("cut-session-home");
    const fs::path data = mount / "data";
    fs::create_directories(data);
    const auto began = std::chrono::system_clock::now();
    testsupport::ChildProgram program(testsupport::monitoringFromASample(TESSIVON_PROGRAM, data, sample, "1", root));
    ASSERT_GT(program.pid(), 0);
    const auto said = [&] { return program.out() + "\n" + program.err(); };
    // When the recording was first seen: its session had started by then, however long the
    // program took to start on a busy machine.
    std::optional<std::chrono::system_clock::time_point> recordingSeen;

    struct Cut {
        const char* name;
        fs::path disk;
    };
    std::vector<Cut> cuts;
    // Mid-session: the history is written only when the session ends.
    ASSERT_TRUE(testsupport::waitForSound(program, mount, 12.0, &recordingSeen)) << said();
    cuts.push_back({"mid-session", disk->powerCutCopy(&why)});
    ASSERT_FALSE(cuts.back().disk.empty()) << why;
    // A moment after Ctrl-C, while the session is being finished.
    ASSERT_TRUE(testsupport::waitForSound(program, mount, 33.0, &recordingSeen)) << said();
    ::kill(program.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cuts.push_back({"0.2 s after Ctrl-C", disk->powerCutCopy(&why)});
    ASSERT_FALSE(cuts.back().disk.empty()) << why;
    EXPECT_EQ(program.waitForExit(), 0) << said();

    bool anyCutOff = false;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const fs::path recording = liveRecording(cut.disk / kRecordings);
        ASSERT_FALSE(recording.empty()) << "no recording on the cut disk";
        const std::string session = recording.stem().string();
        const double held = secondsIn(recording, false);
        std::error_code ec;
        // The next start, as the owner starts the program when the power is back.
        const fs::path home = testsupport::makeTempDir("cut-session-next-start");
        testsupport::ChildProgram next(testsupport::ChildProgram::fromATerminal(
            {TESSIVON_PROGRAM, "--headless", "--data-dir", (cut.disk / "data").string()}, home.string(), "next"));
        EXPECT_EQ(next.waitForExit(), 0) << next.err();
        // Looked at after the start: a cut just after the history was written whole, before its
        // rename reached the disk, leaves it under its temporary name, and the start puts it in
        // its place; that session is whole and nothing is said of it.
        // A history the start rebuilt from the recording is none the session wrote.
        const bool hasHistory = fs::exists(cut.disk / kSummaries / (session + ".his"), ec) &&
                                !rebuiltFromItsRecording(cut.disk / kSummaries / (session + ".sob"));
        const std::string err = next.err();
        const std::string named = "Your session " + session + " was cut off before it ended";
        if (hasHistory) {
            EXPECT_EQ(err.find(named), std::string::npos) << err;
            continue;
        }
        anyCutOff = true;
        EXPECT_NE(err.find(named), std::string::npos) << err;
        EXPECT_NE(err.find("its history, status and analysis were never written"), std::string::npos) << err;
        EXPECT_EQ(err.find(named), err.rfind(named)) << "said more than once\n" << err;
        if (held >= 1.0) {
            EXPECT_NE(err.find("of sound, is kept"), std::string::npos) << err;
        }
        EXPECT_TRUE(fs::exists(recording, ec)) << "the recording is gone\n" << err;

        // Its replay starts when the session did (the program was started a moment before its
        // first sound), never when the replay is opened.
        session::AdxSessionRecordingFileInfo info;
        info.baseFilenameSansExt = session;
        info.recordingPath = recording.parent_path().string();
        info.isUnfinalised = true;
        const auto start = session::AudioModel::sessionStartWithoutHistory(info);
        ASSERT_TRUE(start);
        const auto secondsOf = [](std::chrono::system_clock::time_point t) {
            return std::chrono::duration<double>(t.time_since_epoch()).count();
        };
        ASSERT_TRUE(recordingSeen);
        EXPECT_GE(start->secondsSince1970, secondsOf(began) - 0.001) << session;
        EXPECT_LE(start->secondsSince1970, secondsOf(*recordingSeen)) << session;
    }
    EXPECT_TRUE(anyCutOff) << "no cut left a session without its history";
}
