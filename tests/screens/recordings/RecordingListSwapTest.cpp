// The recordings list's rename, delete and export to Documents while a session folder is traded
// for a link to an outside folder that holds files of the session's names; and a rename whose
// look for a companion meets its folder traded for a link. The trade comes at a
// chosen point between the list's checks and its acts (before the list acts, before the plan's
// record, between two steps, before the record goes). Whatever the point, nothing outside is
// touched, and after the next start (the plans settled and the inventory scanned) the session
// is whole under one name: renamed, deleted or copied entirely, or not at all.

#include "RecordingsScreenFixture.h"
#include "RecordingsTestSupport.h"
#include "platform/DataFolder.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionFilePlan.h"
#include "support/TreeSnapshot.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using screens::recordings::ExportPlace;
using screens::recordings::FileSystemCalls;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const std::string kNewName = "Rex";
const std::string kCopy = A + " - dCopy";


// File calls that run `before` ahead of each step of an operation, and `ended` when it returns.
struct SteppedCalls : FileSystemCalls {
    std::function<void(int)> before;
    std::function<void()> ended;
    void beforeStep(int stepsDone) override {
        if (before)
            before(stepsDone);
    }
    void operationEnded() override {
        if (ended)
            ended();
    }
};

enum class Operation { Rename, Delete, ExportToDocuments };
enum class Traded { Recordings, Summaries, Documents, Records };

struct SwapCase {
    const char* name;
    Operation operation;
    Traded folder;
    // The step before which the folder is traded; -1: before the list acts at all.
    int tradeBeforeStep;
    // The step before which it is put back; by default once the operation has returned.
    int putBackBeforeStep = 1000;
};

// Named by its name in test reports.
void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

// Rename, of six files: the record (0), the moves (1-6), the record's removal (7).
// Delete, of six files (the recording, its history, status, two segments, its picture): each
// moved aside (0-5), each removed (6-11).
// Export to Documents: the record (0), two copies (1, 2), two placed (3, 4), the removal (5).
// The records lie in the summaries folder.
const SwapCase kCases[] = {
    {"RenameBeforeTheListActs", Operation::Rename, Traded::Recordings, -1},
    {"RenameBeforeTheRecord", Operation::Rename, Traded::Recordings, 0},
    {"RenameWithTheRecordsBeforeTheRecord", Operation::Rename, Traded::Summaries, 0},
    {"RenameBeforeTheFirstMove", Operation::Rename, Traded::Recordings, 1},
    {"RenameAfterTheRecordingMoved", Operation::Rename, Traded::Recordings, 2},
    {"RenameBetweenTheCompanions", Operation::Rename, Traded::Recordings, 4},
    {"RenameWithTheRecordsBeforeTheRecordIsRemoved", Operation::Rename, Traded::Summaries, 7},
    {"RenameWithTheRecordsFolderALinkWhileTheRecordIsWritten", Operation::Rename, Traded::Records, -1, 1},
    {"DeleteBeforeTheListActs", Operation::Delete, Traded::Recordings, -1},
    {"DeleteBeforeTheFirstFileIsMovedAside", Operation::Delete, Traded::Recordings, 0},
    {"DeleteAfterTheRecordingIsMovedAside", Operation::Delete, Traded::Recordings, 1},
    {"DeleteBetweenTheCompanions", Operation::Delete, Traded::Recordings, 3},
    {"DeleteWithTheSummariesBetweenTheCompanions", Operation::Delete, Traded::Summaries, 3},
    {"DeleteBeforeTheRemovals", Operation::Delete, Traded::Recordings, 6},
    {"DeleteBeforeTheLastRemoval", Operation::Delete, Traded::Recordings, 11},
    {"ExportBeforeTheListActs", Operation::ExportToDocuments, Traded::Documents, -1},
    {"ExportBeforeTheRecord", Operation::ExportToDocuments, Traded::Documents, 0},
    {"ExportWithTheRecordsWhileTheRecordIsWritten", Operation::ExportToDocuments, Traded::Summaries, 0, 1},
    {"ExportBetweenTheCopies", Operation::ExportToDocuments, Traded::Documents, 2},
    {"ExportBeforeTheRecordingIsPlaced", Operation::ExportToDocuments, Traded::Documents, 4},
    {"ExportWithTheRecordsBeforeTheRecordIsRemoved", Operation::ExportToDocuments, Traded::Summaries, 5},
};

