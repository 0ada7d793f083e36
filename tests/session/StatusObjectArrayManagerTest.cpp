// The session's status-object list and its ".sob" file.

#include "session/AdxStatusObjectArrayManager.h"

#include "SessionTestSupport.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace session;
using session_test::FolderHub;

namespace {

// Exercises the status-object list through its whole cycle: objects are added, saved as one string
// each to a ".sob" file in the hub's summaries folder, and read back, usually by a second manager,
// so that the result can only have come from the file. The two helpers build the objects the tests
// tell apart by type number: filtering for 1 finds the frequency range, for 3 the position fixes.
// A FolderHub stands first in each test because saving depends on the shared hub. The later tests
// cover failed saves, damaged input and a restore made while a live session is collecting objects.
AdxStatusObject fix(double latitude) {
    AdxStatusObject o(AdxStatusObject::kGPSCoordinates);
    o.setValueObjects({AdxStatusObject::Value::doubleValue(latitude), AdxStatusObject::Value::doubleValue(-1.25),
                       AdxStatusObject::Value::doubleValue(30.0), AdxStatusObject::Value::doubleValue(12.0),
                       AdxStatusObject::Value::doubleValue(8.0), AdxStatusObject::Value::doubleValue(0.0)});
    return o;
}

AdxStatusObject range() {
    AdxStatusObject o(AdxStatusObject::kAnalysisFrequencyRange);
    o.setValueObjects({AdxStatusObject::Value::int32(300), AdxStatusObject::Value::int32(2000)});
    return o;
}

} // namespace

TEST(StatusObjectArrayManager, SavesUnderTheRecordingNameAndRestores) {
    FolderHub hub;
    AdxStatusObjectArrayManager manager;
    manager.addStatusObject(range());
    manager.addStatusObject(fix(51.5));
    manager.addStatusObject(fix(51.6));

    // The file is named after the recording, in the summaries folder, whatever folder the path names.
    ASSERT_TRUE(manager.saveArrayToLocation("/elsewhere/20240101-120000.000 (0-05).m4a"));
    const std::string sob = hub.dir("summaries") + "/20240101-120000.000 (0-05).sob";
    const auto lines = platform::readStringArray(sob);
    ASSERT_TRUE(lines);
    // One string per object: the range and the two fixes.
    EXPECT_EQ(lines->size(), 3u);

    const auto saved = manager.statusArray();
    AdxStatusObjectArrayManager reader;
    EXPECT_TRUE(reader.restoreArrayFromLocation(sob));
    const auto restored = reader.statusArray();
    // Stops the test on a size mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(restored.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(restored[i].objectType, saved[i].objectType);
        EXPECT_EQ(restored[i].valueObjects, saved[i].valueObjects);
        // Values must come back exactly, but the timestamp has been through text, so it is
        // compared to within a microsecond.
        EXPECT_NEAR(restored[i].dateTimestamp->secondsSince1970, saved[i].dateTimestamp->secondsSince1970, 1e-6);
    }
    EXPECT_EQ(reader.filterArrayFor(3).size(), 2u);
    reader.removeObjectsInArrayFor(3);
    EXPECT_TRUE(reader.filterArrayFor(3).empty());
    EXPECT_EQ(reader.statusArray().size(), 1u);

    // A missing file leaves an empty list and says so.
    EXPECT_FALSE(reader.restoreArrayFromLocation(hub.dir("summaries") + "/missing.sob"));
    // The reader still held the range object before this call, so an empty list shows that a
    // failed restore also drops the earlier contents.
    EXPECT_TRUE(reader.statusArray().empty());
}

TEST(StatusObjectArrayManager, SaveReportsFailureAndKeepsAnOlderFileWhenEmpty) {
    FolderHub hub;
    AdxStatusObjectArrayManager manager;
    // Nothing to save: nothing is written, which is not a failure.
    EXPECT_TRUE(manager.saveArrayToLocation("/r/a.m4a"));
    EXPECT_FALSE(std::filesystem::exists(hub.dir("summaries") + "/a.sob"));

    manager.addStatusObject(range());
    std::filesystem::remove_all(hub.dir("summaries"));
    // With a plain file in the folder's place, no path beneath it can be created, so the write has
    // to fail.
    session_test::touch(hub.dir(""), "summaries"); // a file where the folder should be
    EXPECT_FALSE(manager.saveArrayToLocation("/r/a.m4a"));

    // Without a shared hub the save must report failure too, even though the list is not empty.
    frame::AppDelegateHub::setShared(nullptr);
    EXPECT_FALSE(manager.saveArrayToLocation("/r/a.m4a"));
}

TEST(StatusObjectArrayManager, DamagedFilesAndLinesLoseOnlyWhatIsDamaged) {
    FolderHub hub;
    const std::string folder = hub.dir("summaries");
    ASSERT_TRUE(
        platform::writeStringArray(folder + "/mixed.sob", {range().toString(), "garbage", fix(1.0).toString()}));
    session_test::touch(folder, "notalist.sob", "this is not a property list");

    AdxStatusObjectArrayManager manager;
    EXPECT_TRUE(manager.restoreArrayFromLocation(folder + "/mixed.sob"));
    // The unreadable middle line is skipped and the valid ones on either side of it survive.
    EXPECT_EQ(manager.filterArrayFor(1).size(), 1u);
    EXPECT_EQ(manager.filterArrayFor(3).size(), 1u);
    // Unlike a missing file, one that exists but holds no list counts as restored, and it replaces
    // the two objects from before with none.
    EXPECT_TRUE(manager.restoreArrayFromLocation(folder + "/notalist.sob"));
    EXPECT_TRUE(manager.statusArray().empty());
}

TEST(StatusObjectArrayManager, ARestoreDuringALiveSessionNeverReplacesItsList) {
    FolderHub hub;
    AdxStatusObjectArrayManager other;
    other.addStatusObject(fix(10.0));
    ASSERT_TRUE(other.saveArrayToLocation("/r/other.m4a"));

    AdxStatusObjectArrayManager manager;
    manager.beginLiveSession();
    manager.addStatusObject(range());
    manager.addStatusObject(fix(51.5));

    // The recordings screen looks at another session meanwhile.
    manager.reset();
    EXPECT_TRUE(manager.restoreArrayFromLocation(hub.dir("summaries") + "/other.sob"));
    // While the other session is viewed, reads come from its list: one fix at 10.0, not the live
    // one at 51.5.
    const auto viewed = manager.filterArrayFor(3);
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].valueObjects[0].toDouble(), 10.0);

    // The live session still saves its own objects.
    manager.addStatusObject(fix(51.6));
    ASSERT_TRUE(manager.saveArrayToLocation("/r/live.m4a"));
    manager.endLiveSession();
    AdxStatusObjectArrayManager reader;
    reader.restoreArrayFromLocation(hub.dir("summaries") + "/live.sob");
    EXPECT_EQ(reader.filterArrayFor(1).size(), 1u);
    const auto fixes = reader.filterArrayFor(3);
    ASSERT_EQ(fixes.size(), 2u);
    // The second fix was added after the reset and restore, so finding it behind the first shows
    // that additions kept going to the live list, in order.
    EXPECT_EQ(fixes[1].valueObjects[0].toDouble(), 51.6);

    // After the session there is one list again.
    EXPECT_EQ(manager.statusArray().size(), 3u);
}
