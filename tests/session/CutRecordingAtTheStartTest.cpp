// What the start does with the recording of a session cut off before its history was written: it
// makes that recording durable through the one durable sync (a later cut must not take what this
// one left), and says a failed sync rather than call the recording kept; a recording that also
// cannot be read from its start is said once, in one sentence that names both.

#include "session/AdxFileSystemModel.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"
#include "support/DurableSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace session;
using namespace session_test;

namespace {

const std::string kWhole = "20240101-120000.000 (0-12)";
const std::string kCut = "20240103-093015.250";

std::size_t count(const std::string& words, const std::string& part) {
    std::size_t n = 0;
    for (auto at = words.find(part); at != std::string::npos; at = words.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

// The start syncs the cut recording's content and then its folder, through the durable seam; a sync
// that fails is said with the session's name, and the recording is not said to be kept safe.
TEST(CutRecordingAtTheStart, ItsContentIsSyncedThenItsFolderAndAFailedSyncIsSaid) {
    for (const bool failSync : {false, true}) {
        SCOPED_TRACE(failSync ? "the recording's sync fails" : "the syncs succeed");
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        writeSession(recordings, summaries, kWhole, 6, 6);
        const std::string cut = fs::canonical(recordings).string() + "/" + kCut + ".m4a";
        writeRecording(cut, 12);

        testsupport::DurableSteps steps;
        if (failSync)
            steps.fail({platform::DurableStep::SyncFile, testsupport::pathIs(cut), {}, -1, {}});
        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(/*tellTheOwner=*/true);

        const auto all = steps.steps();
        const auto fileSync = std::find_if(all.begin(), all.end(), [&](const auto& s) {
            return s.step == platform::DurableStep::SyncFile && s.path == cut;
        });
        ASSERT_NE(fileSync, all.end()) << "the cut recording was never synced\n" << steps.text();
        // Nothing of the whole session is synced: it was made durable when it was finalised.
        for (const auto& s : all)
            EXPECT_FALSE(s.step == platform::DurableStep::SyncFile && says(s.path, kWhole)) << steps.text();
        const bool folderSynced = std::any_of(fileSync, all.end(), [&](const auto& s) {
            return s.step == platform::DurableStep::SyncFolder && s.path == fs::canonical(recordings).string();
        });
        EXPECT_EQ(folderSynced, !failSync) << steps.text();
        const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
        for (const std::string& words : {told.said, strip}) {
            SCOPED_TRACE(words);
            EXPECT_TRUE(says(words, "Your session " + kCut + " was cut off before it ended"));
            EXPECT_EQ(says(words, "could not be made safe against a power cut"), failSync);
        }
        EXPECT_TRUE(fs::exists(cut));
    }
}

// A session without its history whose recording cannot be read from its start either: one
// sentence names the cut and the damage, and the session is named once.
TEST(CutRecordingAtTheStart, ACutSessionWhoseRecordingIsDamagedIsSaidOnce) {
    FolderHub hub;
    const std::string recordings = hub.dir("recordings");
    hub.dir("summaries");
    const std::string path = recordings + "/" + kCut + ".m4a";
    writeRecording(path, 40, nameTime(kCut) + 0.5);
    // One bit of the first box's size flipped: the file cannot be read from its start.
    std::string byte = fileBytes(path).substr(0, 1);
    byte[0] = static_cast<char>(byte[0] ^ (1 << 6));
    setBytes(path, 0, byte);

    AdxFileSystemModel model;
    FindingsTold told;
    model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
    const auto details = model.recordingFilenamesAndPaths();
    ASSERT_TRUE(details.count(kCut)) << told.said;
    EXPECT_TRUE(details.at(kCut).isUnfinalised);
    EXPECT_TRUE(details.at(kCut).isDamaged);
    const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
    for (const std::string& words : {told.said, strip}) {
        SCOPED_TRACE(words);
        EXPECT_EQ(count(words, kCut), 1u) << "the session is said more than once";
        EXPECT_EQ(count(words, "cannot be read from its start"), 1u);
        EXPECT_TRUE(says(words, "was cut off before it ended"));
        EXPECT_TRUE(says(words, "its history, status and analysis were never written"));
        EXPECT_FALSE(says(words, "its replay plays the sound without the history")) << "the damage is not said";
    }
}
