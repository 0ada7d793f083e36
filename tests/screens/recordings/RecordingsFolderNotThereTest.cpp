// The recordings list meeting a recordings folder it cannot look at: a link put in its place while
// the window is open, then the list opened; the folder made mode 000, moved away, or left an empty
// mount point, then the list opened; a rename that meets the folder traded for a link, which stays
// so while the list is rebuilt. The list's scan took each for an empty folder and removed the
// summaries of every session. It removes nothing, touches nothing behind the link, and says in its
// own screen which folder it could not look at; once the folder is back the list shows every
// session whole and says nothing.

#include "RecordingsScreenFixture.h"
#include "RecordingsTestSupport.h"
#include "platform/DataFolder.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "session/AdxFileSystemModel.h"
#include "support/TestSupport.h"
#include "support/TreeSnapshot.h"
#include "support/WithoutReadOverride.h"

#include <QLabel>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const std::string B = "20240102-120000.000 (0-03)";
const std::string kNewName = "Rex";

enum class Road { OpenTheList, RenameMeetingATrade };

struct NotThereCase {
    const char* name;
    Road road;
    // Takes the recordings folder away (its path, an outside folder); returns how to put it back.
    std::function<std::function<void()>(const std::string& recordings, const std::string& outside)> takeAway;
    const char* why;         // in the words
    bool asTheOwner = false; // without root's read override, so that a mode counts
};

void PrintTo(const NotThereCase& c, std::ostream* os) {
    *os << c.name;
}

std::function<void()> linkInPlace(const std::string& recordings, const std::string& outside) {
    fs::rename(recordings, recordings + ".moved");
    fs::create_directory_symlink(outside, recordings);
    return [=] {
        fs::remove(recordings);
        fs::rename(recordings + ".moved", recordings);
    };
}

std::function<void()> modeNone(const std::string& recordings, const std::string&) {
    fs::permissions(recordings, fs::perms::none);
    return [=] { fs::permissions(recordings, fs::perms::owner_all); };
}

std::function<void()> movedAway(const std::string& recordings, const std::string& outside) {
    fs::rename(recordings, outside + "/../moved recordings");
    return [=] { fs::rename(outside + "/../moved recordings", recordings); };
}

std::function<void()> emptyMountPoint(const std::string& recordings, const std::string& outside) {
    fs::rename(recordings, outside + "/../the disk");
    fs::create_directory(recordings);
    return [=] {
        fs::remove(recordings);
        fs::rename(outside + "/../the disk", recordings);
    };
}

// Traded in one step with a link to the outside folder, and traded back.
std::function<void()> tradedForALink(const std::string& recordings, const std::string& outside) {
    const std::string link = recordings + ".swap";
    fs::create_directory_symlink(outside, link);
    const auto trade = [=] { ::renameat2(AT_FDCWD, recordings.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); };
    trade();
    return [=] {
        trade();
        fs::remove(link);
    };
}

const NotThereCase kCases[] = {
    {"ALinkPutInPlaceWhileTheWindowIsOpenThenTheListOpened", Road::OpenTheList, linkInPlace, "it is a link"},
    {"Mode000ThenTheListOpened", Road::OpenTheList, modeNone, "Permission denied", true},
    {"MovedAwayThenTheListOpened", Road::OpenTheList, movedAway, "it is not there"},
    {"AnEmptyMountPointWhileTheSummariesNameSessions", Road::OpenTheList, emptyMountPoint,
     "holds no mark yet, and none of the 2 sessions the summaries folder"},
    {"ARenameMeetingASwappedFolder", Road::RenameMeetingATrade, tradedForALink, "it is a link"},
};

class RecordingsFolderNotThere : public rectest::RecordingsScreen, public ::testing::WithParamInterface<NotThereCase> {
protected:
    // The fixture's folders are held as the program's data folder, as a start holds it.
    // What the list says above its rows ("" while the words are hidden).
    std::string notice() const {
        QLabel* label = screen->folderNoticeLabel();
        if (!label || label->isHidden())
            return {};
        return label->text().remove(QChar(0x200B)).toStdString();
    }
    std::vector<std::string> sessionFiles(const std::string& base) const {
        return {rec(base + ".m4a"), rec(base + ".jpg"),      sum(base + ".his"),
                sum(base + ".sob"), sum(base + "[000].arl"), sum(base + "[001].arl")};
    }

    std::string outside = testsupport::makeTempDir("outside") + "/owners";
};

