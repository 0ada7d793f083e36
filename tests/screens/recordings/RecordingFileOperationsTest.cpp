// The recordings list's file work on a temporary tree: renames and deletions are all or
// nothing, copies never replace, and the location fixes are read without the shared list.

#include "screens/recordings/RecordingFileOperations.h"

#include "RecordingsTestSupport.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace screens::recordings;
using rectest::exists;
using rectest::listing;
using rectest::writeFile;

namespace {

struct Tree {
    std::string dir = testsupport::makeTempDir("ops");
    std::vector<FileMove> moves;
    Tree() {
        for (const char* n : {"Old.m4a", "Old.his", "Old.sob", "Old.jpg", "Old[000].arl"}) {
            writeFile(dir + "/" + n, n);
            std::string to = n;
            to.replace(0, 3, "New");
            moves.push_back({dir + "/" + n, dir + "/" + to});
        }
    }
};

} // namespace

TEST(RecordingFileOperations, ARenameFailingOnItsThirdMoveLeavesEveryFileUnderItsOldName) {
    Tree tree;
    const auto before = listing(tree.dir);
    auto calls = std::make_shared<rectest::FailingCalls>();
    calls->failMoveNumber = 3;
    RecordingFileOperations ops(calls);
    const OperationResult r = ops.moveAll(tree.moves);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Old.sob"), std::string::npos) << r.error;
    EXPECT_EQ(listing(tree.dir), before);
    EXPECT_EQ(rectest::readFile(tree.dir + "/Old.m4a"), "Old.m4a"); // contents went back with the names

    // Without the failure every file moves.
    RecordingFileOperations plain;
    EXPECT_TRUE(plain.moveAll(tree.moves).ok);
    EXPECT_EQ(listing(tree.dir),
              (std::vector<std::string>{"New.his", "New.jpg", "New.m4a", "New.sob", "New[000].arl"}));
}

TEST(RecordingFileOperations, ARenameOntoAnExistingFileMovesNothing) {
    Tree tree;
    writeFile(tree.dir + "/New[000].arl", "someone else's segment");
    RecordingFileOperations ops;
    EXPECT_FALSE(ops.moveAll(tree.moves).ok);
    EXPECT_TRUE(exists(tree.dir + "/Old.m4a"));
    EXPECT_EQ(rectest::readFile(tree.dir + "/New[000].arl"), "someone else's segment");
}

TEST(RecordingFileOperations, ADeletionFailingOnItsThirdFileDeletesNothing) {
    Tree tree;
    std::vector<std::string> paths;
    for (const FileMove& m : tree.moves)
        paths.push_back(m.from);
    paths.push_back(tree.dir + "/Absent.gpx"); // already gone: skipped
    const auto before = listing(tree.dir);

    auto calls = std::make_shared<rectest::FailingCalls>();
    calls->failMoveNumber = 3;
    RecordingFileOperations ops(calls);
    EXPECT_FALSE(ops.removeAll(paths).ok);
    EXPECT_EQ(listing(tree.dir), before); // nothing hidden, nothing lost

    RecordingFileOperations plain;
    EXPECT_TRUE(plain.removeAll(paths).ok);
    EXPECT_TRUE(listing(tree.dir).empty()); // no moved-aside file is left either
}

TEST(RecordingFileOperations, CopiesNeverReplace) {
    const std::string dir = testsupport::makeTempDir("copy");
    writeFile(dir + "/a.m4a", "new");
    writeFile(dir + "/b.m4a", "old");
    RecordingFileOperations ops;
    EXPECT_FALSE(ops.copyFile(dir + "/a.m4a", dir + "/b.m4a").ok);
    EXPECT_EQ(rectest::readFile(dir + "/b.m4a"), "old");
    EXPECT_TRUE(ops.copyFile(dir + "/a.m4a", dir + "/c.m4a").ok);
    EXPECT_EQ(rectest::readFile(dir + "/c.m4a"), "new");
    EXPECT_FALSE(ops.copyFile(dir + "/missing.m4a", dir + "/d.m4a").ok);
}

TEST(RecordingFileOperations, LocationFixesAreReadWithoutTouchingTheSharedList) {
    rectest::Folders folders;
    rectest::SessionSpec spec;
    spec.fixes = rectest::threeFixes();
    rectest::makeSession(folders, "S", spec);

    // A replay's objects in the shared list.
    auto& shared = session::AdxStatusObjectArrayManager::sharedInstance();
    shared.reset();
    shared.addStatusObject(session::AdxStatusObject(session::AdxStatusObject::kMicrophoneSensitivity));

    const auto fixes = RecordingFileOperations::locationFixes(folders.appDirSessionSummaries() + "/S.sob");
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_DOUBLE_EQ(fixes[1].latitude, spec.fixes[1].latitude);
    EXPECT_DOUBLE_EQ(fixes[2].horizontalAccuracy, spec.fixes[2].horizontalAccuracy);
    EXPECT_NEAR(fixes[2].timestamp.secondsSince1970, spec.fixes[2].timestamp.secondsSince1970, 1e-3);
    EXPECT_EQ(shared.statusArray().size(), 1u);
    shared.reset();

    EXPECT_TRUE(RecordingFileOperations::locationFixes(folders.appDirSessionSummaries() + "/None.sob").empty());
}

namespace {

// Calls that cannot look at one file (as a folder whose entry the owner may not see answers).
struct OneUnseen : FileSystemCalls {
    std::string unseen;
    Presence presence(const platform::FolderHandle& folder, const std::string& name) override {
        if (name == unseen) {
            errno = EACCES;
            return Presence::Unseen;
        }
        return FileSystemCalls::presence(folder, name);
    }
};

} // namespace

// A file whose presence cannot be told is not a file that is gone: a deletion that meets one,
// wherever it stands among the session's files, deletes nothing and names it. Taking it for gone
// deleted the rest and parted the file from its session.
TEST(RecordingFileOperations, ADeletionMeetingAFileItCannotLookAtDeletesNothing) {
    for (const char* unseen : {"Old.m4a", "Old.sob", "Old[000].arl"}) {
        SCOPED_TRACE(unseen);
        Tree tree;
        std::vector<std::string> paths;
        for (const FileMove& m : tree.moves)
            paths.push_back(m.from);
        const auto before = listing(tree.dir);
        auto calls = std::make_shared<OneUnseen>();
        calls->unseen = unseen;
        RecordingFileOperations ops(calls);
        const OperationResult r = ops.removeAll(paths);
        EXPECT_FALSE(r.ok) << "a file that could not be looked at was taken for gone";
        EXPECT_NE(r.error.find(unseen), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("nothing was deleted"), std::string::npos) << r.error;
        EXPECT_EQ(listing(tree.dir), before);
    }
}
