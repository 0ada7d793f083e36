// The mark a rebuild leaves in a session's status file: the inventory lists the session as rebuilt
// from its recording (its row and its replay say so), and only while the session has its history;
// a status file without the mark, or with only the packaged sample's, lists nothing of the kind.

#include "session/AdxFileSystemModel.h"
#include "session/AdxStatusObject.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace session;
using namespace session_test;

namespace {

std::string markLine(std::int32_t type, const std::string& text) {
    AdxStatusObject o(type);
    o.setValueObjects({AdxStatusObject::Value::textValue(text)});
    return o.toString();
}

} // namespace

TEST(RebuiltMark, TheInventoryListsARebuiltSessionByTheMarkInItsStatusFile) {
    const std::string base = "20240105-080000.000";
    const std::string rebuilt = markLine(AdxStatusObject::kRebuiltFromRecording,
                                         std::string(AdxStatusObject::kRebuiltFromRecordingText));
    const std::string sample = markLine(AdxStatusObject::kSessionInput,
                                        std::string(AdxStatusObject::kPackagedSampleInput));
    const struct {
        const char* name;
        std::vector<std::string> status;
        bool history;
        bool listedRebuilt, listedSample;
    } rows[] = {
        {"rebuilt", {rebuilt}, true, true, false},
        {"rebuilt, its history gone since", {rebuilt}, false, false, false},
        {"no mark", {}, true, false, false},
        {"the packaged sample's mark", {sample}, true, false, true},
        {"both marks", {sample, rebuilt}, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        writeSession(recordings, summaries, base, 40, 40);
        if (!row.history)
            std::filesystem::remove(summaries + "/" + base + ".his");
        std::vector<std::string> lines = row.status;
        lines.insert(lines.begin(), markLine(AdxStatusObject::kAnalysisFrequencyRange, "x"));
        ASSERT_TRUE(platform::writeStringArray(summaries + "/" + base + ".sob", lines));
        AdxFileSystemModel model;
        model.analyzeStorageForRecordings();
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(base));
        EXPECT_EQ(details.at(base).rebuiltFromRecording, row.listedRebuilt);
        EXPECT_EQ(details.at(base).fromPackagedSample, row.listedSample);
    }
}

// The mark's words read back whole from the line the status file keeps, and a reader that does not
// know its type passes over it.
TEST(RebuiltMark, ItsLineReadsBackWhole) {
    AdxStatusObject mark(AdxStatusObject::kRebuiltFromRecording);
    mark.setValueObjects({AdxStatusObject::Value::textValue(std::string(AdxStatusObject::kRebuiltFromRecordingText))});
    const auto back = AdxStatusObject::createObjectFromString(mark.toString());
    ASSERT_TRUE(back);
    EXPECT_TRUE(AdxStatusObject::holdsRebuiltMark({*back}));
    ASSERT_EQ(back->valueObjects.size(), 1u);
    EXPECT_EQ(back->valueObjects[0].toString(), AdxStatusObject::kRebuiltFromRecordingText);
    EXPECT_FALSE(AdxStatusObject::holdsPackagedSampleInput({*back}));
}