TEST_P(RecordingsFolderNotThere, NothingIsRemovedAndTheListSaysWhichFolder) {
    const NotThereCase& c = GetParam();
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    const std::string recordings = folders.appDirHiddenSessionRecordings();
    // Behind the link: the owner's files, named like the session's and like what a scan tidies.
    fs::create_directories(outside);
    for (const std::string& name : {A + ".m4a", A + ".jpg", A + ".his", kNewName + ".m4a", std::string("notes.txt")})
        rectest::writeFile(outside + "/" + name, "outside: " + name);
    const auto outsideBefore = testsupport::treeSnapshot(outside);
    std::map<std::string, std::string> summariesBefore;
    for (const std::string& base : {A, B})
        for (const std::string& f : sessionFiles(base))
            if (f.rfind(folders.appDirSessionSummaries(), 0) == 0)
                summariesBefore[f] = rectest::readFile(f);

    std::function<void()> putBack;
    const std::size_t alertsBefore = alerts->count();
    {
        std::optional<testsupport::WithoutReadOverride> asTheOwner;
        if (c.road == Road::OpenTheList) {
            // The window is open (the program's folders are held); the folder goes; the list opens.
            putBack = c.takeAway(recordings, outside);
            if (c.asTheOwner)
                asTheOwner.emplace();
            open();
        } else {
            open();
            ASSERT_GE(rowOf(A), 0);
            screen->selectRow(rowOf(A));
            const int row = rowOf(A);
            screen->tableTextFieldBeginEditing(row);
            field(A)->setText(QString::fromStdString(kNewName));
            // Traded between the name's typing and its rename, and left so while the list is rebuilt.
            putBack = c.takeAway(recordings, outside);
            screen->textFieldDidEndEditing(row);
            ASSERT_GT(alerts->count(), alertsBefore) << "the rename was not refused";
            EXPECT_NE(alerts->last().message.find("link"), std::string::npos) << alerts->last().message;
            // The list rebuilt while the folder is still traded (the cloud's list changed, or
            // another operation ended).
            screen->refreshFileListAndTable();
        }
    }
    const std::string said = notice();
    if (const char* dir = std::getenv("TESSIVON_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        host->grab().save(QString::fromStdString(std::string(dir) + "/recordings-folder-not-there-" + c.name + ".png"));
    }
    putBack();

    for (const auto& [file, content] : summariesBefore) {
        EXPECT_TRUE(rectest::exists(file)) << file << " was removed";
        if (rectest::exists(file)) {
            EXPECT_EQ(rectest::readFile(file), content) << file;
        }
    }
    EXPECT_TRUE(testsupport::treeSnapshot(outside) == outsideBefore) << "something behind the link changed";
    // A folder that can be listed is known by its mark: said in a few words of its own.
    const bool byMark = std::string(c.why).find("mark") != std::string::npos;
    EXPECT_NE(said.find(byMark ? "The recordings folder " + recordings + " "
                               : "The folder " + recordings + " could not be looked at: "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(said.find(byMark ? "Nothing is removed" : "Nothing of your sessions is removed"), std::string::npos)
        << said;

    // The folder back: every session whole, nothing said.
    screen->refreshFileListAndTable();
    EXPECT_EQ(notice(), "");
    for (const std::string& base : {A, B}) {
        EXPECT_GE(rowOf(base), 0) << base;
        for (const std::string& f : sessionFiles(base))
            EXPECT_TRUE(rectest::exists(f)) << f;
    }
    EXPECT_LT(rowOf(kNewName), 0);
}

// A file the list's scan cannot match (here, a picture of no session) is set aside, not removed,
// and the list says above its rows how many files and where. A file of a kind the program does
// not make is the owner's: left where it is, and said there too.
class SetAsideOnTheList : public rectest::RecordingsScreen {};

TEST_F(SetAsideOnTheList, WhatIsSetAsideIsSaidAboveTheRows) {
    rectest::makeSession(folders, A);
    rectest::writeFile(rec("Stray.jpg"), "the owner's notes");
    rectest::writeFile(rec("vet.txt"), "the vet's number");
    open();
    const std::string setAside = session::AdxFileSystemModel::setAsideFolderOf(folders.appDirSessionSummaries());
    QLabel* label = screen->folderNoticeLabel();
    ASSERT_TRUE(label && !label->isHidden()) << "nothing said above the rows";
    const std::string said = label->text().remove(QChar(0x200B)).toStdString();
    EXPECT_NE(said.find("1 file that could not be matched with a session of yours"), std::string::npos) << said;
    EXPECT_NE(said.find(setAside), std::string::npos) << said;
    EXPECT_FALSE(rectest::exists(rec("Stray.jpg")));
    EXPECT_EQ(rectest::readFile(setAside + "/" + fs::path(folders.appDirHiddenSessionRecordings()).filename().string() +
                                "/Stray.jpg"),
              "the owner's notes");
    EXPECT_EQ(rectest::readFile(rec("vet.txt")), "the vet's number");
    EXPECT_NE(said.find("(vet.txt) is not of a kind the program makes: it is yours, and left where it is."),
              std::string::npos)
        << said;
    EXPECT_GE(rowOf(A), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordingsFolderNotThere, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NotThereCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
