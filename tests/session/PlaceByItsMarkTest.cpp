// The recordings folder known by the mark the program wrote on it, never by what it holds. A
// folder emptied by hand was taken as a disk away for good (every later session recorded aside,
// every start saying so); a bare mount point holding one stray recording was taken for the disk,
// and the sessions kept aside were moved onto it, where the disk mounted next hid them. Each row
// is a change an owner or a disk makes between two starts: where the next session records, what
// the start says, and the way back.

#include "session/AdxFileSystemModel.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"

#include "session/RecordedWhileAway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace session;
using session_test::exists;
using session_test::FolderHub;
using session_test::touch;

namespace {

const std::string kA = "20240101-120000.000 (0-05)";
const std::string kB = "20240102-120000.000 (1-10)";
const std::string kC = "20240103-120000.000 (0-20)";

void makeSession(const std::string& recordings, const std::string& summaries, const std::string& base) {
    session_test::writeSession(recordings, summaries, base, 3, 3);
    touch(recordings, base + ".jpg", "picture of " + base);
    touch(summaries, base + ".sob", "status of " + base);
}

std::string markOf(const std::string& folder) {
    std::ifstream in(fs::path(folder) / RecordedWhileAway::kMarkName);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

TEST(PlaceByItsMark, WhereTheNextSessionRecordsWhatIsSaidAndTheWayBack) {
    enum class Next { Here, Away };
    struct Row {
        const char* name;
        // The change between the two starts; `aside` is a folder outside the data folder.
        std::function<void(const std::string& recordings, const std::string& aside)> change;
        Next next;
        const char* said;     // in the start's words of the folder away ("" when none)
        bool orphansSetAside; // the summaries of the sessions gone are set aside, and said
        // The way back: the owner takes the folder as it is (else: the disk comes back).
        bool takeAsIs;
    };
    const auto emptyFolderInPlace = [](const std::string& recordings, const std::string& aside) {
        fs::rename(recordings, aside + "/disk");
        fs::create_directory(recordings);
    };
    const Row rows[] = {
        {"recordings emptied by hand",
         [](const std::string& recordings, const std::string&) {
             for (const std::string& base : {kA, kB})
                 for (const char* ext : {".m4a", ".jpg"})
                     fs::remove(fs::path(recordings) / (base + ext));
         },
         Next::Here, "", true, false},
        {"the disk away (its empty mount point)", emptyFolderInPlace, Next::Away,
         "does not hold the mark Tessivon wrote on it: is its disk not mounted there", false, false},
        {"the mark removed by hand",
         [](const std::string& recordings, const std::string&) {
             fs::remove(fs::path(recordings) / RecordedWhileAway::kMarkName);
         },
         Next::Away, "does not hold the mark Tessivon wrote on it: is its disk not mounted there, or was the mark removed?",
         false, true},
        {"another disk mounted (another mark)",
         [&](const std::string& recordings, const std::string& aside) {
             emptyFolderInPlace(recordings, aside);
             touch(recordings, RecordedWhileAway::kMarkName, "ANOTHER-DISK\n");
             touch(recordings, "20230101-120000.000 (0-01).m4a", "another disk's recording");
         },
         Next::Away, "holds another mark than the one Tessivon wrote on it: is another disk mounted there?", false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.appDirSessionRecordings(), summaries = hub.appDirSessionSummaries();
        const std::string aside = testsupport::makeTempDir("aside");
        const std::string away = RecordedWhileAway::folderPath(hub);
        makeSession(recordings, summaries, kA);
        makeSession(recordings, summaries, kB);
        AdxFileSystemModel model;
        {
            // The first start marks the folder it sees with its sessions, and says nothing of it.
            session_test::StartTold told;
            model.analyzeStorageForRecordings(true);
            EXPECT_EQ(told.away + told.folders, "");
            ASSERT_FALSE(markOf(recordings).empty()) << "the folder was not marked";
            model.analyzeStorageForRecordings(true);
            EXPECT_TRUE(model.startFindings().ownersFiles.empty()) << "the program's own mark taken for the owner's";
            EXPECT_EQ(session_test::fileBytes(summaries + "/" + RecordedWhileAway::kMarkNoteName),
                      markOf(recordings) + "\n");
        }
        row.change(recordings, aside);

        session_test::StartTold told;
        model.analyzeStorageForRecordings(true);
        const std::string place = RecordedWhileAway::placeForSession(hub);
        EXPECT_EQ(place, row.next == Next::Here ? recordings : away);
        if (*row.said) {
            EXPECT_NE(told.away.find("the recordings folder " + recordings + " " + row.said), std::string::npos)
                << told.away;
            EXPECT_NE(told.away.find("Nothing is removed. A session you record now is kept in " + away), std::string::npos)
                << told.away;
            EXPECT_TRUE(told.wayBack) << "no way back offered";
            // Said once, short: one paragraph, no second alert of the same matter.
            EXPECT_EQ(told.folders + told.notBack, "");
            EXPECT_LT(std::count(told.away.begin(), told.away.end(), ' '), 70) << told.away;
            for (const std::string& base : {kA, kB})
                for (const char* ext : {".his", ".sob"})
                    EXPECT_TRUE(exists(summaries, base + ext)) << base << ext << " moved on a guess";
        } else {
            EXPECT_EQ(told.away + told.folders, "");
        }
        if (row.orphansSetAside) {
            EXPECT_FALSE(exists(summaries, kA + ".his"));
            EXPECT_TRUE(exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries", kA + ".his"));
            EXPECT_NE(told.setAside.find("set aside"), std::string::npos) << told.setAside;
        }
        if (row.next == Next::Here)
            continue;

        // A session recorded meanwhile, kept aside; then the way back, and the next start.
        fs::create_directories(away);
        makeSession(away, summaries, kC);
        if (row.takeAsIs) {
            std::string why;
            ASSERT_TRUE(RecordedWhileAway::takeAsIs(hub, &why)) << why;
        } else {
            fs::remove(recordings);
            fs::rename(aside + "/disk", recordings);
        }
        session_test::StartTold next;
        model.analyzeStorageForRecordings(true);
        EXPECT_EQ(next.away + next.folders, "") << "still said away";
        EXPECT_NE(next.back.find("1 session recorded while the folder " + recordings +
                                 " could not be looked at was moved onto it"),
                  std::string::npos)
            << next.back << next.notBack;
        EXPECT_TRUE(exists(recordings, kC + ".m4a"));
        EXPECT_TRUE(exists(recordings, kC + ".jpg"));
        EXPECT_FALSE(fs::exists(away));
        EXPECT_EQ(RecordedWhileAway::placeForSession(hub), recordings);
        EXPECT_TRUE(exists(summaries, kC + ".his"));
        // Another disk taken as it is holds none of the first two: their summaries are set aside,
        // never removed.
        for (const std::string& base : {kA, kB})
            EXPECT_TRUE(exists(summaries, base + ".his") ||
                        exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries", base + ".his"))
                << base;
    }
}

// A data folder from before marks: its recordings folder is marked when it is seen with its
// sessions; a bare mount point holding one stray recording is not, and the sessions kept aside
// stay where mounting the disk cannot hide them.
TEST(PlaceByItsMark, AFolderFromBeforeMarksIsMarkedOnlyWhenSeenWithItsSessions) {
    struct Row {
        const char* name;
        std::vector<std::string> onTheFolder; // sessions whose recording lies there
        std::vector<std::string> named;       // sessions the summaries name
        std::vector<std::string> keptAside;   // sessions kept in "Recorded While Away"
        bool marked;
    };
    const std::string kD = "20240104-120000.000 (0-30)", kE = "20240105-120000.000 (0-40)";
    const Row rows[] = {
        {"an old data folder with its sessions", {kA, kB, kC}, {kA, kB, kC}, {}, true},
        {"one recording removed by hand of three", {kA, kB}, {kA, kB, kC}, {}, true},
        {"a new data folder", {}, {}, {}, true},
        {"a bare mount point with the first session only", {kA}, {kA, kB, kC, kD}, {kE}, false},
        {"an empty mount point, sessions kept aside", {}, {kE}, {kE}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.appDirSessionRecordings(), summaries = hub.appDirSessionSummaries();
        const std::string away = RecordedWhileAway::folderPath(hub);
        for (const std::string& base : row.named)
            touch(summaries, base + ".his", "history of " + base);
        for (const std::string& base : row.onTheFolder)
            touch(recordings, base + ".m4a", "recording of " + base);
        for (const std::string& base : row.keptAside) {
            fs::create_directories(away);
            touch(away, base + ".m4a", "recording of " + base);
        }
        session_test::StartTold told;
        EXPECT_EQ(RecordedWhileAway::placeForSession(hub), row.marked ? recordings : away);
        EXPECT_EQ(exists(recordings, RecordedWhileAway::kMarkName), row.marked);
        AdxFileSystemModel model;
        model.analyzeStorageForRecordings(true);
        for (const std::string& base : row.keptAside)
            EXPECT_TRUE(exists(away, base + ".m4a")) << base << " moved onto an unmarked folder";
        if (!row.marked) {
            EXPECT_NE(told.away.find("holds no mark yet"), std::string::npos) << told.away;
            EXPECT_TRUE(told.wayBack);
        }
    }
}

// The start's words with the recordings folder away, as a table: one short paragraph that names
// the folder once, says what was found as a guess, where a session recorded now goes and how many
// wait there; and each news under its own title, the good news never under one of trouble.
TEST(PlaceByItsMark, TheStartsWordsOfTheFolderAwayAreOneShortParagraphAndEachNewsHasItsTitle) {
    using Mark = RecordedWhileAway::Mark;
    const std::string folder = "/media/stick/Session Recordings", summaries = "/data/Private Documents/Summaries",
                      kept = "/data/Private Documents/Recorded While Away";
    struct Row {
        RecordedWhileAway::Sight sight;
        std::size_t waiting;
        std::string says;
    };
    RecordedWhileAway::Sight missing, other, notYet, none, unlisted;
    missing.mark = Mark::Missing;
    other.mark = Mark::Other;
    notYet.mark = Mark::NotYet;
    notYet.heldHere = 1;
    notYet.named = 4;
    none.mark = Mark::NotYet;
    unlisted.why = "it cannot be listed: Input/output error";
    const Row rows[] = {
        {missing, 2,
         "does not hold the mark Tessivon wrote on it: is its disk not mounted there, or was the mark removed?"},
        {other, 0, "holds another mark than the one Tessivon wrote on it: is another disk mounted there?"},
        {notYet, 1, "holds no mark yet, and 1 only of the 4 sessions the summaries folder " + summaries + " names"},
        {none, 3, "holds no mark yet and no recording, while sessions recorded away wait for it"},
        {unlisted, 0, "cannot be listed: Input/output error."},
    };
    for (const Row& row : rows) {
        const std::string words = RecordedWhileAway::awayText(folder, row.sight, summaries, kept, row.waiting);
        SCOPED_TRACE(words);
        EXPECT_EQ(words.rfind("the recordings folder " + folder + " " + row.says, 0), 0u);
        EXPECT_EQ(words.find(folder, 1), words.find(folder)) << "the folder named more than once";
        EXPECT_NE(words.find("Nothing is removed. A session you record now is kept in " + kept), std::string::npos);
        EXPECT_EQ(words.find("could not be looked at"), std::string::npos);
        EXPECT_EQ(words.find('\n'), std::string::npos);
        EXPECT_LT(std::count(words.begin(), words.end(), ' '), 60);
        if (row.waiting == 0) {
            EXPECT_EQ(words.find("wait"), words.find("wait for it"));
        } else {
            EXPECT_NE(words.find(", where " + std::to_string(row.waiting) +
                                 (row.waiting == 1 ? " session waits" : " sessions wait")),
                      std::string::npos);
        }
    }
    using News = RecordedWhileAway::News;
    const std::string away = RecordedWhileAway::titleKey(News::Away), back = RecordedWhileAway::titleKey(News::BroughtBack),
                      notBack = RecordedWhileAway::titleKey(News::NotBroughtBack);
    EXPECT_NE(away, back);
    EXPECT_NE(back, notBack);
    EXPECT_NE(away, notBack);
    for (const std::string& key : {away, back, notBack})
        EXPECT_NE(key, "FOLDER_NOT_LOOKED_AT_ALERT_TITLE");
}