class ListOperationWhileSwapped : public rectest::RecordingsScreen,
                                  public ::testing::WithParamInterface<SwapCase> {
protected:
    // The fixture's folders are held as the program's data folder, as a start holds it.

    std::string tradedFolder() const {
        switch (GetParam().folder) {
        case Traded::Recordings:
            return folders.appDirHiddenSessionRecordings();
        case Traded::Summaries:
            return folders.appDirSessionSummaries();
        case Traded::Records:
            return session::SessionFilePlan::recordFolder(folders.appDirSessionSummaries());
        case Traded::Documents:
            break;
        }
        return folders.appDirDocuments();
    }
    // Exchanges the folder and the link to the outside folder, in one step.
    void trade() {
        ASSERT_EQ(::renameat2(AT_FDCWD, tradedFolder().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
        traded = !traded;
        ++trades;
    }

    std::string outside = testsupport::makeTempDir("outside");
    std::string link;
    bool traded = false;
    int trades = 0;
};

TEST_P(ListOperationWhileSwapped, NothingOutsideIsTouchedAndTheSessionStaysWhole) {
    const SwapCase& c = GetParam();
    rectest::makeSession(folders, A);
    // Outside: files of the session's names (also as a deletion hides them), a plan's record,
    // and the owner's own.
    for (const std::string& name : {A + ".m4a", A + ".jpg", A + ".his", A + ".sob", A + "[000].arl", A + "[001].arl"}) {
        rectest::writeFile(outside + "/" + name, "outside: " + name);
        rectest::writeFile(outside + "/." + name + ".deleting", "outside: hidden " + name);
    }
    for (const std::string& name : {kCopy + ".jpg", kNewName + ".his", std::string(".plans/plan-0.plan"),
                                    std::string("owner notes.txt")})
        rectest::writeFile(outside + "/" + name, "outside: " + name);
    // Strays the scans tidy away from the folders they open (a history and a picture whose session
    // is gone), and their namesakes behind the link: a removal
    // by name, not through the folder opened, would take the outside ones.
    const std::string strays[] = {sum("Stray.his"), rec("Stray.jpg")};
    for (const std::string& stray : strays) {
        rectest::writeFile(stray, "a stray");
        rectest::writeFile(outside + "/" + fs::path(stray).filename().string(), "outside: a stray's namesake");
    }
    fs::create_directories(tradedFolder());
    link = tradedFolder() + ".swap";
    fs::create_directory_symlink(outside, link);
    const auto outsideBefore = testsupport::treeSnapshot(outside);

    auto calls = std::make_shared<SteppedCalls>();
    calls->before = [&](int stepsDone) {
        if (traded ? stepsDone == c.putBackBeforeStep : stepsDone == c.tradeBeforeStep && trades == 0)
            trade();
    };
    // The folder is put back once the list's operation returns (before the list is rebuilt), as
    // the owner, or the tool that traded it, would.
    calls->ended = [&] {
        if (traded)
            trade();
    };
    services.fileCalls = calls;
    open();
    ASSERT_GE(rowOf(A), 0);
    const std::size_t alertsBefore = alerts->count();
    const auto tradeBeforeTheList = [&] {
        if (c.tradeBeforeStep < 0)
            trade();
    };
    switch (c.operation) {
    case Operation::Rename:
        tradeBeforeTheList();
        rename(A, kNewName);
        break;
    case Operation::Delete:
        screen->enterTrashMode();
        screen->commitDeleteForRow(rowOf(A));
        ASSERT_EQ(alerts->count(), alertsBefore + 1);
        tradeBeforeTheList();
        alerts->last().clicked(1);
        break;
    case Operation::ExportToDocuments: {
        screen->selectRow(rowOf(A));
        screen->exportAction();
        ASSERT_EQ(alerts->count(), alertsBefore + 1);
        const frame::AlertRequest choices = alerts->last();
        tradeBeforeTheList();
        choices.clicked(static_cast<int>(ExportPlace::Documents));
        // Done once the list has been rebuilt (the activity in the row ends with it).
        ASSERT_TRUE(rectest::waitUntil([&] { return screen->activityView() == nullptr; }));
        break;
    }
    }
    const bool refused = c.tradeBeforeStep < 0;
    const std::size_t operationAlerts = c.operation == Operation::Rename ? 0u : 1u;
    if (refused) {
        ASSERT_EQ(alerts->count(), alertsBefore + operationAlerts + 1);
        EXPECT_NE(alerts->last().message.find("link"), std::string::npos) << alerts->last().message;
    } else {
        EXPECT_EQ(alerts->count(), alertsBefore + operationAlerts) << alerts->last().message;
    }
    EXPECT_EQ(trades, 2) << "traded and put back";
    fs::remove(link);
    EXPECT_TRUE(testsupport::treeSnapshot(outside) == outsideBefore) << "something outside changed";

    // The next start.
    session::AdxFileSystemModel next;
    next.analyzeStorageForRecordings();
    const auto after = next.recordingFilenamesAndPaths();
    const auto data = testsupport::treeSnapshot(folders.root());
    for (const auto& [name, content] : data)
        EXPECT_EQ(name.find(".deleting"), std::string::npos) << name << " left behind";
    for (const std::string& stray : strays)
        EXPECT_FALSE(rectest::exists(stray)) << stray << " was not tidied in the folder the scan opened";
    const auto whole = [&](const std::string& base) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(after.count(base));
        for (const std::string& file : {rec(base + ".m4a"), rec(base + ".jpg"), sum(base + ".his"), sum(base + ".sob"),
                                        sum(base + "[000].arl"), sum(base + "[001].arl")})
            EXPECT_TRUE(rectest::exists(file)) << file;
        EXPECT_EQ(rectest::readFile(rec(base + ".m4a")), "recording of " + A);
    };
    const auto noneOf = [&](const std::string& base) {
        EXPECT_FALSE(after.count(base)) << base;
        for (const auto& [name, content] : data)
            EXPECT_EQ(fs::path(name).filename().string().rfind(base, 0), std::string::npos) << name;
    };
    switch (c.operation) {
    case Operation::Rename:
        whole(refused ? A : kNewName);
        noneOf(refused ? kNewName : A);
        break;
    case Operation::Delete:
        if (refused)
            whole(A);
        else
            noneOf(A);
        break;
    case Operation::ExportToDocuments:
        whole(A);
        EXPECT_EQ(after.count(kCopy) > 0, !refused);
        EXPECT_EQ(rectest::listing(folders.appDirDocuments()),
                  refused ? std::vector<std::string>{}
                          : (std::vector<std::string>{kCopy + ".jpg", kCopy + ".m4a"}));
        if (!refused) {
            EXPECT_EQ(rectest::readFile(docs(kCopy + ".m4a")), "recording of " + A);
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ListOperationWhileSwapped, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// The rename looks for each companion before it moves anything; a folder that cannot be opened
// at that moment (a link put in its place, EMFILE, EIO) tells nothing of what it holds. Here the
// folder of one companion is exchanged for a link to an empty folder for the moment of that
// look only, and put back before anything moves: the rename is refused whole, in words that
// name the folder, and the session keeps every file under its old name.
struct UnseenCase {
    const char* name;
    Traded folder;
    const char* lookedFor; // the companion whose look meets the link
};

void PrintTo(const UnseenCase& c, std::ostream* os) {
    *os << c.name;
}

const UnseenCase kUnseenCases[] = {
    {"History", Traded::Summaries, ".his"},
    {"AnalysisSegment", Traded::Summaries, "[000].arl"},
    {"Picture", Traded::Recordings, ".jpg"},
};

// File calls that run `before` and `after` around each look for a file.
struct LookingCalls : FileSystemCalls {
    std::function<void(const std::string&)> before, after;
    void beforeLook(const std::string& path) override {
        if (before)
            before(path);
    }
    void afterLook(const std::string& path) override {
        if (after)
            after(path);
    }
};

class RenameMeetsAnUnseenCompanion : public rectest::RecordingsScreen,
                                     public ::testing::WithParamInterface<UnseenCase> {};

TEST_P(RenameMeetsAnUnseenCompanion, TheRenameIsRefusedWholeAndNamesTheFolder) {
    const UnseenCase& c = GetParam();
    rectest::SessionSpec spec;
    spec.segments = 1; // the recording, its picture, history, status and one segment
    rectest::makeSession(folders, A, spec);
    const std::vector<std::string> five{rec(A + ".m4a"), rec(A + ".jpg"), sum(A + ".his"), sum(A + ".sob"),
                                        sum(A + "[000].arl")};
    const std::string folder =
        c.folder == Traded::Summaries ? folders.appDirSessionSummaries() : folders.appDirHiddenSessionRecordings();
    const std::string link = folder + ".swap";
    fs::create_directory_symlink(testsupport::makeTempDir("empty"), link);
    int trades = 0;
    const auto trade = [&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
        ++trades;
    };
    auto calls = std::make_shared<LookingCalls>();
    calls->before = [&](const std::string& path) {
        if (trades == 0 && fs::path(path).filename() == A + c.lookedFor)
            trade();
    };
    calls->after = [&](const std::string&) {
        if (trades == 1)
            trade();
    };
    services.fileCalls = calls;
    open();
    ASSERT_GE(rowOf(A), 0);
    const auto before = testsupport::treeSnapshot(folders.root(), true);
    const std::size_t alertsBefore = alerts->count();

    rename(A, kNewName);

    EXPECT_EQ(trades, 2) << "the folder was not looked at while it was a link";
    ASSERT_EQ(alerts->count(), alertsBefore + 1) << "the refusal is said";
    EXPECT_NE(alerts->last().message.find("\"" + folder + "\""), std::string::npos) << alerts->last().message;
    EXPECT_EQ(field(A)->text().toStdString(), A);
    EXPECT_LT(rowOf(kNewName), 0);
    // Nothing moved, set aside or removed: the data folder is as it was.
    EXPECT_TRUE(testsupport::treeSnapshot(folders.root(), true) == before) << "the data folder changed";
    for (const std::string& file : five)
        EXPECT_TRUE(rectest::exists(file)) << file;

    // The next start lists the session whole under its old name.
    fs::remove(link);
    session::AdxFileSystemModel next;
    next.analyzeStorageForRecordings();
    const auto after = next.recordingFilenamesAndPaths();
    ASSERT_TRUE(after.count(A));
    EXPECT_FALSE(after.count(kNewName));
    EXPECT_TRUE(after.at(A).hasSnapshot && after.at(A).hasStatusObjectArray);
    ASSERT_TRUE(after.at(A).analysisResultsFileSet);
    EXPECT_EQ(after.at(A).analysisResultsFileSet->size(), 1u);
    for (const std::string& file : five)
        EXPECT_TRUE(rectest::exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Rows, RenameMeetsAnUnseenCompanion, ::testing::ValuesIn(kUnseenCases),
                         [](const ::testing::TestParamInfo<UnseenCase>& info) { return std::string(info.param.name); });

} // namespace
