// The recordings list's file plans against a kill: a rename or an export to Documents is
// stopped after every possible number of its steps, then the next start (a fresh inventory
// scan) must show the session whole, under one name, with nothing lost and nothing half made.

#include "screens/recordings/RecordingFileOperations.h"

#include "RecordingsTestSupport.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionFilePlan.h"

#include <filesystem>
#include <fstream>
#include <memory>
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


// How the data folder is found at the next start after a rename was cut short.
enum class Between { Nothing, FolderMoved, FolderMovedWithAnOlderRecord };

// A record as an older version wrote it: every file by its absolute path.
void rewriteWithAbsolutePaths(const std::string& planFolder) {
    for (const auto& entry : std::filesystem::directory_iterator(planFolder)) {
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        ASSERT_GE(lines.size(), 3u);
        lines[0] = "tessivon file plan 1";
        std::ofstream out(entry.path(), std::ios::trunc);
        for (std::size_t i = 0; i < lines.size(); ++i)
            out << (i < 3 ? lines[i] : (std::filesystem::path(planFolder) / lines[i]).lexically_normal().string())
                << "\n";
    }
}

void renameCutShortAtEveryStep(Between between) {
    // Steps: the record, six moves, the record's removal.
    const int steps = 8;
    for (int stop = 0; stop <= steps; ++stop) {
        auto start = std::make_unique<Start>();
        rectest::makeSession(start->folders, A);
        const Inventory before = start->scan();
        RecordingFileOperations ops;
        ops.setPlanFolder(start->plans());
        ops.stopPlansAfterSteps(stop);
        const auto moves = renamePlan(before.at(A), "Rex", [](const std::string& p) { return exists(p); });
        ASSERT_EQ(moves.size(), 6u);
        const OperationResult r = ops.moveAll(moves);
        EXPECT_EQ(r.ok, stop == steps) << stop;

        // The whole data folder moved (restored elsewhere, another home) before the next start.
        std::unique_ptr<Start> moved;
        if (between != Between::Nothing) {
            if (between == Between::FolderMovedWithAnOlderRecord && !start->noRecordLeft())
                rewriteWithAbsolutePaths(start->plans());
            moved = std::make_unique<Start>();
            std::filesystem::remove_all(moved->folders.root());
            std::filesystem::rename(start->folders.root(), moved->folders.root());
        }
        const Start& next = moved ? *moved : *start;
        const Inventory after = next.scan();
        ASSERT_EQ(after.size(), 1u) << "stopped after " << stop;
        // Once the recording has its new name the rename is finished; before, it is undone.
        const std::string name = stop >= 2 ? "Rex" : A;
        ASSERT_TRUE(after.count(name)) << "stopped after " << stop;
        next.expectWholeUnder(name, name == A ? "Rex" : A, stop);
        EXPECT_TRUE(after.at(name).hasSnapshot && after.at(name).hasStatusObjectArray);
        EXPECT_EQ(after.at(name).analysisResultsFileSet->size(), 2u);
        EXPECT_TRUE(next.noRecordLeft()) << "stopped after " << stop;
    }
}

} // namespace

TEST(RecordingFilePlans, AnInterruptedRenameIsFinishedOrUndoneAtTheNextStart) {
    renameCutShortAtEveryStep(Between::Nothing);
}

// The record names its files relative to its own folder: moved with them, it still finds them,
// and the scan then has nothing to purge.
TEST(RecordingFilePlans, AnInterruptedRenameIsSettledAfterTheDataFolderMoved) {
    renameCutShortAtEveryStep(Between::FolderMoved);
}

// A record from before, with absolute paths none of which is there any more, is read against
// the folder its files moved to.
TEST(RecordingFilePlans, AnOlderRecordOfAbsolutePathsIsSettledAfterTheDataFolderMoved) {
    renameCutShortAtEveryStep(Between::FolderMovedWithAnOlderRecord);
}

// A confirmed deletion killed after moving its files aside: the next start removes them, and
// nothing else that merely looks alike.
TEST(RecordingFilePlans, ADeletionCutShortLeavesNoHiddenFilesAfterTheNextStart) {
    Start start;
    rectest::makeSession(start.folders, A);
    const std::string kept = "20240101-130000.000 (0-05)";
    rectest::makeSession(start.folders, kept);
    std::vector<std::string> aside;
    int attempt = 0;
    for (const std::string& folder : {start.folders.appDirHiddenSessionRecordings(), start.folders.appDirSessionSummaries()})
        for (const std::string& file : rectest::listing(folder))
            if (file.rfind(A, 0) == 0) {
                const std::string path = folder + "/" + file;
                aside.push_back(RecordingFileOperations::asideName(path, attempt++ % 2));
                std::filesystem::rename(path, aside.back());
            }
    ASSERT_FALSE(aside.empty());
    const std::vector<std::string> owners = {start.docs(".notes.deleting"), start.docs(".a.txt.deleting"),
                                             start.docs(".x.m4a.deleting-20"), start.docs(".x.m4a.deleting-old")};
    for (const std::string& path : owners)
        rectest::writeFile(path);

    const Inventory after = start.scan();
    EXPECT_FALSE(after.count(A));
    EXPECT_TRUE(after.count(kept));
    for (const std::string& path : aside)
        EXPECT_FALSE(exists(path)) << path;
    for (const std::string& path : owners)
        EXPECT_TRUE(exists(path)) << path;
    start.expectWholeUnder(kept, A, 0);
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
