// A session cut off mid-way (a kill, a power cut) leaves its recording and nothing else: the next
// start says so, with the length of what was kept, lists it with that length, and makes its
// recording durable. A whole summary file a cut left under its writer's temporary name (the rename
// had not reached the disk) takes its name at the next start; one cut short while written, or
// beside a file of its name, stays where it is.

#include "session/AdxFileSystemModel.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace session;
using namespace session_test;

namespace {

const std::string kA = "20240101-120000.000 (0-12)";
const std::string kCut = "20240103-093015.250";

} // namespace

// What a cut leaves mid-session: a recording of 12 s with no history, status or analysis beside a
// whole session. The start names it, says what it lacks and its length, and lists it with it; the
// whole session is not mentioned.
TEST(CutSessionTold, TheStartNamesTheSessionWithTheLengthItKept) {
    FolderHub hub;
    const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
    writeSession(recordings, summaries, kA, 6, 6);
    writeRecording(recordings + "/" + kCut + ".m4a", 12);

    AdxFileSystemModel model;
    FindingsTold told;
    model.analyzeStorageForRecordings(/*tellTheOwner=*/true);

    const auto details = model.recordingFilenamesAndPaths();
    ASSERT_TRUE(details.count(kCut));
    EXPECT_TRUE(details.at(kCut).isUnfinalised);
    ASSERT_TRUE(details.at(kCut).secondsRecorded);
    EXPECT_NEAR(*details.at(kCut).secondsRecorded, 12.0, 1.01);
    EXPECT_FALSE(details.at(kA).secondsRecorded);
    const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
    for (const std::string& words : {told.said, strip}) {
        SCOPED_TRACE(words);
        EXPECT_TRUE(says(words, "Your session " + kCut + " was cut off before it ended"));
        EXPECT_TRUE(says(words, "its history, status and analysis were never written"));
        EXPECT_TRUE(says(words, "12 seconds of sound, is kept") || says(words, "11 seconds of sound, is kept"));
        EXPECT_FALSE(says(words, kA));
    }
    // Once in the start's words.
    EXPECT_EQ(told.said.find(kCut), told.said.rfind(kCut));
}

// The words of a cut-off session's length, and of one whose recording cannot be read.
TEST(CutSessionTold, TheLengthInTheOwnersWords) {
    const struct {
        std::optional<double> seconds;
        const char* words;
    } rows[] = {
        {45.2, "Its recording, 45 seconds of sound, is kept"},
        {1.0, "Its recording, 1 second of sound, is kept"},
        {252.0, "Its recording, 4 minutes 12 seconds of sound, is kept"},
        {120.0, "Its recording, 2 minutes of sound, is kept"},
        {7380.0, "Its recording, 2 hours 3 minutes of sound, is kept"},
        {std::nullopt, "Its recording is kept"},
    };
    for (const auto& row : rows) {
        const std::string text = AdxFileSystemModel::unfinishedText("S", row.seconds);
        EXPECT_TRUE(says(text, row.words)) << text;
        EXPECT_TRUE(says(text, "Nothing was removed")) << text;
    }
}

// What a kill leaves between a whole file's write and its rename, or a power cut before the rename
// reached the disk: the file whole under its writer's temporary name. The next start puts it in
// its place when nothing has its name, and leaves it otherwise.
TEST(CutSessionTold, AWholeFileLeftUnderATemporaryNameIsFinishedAtTheNextStart) {
    const std::string history = kA + ".his";
    struct Row {
        const char* name;
        std::string target, temporary;
        bool whole;
        bool nameTaken;
        bool atStart;
        bool finished;
    };
    const std::string ours = std::to_string(::getpid());
    const std::string status = kA + ".sob", segment = kA + "[000].arl";
    const Row rows[] = {
        {"a history under the session writer's name", history, "." + history + ".tmp-4242-0-123456", true, false,
         true, true},
        {"a history under the atomic writer's name", history, "." + history + ".tmp-aB3xYz", true, false, true, true},
        {"a history under the platform writer's name", history, "." + history + ".4242-7.part", true, false, true,
         true},
        {"a status file", status, "." + status + ".tmp-4242-1-99", true, false, true, true},
        {"an analysis segment", segment, "." + segment + ".tmp-4242-2-5", true, false, true, true},
        {"cut short while it was written", history, "." + history + ".tmp-4242-0-123456", false, false, true, false},
        {"beside a file of its name", history, "." + history + ".tmp-4242-0-123456", true, true, true, false},
        {"a scan that is not the start's", history, "." + history + ".tmp-4242-0-123456", true, false, false, false},
        {"one this process is writing", history, "." + history + ".tmp-" + ours + "-0-1", true, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        writeSession(recordings, summaries, kA, 12, 12);
        const std::string& target = row.target;
        // The file as its writer made it: for the history, the session's own.
        std::string bytes = history == target ? fileBytes(summaries + "/" + history) : std::string();
        if (bytes.empty()) {
            platform::writeStringArray(summaries + "/scratch", {"a line", "another"});
            bytes = fileBytes(summaries + "/scratch");
            fs::remove(summaries + "/scratch");
        }
        if (!row.nameTaken)
            fs::remove(summaries + "/" + target);
        touch(summaries, row.temporary, row.whole ? bytes : bytes.substr(0, bytes.size() / 2));

        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(row.atStart);

        EXPECT_EQ(exists(summaries, row.temporary), !row.finished);
        if (row.finished) {
            EXPECT_EQ(fileBytes(summaries + "/" + target), bytes);
        } else {
            EXPECT_EQ(exists(summaries, target), row.nameTaken);
        }
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(kA));
        if (target == history) {
            EXPECT_EQ(details.at(kA).isUnfinalised, !row.finished && !row.nameTaken);
        }
    }
}
