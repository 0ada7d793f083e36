// The recordings list's file plans against a kill: a rename or an export to Documents is
// stopped after every possible number of its steps, then the next start (a fresh inventory
// scan) must show the session whole, under one name, with nothing lost and nothing half made.

#include "screens/recordings/RecordingFileOperations.h"

#include "RecordingsTestSupport.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionFilePlan.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace screens::recordings;
using rectest::exists;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const char* const kCompanions[] = {".his", ".sob", "[000].arl", "[001].arl"};

struct Start {
    rectest::Folders folders;
    std::string rec(const std::string& name) const { return folders.appDirHiddenSessionRecordings() + "/" + name; }
    std::string sum(const std::string& name) const { return folders.appDirSessionSummaries() + "/" + name; }
    std::string docs(const std::string& name) const { return folders.appDirDocuments() + "/" + name; }
    std::string plans() const { return session::SessionFilePlan::recordFolder(folders.appDirSessionSummaries()); }
    // A start of the program: a fresh inventory scans the folders.
    Inventory scan() const {
        session::AdxFileSystemModel model;
        model.analyzeStorageForRecordings();
        return model.recordingFilenamesAndPaths();
    }
    // Every file of the session under `name`, and none under `other`.
    void expectWholeUnder(const std::string& name, const std::string& other, int stop) const {
        EXPECT_TRUE(exists(rec(name + ".m4a")) && exists(rec(name + ".jpg"))) << "stopped after " << stop;
        EXPECT_FALSE(exists(rec(other + ".m4a")) || exists(rec(other + ".jpg"))) << "stopped after " << stop;
        for (const char* c : kCompanions) {
            EXPECT_TRUE(exists(sum(name + c))) << name + c << ", stopped after " << stop;
            EXPECT_FALSE(exists(sum(other + c))) << other + c << ", stopped after " << stop;
        }
    }
    bool noRecordLeft() const { return rectest::listing(plans()).empty(); }
};

} // namespace

TEST(RecordingFilePlans, AnInterruptedRenameIsFinishedOrUndoneAtTheNextStart) {
    // Steps: the record, six moves, the record's removal.
    const int steps = 8;
    for (int stop = 0; stop <= steps; ++stop) {
        Start start;
        rectest::makeSession(start.folders, A);
        const Inventory before = start.scan();
        RecordingFileOperations ops;
        ops.setPlanFolder(start.plans());
        ops.stopPlansAfterSteps(stop);
        const auto moves = renamePlan(before.at(A), "Rex", [](const std::string& p) { return exists(p); });
        ASSERT_EQ(moves.size(), 6u);
        const OperationResult r = ops.moveAll(moves);
        EXPECT_EQ(r.ok, stop == steps) << stop;

        const Inventory after = start.scan();
        ASSERT_EQ(after.size(), 1u) << "stopped after " << stop;
        // Once the recording has its new name the rename is finished; before, it is undone.
        const std::string name = stop >= 2 ? "Rex" : A;
        ASSERT_TRUE(after.count(name)) << "stopped after " << stop;
        start.expectWholeUnder(name, name == A ? "Rex" : A, stop);
        EXPECT_TRUE(after.at(name).hasSnapshot && after.at(name).hasStatusObjectArray);
        EXPECT_EQ(after.at(name).analysisResultsFileSet->size(), 2u);
        EXPECT_TRUE(start.noRecordLeft()) << "stopped after " << stop;
    }
}

TEST(RecordingFilePlans, AnInterruptedExportToDocumentsLeavesNoHalfCopyAndCanBeRepeated) {
    // Steps: the record, two copies to temporary names, two renames into place, the removal.
    const int steps = 6;
    for (int stop = 0; stop <= steps; ++stop) {
        Start start;
        rectest::makeSession(start.folders, A);
        const Inventory before = start.scan();
        const std::vector<FileMove> copies{{start.rec(A + ".m4a"), start.docs(A + " - dCopy.m4a")},
                                           {start.rec(A + ".jpg"), start.docs(A + " - dCopy.jpg")}};
        RecordingFileOperations ops;
        ops.setPlanFolder(start.plans());
        ops.stopPlansAfterSteps(stop);
        EXPECT_EQ(ops.copyAll(copies).ok, stop == steps) << stop;

        const Inventory after = start.scan();
        const std::string copy = A + " - dCopy";
        // The recording is placed last: with it the copy is whole, without it there is none.
        const bool whole = stop >= 5;
        EXPECT_EQ(after.count(copy) > 0, whole) << "stopped after " << stop;
        EXPECT_EQ(exists(start.docs(copy + ".m4a")), whole) << stop;
        EXPECT_EQ(exists(start.docs(copy + ".jpg")), whole) << stop;
        if (whole) {
            EXPECT_EQ(rectest::readFile(start.docs(copy + ".m4a")), rectest::readFile(start.rec(A + ".m4a")));
        }
        // Nothing temporary is left, and the original is untouched.
        EXPECT_EQ(rectest::listing(start.folders.appDirDocuments()).size(), whole ? 2u : 0u) << stop;
        EXPECT_TRUE(after.count(A));
        EXPECT_TRUE(start.noRecordLeft()) << "stopped after " << stop;

        // Export then offers Documents again, and a repeated copy succeeds.
        const LocationFolders folders{start.folders.appDirDocuments(), start.folders.appDirSamples(),
                                      start.folders.appDirSessionRecordings(),
                                      start.folders.appDirHiddenSessionRecordings(), std::nullopt, std::nullopt};
        EXPECT_EQ(exportOffers(after.at(A), copiesOf(A, after), folders).documents, !whole) << stop;
        if (!whole) {
            RecordingFileOperations again;
            again.setPlanFolder(start.plans());
            EXPECT_TRUE(again.copyAll(copies).ok) << stop;
        }
    }
}
