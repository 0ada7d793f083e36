// The inventory never deletes on what it did not see. What it cannot match (summaries whose
// recording was not seen, a picture or track without its recording, a copy in the wrong folder) is
// set aside, said, and put back when its session is seen again (proved by what both hold); a
// recordings disk that is not mounted, a session recorded onto its empty mount point and the disk
// back later lose nothing whatever order the starts come in.

#include "session/AdxFileSystemModel.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"
#include "support/WithoutReadOverride.h"

#include "session/CompanionTimes.h"
#include "session/RecordedWhileAway.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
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
const std::string kD = "20240104-120000.000 (0-30)";

std::string readFile(const std::string& folder, const std::string& name) {
    std::ifstream in(fs::path(folder) / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three summary files a kept session has.
std::vector<std::string> summaryFiles(const std::string& base) {
    return {base + ".his", base + ".sob", base + "[000].arl"};
}

// A picture or a track of the session `base`, as the program writes it: it tells when it was made.
std::string companionOf(const std::string& base, const std::string& name, const std::string& words) {
    const double at = session_test::nameTime(base) + 2;
    if (name.ends_with(".jpg"))
        return session::pictureWithTime(std::string("\xFF\xD8", 2) + words + std::string("\xFF\xD9", 2), at);
    if (name.ends_with(".gpx")) {
        const std::string time = platform::formatDate(platform::Date::fromSecondsSince1970(at),
                                                      "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'", platform::kPosixLocale, "UTC");
        return "<gpx><!-- " + words + " --><trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>" + time +
               "</time></trkpt></trkseg></trk></gpx>\n";
    }
    return words;
}

// A kept session: its recording and picture in `recordings`, its summaries in `summaries` (a
// history that agrees with the recording, so that a put-back can prove the session).
void makeSession(const std::string& recordings, const std::string& summaries, const std::string& base) {
    session_test::writeSession(recordings, summaries, base, 3, 3);
    touch(recordings, base + ".jpg", companionOf(base, base + ".jpg", "recording side of " + base));
    for (const std::string& f : summaryFiles(base))
        if (!f.ends_with(".his"))
            touch(summaries, f, "summary " + f);
}

} // namespace

// Each purge of the folder pass, as a row: the file is set aside (into a folder named after the
// one it came from, its content kept, a second one of the same name beside it, never over it),
// said with how many files and where, and, where a session can come back, put back when it does:
// the session is then listed whole.
TEST(SetAsideNotDeleted, WhatTheScanCannotMatchIsSetAsideSaidAndPutBack) {
    struct Row {
        const char* name;
        const char* folder;             // of the hub, where the files lie
        std::vector<std::string> files; // set aside
        // The session's recording seen again (nullptr: no session of it can come back).
        std::function<void(FolderHub&)> sessionReturns;
        std::function<void(const AdxSessionRecordingFileInfo&)> whole;
    };
    // The session's recording comes back as the history set aside tells it (3 s from the time in
    // its name).
    const auto recordingReturns = [](bool withHistory) {
        return [withHistory](FolderHub& hub) {
            session_test::writeRecording(hub.dir("recordings") + "/" + kB + ".m4a", 3, session_test::nameTime(kB));
            if (withHistory)
                session_test::writeHistory(hub.dir("summaries") + "/" + kB + ".his", session_test::nameTime(kB), 3);
        };
    };
    const Row rows[] = {
        {"summaries without their recording", "summaries", summaryFiles(kB), recordingReturns(false),
         [](const AdxSessionRecordingFileInfo& info) {
             EXPECT_FALSE(info.isUnfinalised);
             EXPECT_TRUE(info.hasStatusObjectArray);
             EXPECT_EQ(info.analysisResultsFileSet, (std::vector<std::string>{kB + "[000].arl"}));
         }},
        {"a picture without its recording",
         "recordings",
         {kB + ".jpg"},
         recordingReturns(true),
         [](const AdxSessionRecordingFileInfo& info) { EXPECT_TRUE(info.hasSnapshot); }},
        {"a track without its recording",
         "recordings",
         {kB + ".gpx"},
         recordingReturns(true),
         [](const AdxSessionRecordingFileInfo& info) { EXPECT_TRUE(info.hasGpxTrack); }},
        {"a copy in the wrong folder", "recordings", {kA + " - dCopy.m4a"}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string from = hub.dir(row.folder);
        const std::string setAside = AdxFileSystemModel::setAsideFolderOf(hub.dir("summaries"));
        const std::string into = setAside + "/" + row.folder;
        makeSession(hub.dir("recordings"), hub.dir("summaries"), kA); // the folder holds a recording
        for (const std::string& f : row.files)
            touch(from, f, companionOf(kB, f, "the owner's " + f));
        // A history that the returning recording agrees with: the one thing that proves its session.
        if (std::find(row.files.begin(), row.files.end(), kB + ".his") != row.files.end())
            session_test::writeHistory(from + "/" + kB + ".his", session_test::nameTime(kB), 3);
        std::map<std::string, std::string> made;
        for (const std::string& f : row.files)
            made[f] = readFile(from, f);

        AdxFileSystemModel model;
        {
            session_test::StartTold told;
            model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
            for (const std::string& f : row.files) {
                EXPECT_FALSE(exists(from, f)) << f << " stayed where it was";
                EXPECT_TRUE(exists(into, f)) << f << " is not in the set-aside folder";
                EXPECT_EQ(readFile(into, f), made[f]);
            }
            const auto said = model.startFindings();
            EXPECT_EQ(said.folder, setAside);
            EXPECT_EQ(said.setAsideNow, row.files.size());
            EXPECT_EQ(said.held, row.files.size());
            const std::string count = std::to_string(row.files.size()) + (row.files.size() == 1 ? " file" : " files");
            for (const std::string& words : {told.setAside, AdxFileSystemModel::findingsText(said)}) {
                EXPECT_NE(words.find(count), std::string::npos) << words;
                EXPECT_NE(words.find(setAside), std::string::npos) << words;
                EXPECT_NE(words.find("Nothing was removed"), std::string::npos) << words;
            }
        }
        EXPECT_TRUE(model.availableRecordings() == std::vector<std::string>{kA});

        // The same names again, other content: set aside beside the first, never over it.
        for (const std::string& f : row.files)
            touch(from, f, companionOf(kB, f, "again " + f));
        model.analyzeStorageForRecordings();
        for (const std::string& f : row.files) {
            EXPECT_EQ(readFile(into, f), made[f]);
            EXPECT_EQ(readFile(into, "(2) " + f), companionOf(kB, f, "again " + f));
        }
        EXPECT_EQ(model.startFindings().held, 2 * row.files.size());

        if (!row.sessionReturns) {
            // Nothing of it comes back, and nothing removes it: a later scan leaves it there.
            model.analyzeStorageForRecordings();
            for (const std::string& f : row.files)
                EXPECT_TRUE(exists(into, f) && exists(into, "(2) " + f)) << f;
            EXPECT_EQ(model.startFindings().setAsideNow, 0u);
            continue;
        }
        row.sessionReturns(hub);
        model.analyzeStorageForRecordings();
        for (const std::string& f : row.files) {
            EXPECT_EQ(readFile(from, f), made[f]) << f << " was not put back";
            EXPECT_FALSE(exists(into, f)) << f;
            EXPECT_TRUE(exists(into, "(2) " + f)) << "the second of the name is the owner's to look at";
        }
        EXPECT_EQ(model.startFindings().putBackNow, row.files.size());
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(kB)) << "the session that came back is not listed";
        row.whole(details.at(kB));
    }
}

// A recordings folder on a disk mounted at its place. Two kept sessions; the disk not mounted (an
// empty mount point); a start that records a session there (a headless monitoring start records at
// once); a second start, that records another; the disk mounted again, the sessions recorded on
// the mount point either moved onto the disk by the owner or hidden under the mount; a third start
// (and, for the hidden ones, a fourth once the owner moved them onto the disk). At every step every
// summary file of every session is in its place or set aside, and at the end all four sessions are
// listed whole. The second start used to delete the summaries of the first two, and the third those
// of the sessions hidden under the mount.
TEST(UnmountedRecordingsDisk, EverySummaryIsKeptAndEverySessionListedWholeOnceTheDiskIsBack) {
    struct Ending {
        const char* name;
        bool hiddenUnderTheMount; // else moved onto the disk before it is mounted again
    };
    for (const Ending ending : {Ending{"moved onto the disk", false}, Ending{"hidden under the mount", true}}) {
        SCOPED_TRACE(ending.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        const std::string setAside = AdxFileSystemModel::setAsideFolderOf(summaries);
        const std::string outside = testsupport::makeTempDir("owners-disk");
        const std::string disk = outside + "/disk", hidden = outside + "/hidden under the mount";
        makeSession(recordings, summaries, kA);
        makeSession(recordings, summaries, kB);

        AdxFileSystemModel model;
        std::vector<std::string> recorded;
        const auto everySummaryKept = [&](const char* step) {
            SCOPED_TRACE(step);
            for (const std::string& base : recorded)
                for (const std::string& f : summaryFiles(base)) {
                    const bool inPlace = exists(summaries, f);
                    const bool setAsideNow = exists(setAside + "/summaries", f);
                    EXPECT_TRUE(inPlace != setAsideNow) << f << (inPlace ? " is in both places" : " is lost");
                }
        };
        const auto start = [&](const char* step) {
            session_test::StartTold told;
            model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
            everySummaryKept(step);
            return told.aboutTheFolder;
        };
        recorded = {kA, kB};

        // The disk not mounted: the start says where a session recorded now is kept, and records one.
        fs::rename(recordings, disk);
        fs::create_directory(recordings);
        const std::string words = start("the first start without the disk");
        EXPECT_NE(words.find("the recordings folder " + recordings + " holds no mark yet"), std::string::npos)
            << words;
        EXPECT_NE(words.find("A session you record now is kept in " + session::RecordedWhileAway::folderPath(summaries)),
                  std::string::npos)
            << words;
        makeSession(recordings, summaries, kC);
        recorded.push_back(kC);
        everySummaryKept("a session recorded on the mount point");

        // A second start, the disk still away: its folder holds a recording now.
        start("the second start without the disk");
        makeSession(recordings, summaries, kD);
        recorded.push_back(kD);
        everySummaryKept("a second session recorded on the mount point");

        // The disk mounted again.
        if (ending.hiddenUnderTheMount) {
            fs::rename(recordings, hidden);
        } else {
            for (const std::string& base : {kC, kD})
                for (const char* ext : {".m4a", ".jpg"})
                    fs::rename(recordings + "/" + base + ext, disk + "/" + base + ext);
            // What the second start took for the recordings folder (it held a recording) bears
            // the program's mark, which the owner's move of the sessions leaves behind.
            fs::remove(recordings + "/" + session::RecordedWhileAway::kMarkName);
            fs::remove(recordings);
        }
        fs::rename(disk, recordings);
        const std::string back = start("the start with the disk back");
        // The disk, never seen by a start, holds no mark: said as the guess it is, with the way
        // back, which the owner takes.
        EXPECT_NE(back.find("does not hold the mark Tessivon wrote on it"), std::string::npos) << back;
        std::string why;
        ASSERT_TRUE(session::RecordedWhileAway::takeAsIs(hub, &why)) << why;
        if (!ending.hiddenUnderTheMount)
            start("the start once the owner took the disk");
        if (ending.hiddenUnderTheMount) {
            // The owner finds the two under the mount and moves them onto the disk.
            for (const std::string& base : {kC, kD})
                for (const char* ext : {".m4a", ".jpg"})
                    fs::rename(hidden + "/" + base + ext, recordings + "/" + base + ext);
            start("the start after the owner moved them onto the disk");
        }

        const auto details = model.recordingFilenamesAndPaths();
        for (const std::string& base : recorded) {
            SCOPED_TRACE(base);
            ASSERT_TRUE(details.count(base)) << "not listed";
            const auto& info = details.at(base);
            EXPECT_FALSE(info.isUnfinalised) << "listed with no history";
            EXPECT_TRUE(info.hasSnapshot && info.hasStatusObjectArray);
            EXPECT_EQ(info.analysisResultsFileSet, (std::vector<std::string>{base + "[000].arl"}));
            for (const std::string& f : summaryFiles(base)) {
                if (!f.ends_with(".his")) {
                    EXPECT_EQ(readFile(summaries, f), "summary " + f);
                }
            }
        }
        EXPECT_EQ(model.startFindings().held, 0u) << "everything set aside went back";
    }
}

// A recordings or summaries folder whose names can be read and whose entries cannot (mode 0444:
// no search right). Its entries were skipped as if gone, and the part listed was taken for the
// whole: nothing of it is listed as whole, nothing is set aside on it, and it is said.
TEST(FolderWhoseEntriesCannotBeLookedAt, IsNotTakenAsWholeAndNothingIsSetAside) {
    struct Row {
        const char* folder;
        std::vector<std::string> listed;
    };
    // Through the recordings folder nothing is listed; with the summaries unread, the recordings
    // are listed (nothing recorded is hidden), and nothing of either folder is moved.
    const Row rows[] = {{"recordings", {}}, {"summaries", {kA, kB}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        FolderHub hub;
        makeSession(hub.dir("recordings"), hub.dir("summaries"), kA);
        makeSession(hub.dir("recordings"), hub.dir("summaries"), kB);
        // What a scan of a folder listed whole would set aside.
        touch(hub.dir("recordings"), "notes.txt");
        for (const std::string& f : summaryFiles(kC))
            touch(hub.dir("summaries"), f);
        const std::string folder = hub.dir(row.folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

        AdxFileSystemModel model;
        {
            testsupport::WithoutReadOverride asTheOwner;
            struct stat st {};
            ASSERT_TRUE(fs::directory_iterator(folder) != fs::directory_iterator()) << "its names cannot be read";
            ASSERT_NE(::fstatat(AT_FDCWD, (folder + "/notes.txt").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          ::fstatat(AT_FDCWD, (folder + "/" + kA + ".his").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0,
                      true)
                << "its entries can be looked at";
            model.analyzeStorageForRecordings();
        }
        fs::permissions(folder, fs::perms::owner_all);

        EXPECT_EQ(model.availableRecordings(), row.listed);
        const auto notLookedAt = model.foldersNotLookedAt();
        ASSERT_FALSE(notLookedAt.empty()) << "taken as whole";
        EXPECT_EQ(notLookedAt.front().folder, folder);
        // Its names are read (as any listing of it reads them): what stops it being taken as
        // whole is that its entries cannot be looked at.
        const std::string& why = notLookedAt.front().why;
        EXPECT_NE(why.find("cannot be looked at"), std::string::npos) << why;
        EXPECT_EQ(model.startFindings().setAsideNow, 0u);
        EXPECT_FALSE(fs::exists(AdxFileSystemModel::setAsideFolderOf(hub.dir("summaries"))));
        EXPECT_TRUE(exists(hub.dir("recordings"), "notes.txt"));
        for (const std::string& base : {kA, kB, kC})
            for (const std::string& f : summaryFiles(base))
                EXPECT_TRUE(exists(hub.dir("summaries"), f)) << f;
    }
}
