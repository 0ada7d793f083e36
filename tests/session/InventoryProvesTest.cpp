// The start judges a file by what it proves, never by a name or a first read: a damaged recording
// is kept and said, a recording that holds no sound is set aside (never deleted), set-aside
// summaries go back only to their own session, the owner's own files stay where they are, what
// could not be set aside or put back is said, and a session cut short is said with the seconds it
// lost.

#include "session/AdxFileSystemModel.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace session;
using namespace session_test;

namespace {

const std::string kA = "20240101-120000.000 (0-12)";
const std::string kB = "20240102-120000.000 (0-20)";

} // namespace

// A recording without its history (what a kill leaves) whose first part is damaged still holds its
// sound after the damage: it is kept where it is, byte for byte, listed, and said. One cut before
// its first fragment holds no sound at all: it is set aside, not deleted, and said.
TEST(DamagedRecordingKept, EachDamageIsKeptListedAndSaid) {
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> damage;
        bool holdsSound; // the damage leaves sound after it (kept in place) or none (set aside)
    };
    const Row rows[] = {
        {"the first fragment's header zeroed",
         [](const std::string& path) {
             const auto first = firstFragment(path);
             setBytes(path, first.at, std::string(first.headerSize, '\0'));
         },
         true},
        {"the sector at byte 512 zeroed", [](const std::string& path) { setBytes(path, 512, std::string(512, '\0')); },
         true},
        {"a 4 KiB run of zeros at the first fragment",
         [](const std::string& path) { setBytes(path, firstFragment(path).at, std::string(4096, '\0')); }, true},
        {"the first fragment's header of other bytes",
         [](const std::string& path) {
             const auto first = firstFragment(path);
             std::string other(first.headerSize, '\0');
             for (std::size_t k = 0; k < other.size(); ++k)
                 other[k] = static_cast<char>(0x5A ^ (k * 37));
             setBytes(path, first.at, other);
         },
         true},
        {"the file cut before its first fragment",
         [](const std::string& path) { fs::resize_file(path, firstFragment(path).at); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings");
        writeSession(recordings, hub.dir("summaries"), kA, 6, 6); // a whole session beside it
        const std::string path = recordings + "/" + kB + ".m4a";
        writeRecording(path, 12);
        row.damage(path);
        const std::string bytes = fileBytes(path);

        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(/*tellTheOwner=*/true);

        const std::string setAsideFolder = AdxFileSystemModel::setAsideFolderOf(hub.dir("summaries")) + "/recordings";
        const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
        const auto details = model.recordingFilenamesAndPaths();
        if (row.holdsSound) {
            EXPECT_EQ(fileBytes(path), bytes) << "the recording was not kept as it was";
            ASSERT_TRUE(details.count(kB)) << "the damaged recording is not listed";
            EXPECT_TRUE(details.at(kB).isDamaged);
            for (const std::string& words : {told.said, strip}) {
                EXPECT_TRUE(says(words, kB) && says(words, "cannot be read from its start")) << words;
                EXPECT_TRUE(says(words, "nothing was removed")) << words;
            }
        } else {
            EXPECT_FALSE(exists(recordings, kB + ".m4a"));
            EXPECT_EQ(fileBytes(setAsideFolder + "/" + kB + ".m4a"), bytes) << "the recording was not set aside whole";
            EXPECT_FALSE(details.count(kB));
            for (const std::string& words : {told.said, strip})
                EXPECT_TRUE(says(words, kB) && says(words, "held no sound") && says(words, "not removed")) << words;
        }
        EXPECT_TRUE(details.count(kA) && !details.at(kA).isDamaged);
    }
}

// After a rename onto the name of a session whose summaries are set aside (the list's rename takes
// the companions along; a rename by hand moves the recording alone), the set-aside summaries are
// another session's: they stay set aside, and the owner is told. The session's own recording, seen
// again, takes them back.
TEST(PutBackBySession, SummariesStayAsideBesideARecordingOfAnotherSession) {
    struct Row {
        const char* name;
        bool companionsRenamed; // as the list's rename does
    };
    for (const Row row : {Row{"the list's rename", true}, Row{"a rename by hand", false}}) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        const std::string aside = AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries";
        writeSession(recordings, summaries, kA, 12, 12);
        // Session B's recording is out of sight: its summaries are set aside.
        const std::string bRecording = hub.dir("away") + "/" + kB + ".m4a";
        fs::create_directories(hub.dir("away"));
        writeSession(hub.dir("away"), summaries, kB, 20, 20);
        touch(summaries, kB + ".sob", "B's status");
        touch(summaries, kB + "[000].arl", "B's segment");
        AdxFileSystemModel model;
        model.analyzeStorageForRecordings();
        ASSERT_TRUE(exists(aside, kB + ".his") && exists(aside, kB + ".sob") && exists(aside, kB + "[000].arl"));
        const std::string bHistory = fileBytes(aside + "/" + kB + ".his");

        // A's recording takes B's name.
        fs::rename(recordings + "/" + kA + ".m4a", recordings + "/" + kB + ".m4a");
        if (row.companionsRenamed)
            fs::rename(summaries + "/" + kA + ".his", summaries + "/" + kB + ".his");
        {
            FindingsTold told;
            model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
            for (const char* ext : {".his", ".sob", "[000].arl"})
                EXPECT_TRUE(exists(aside, kB + ext)) << kB << ext << " went beside another session's recording";
            EXPECT_FALSE(exists(summaries, kB + ".sob"));
            EXPECT_FALSE(exists(summaries, kB + "[000].arl")) << "an analysis would hold two sessions' segments";
            EXPECT_EQ(fileBytes(aside + "/" + kB + ".his"), bHistory);
            EXPECT_EQ(model.startFindings().putBackNow, 0u);
            const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
            for (const std::string& words : {told.said, strip}) {
                EXPECT_TRUE(says(words, "The summaries of " + kB + " stay set aside")) << words;
                EXPECT_FALSE(says(words, "went back")) << words;
            }
        }
        // B's own recording back under its name (A's is named otherwise again): B's summaries go back.
        fs::rename(recordings + "/" + kB + ".m4a", recordings + "/" + kA + ".m4a");
        if (row.companionsRenamed)
            fs::rename(summaries + "/" + kB + ".his", summaries + "/" + kA + ".his");
        fs::rename(bRecording, recordings + "/" + kB + ".m4a");
        model.analyzeStorageForRecordings();
        for (const char* ext : {".his", ".sob", "[000].arl"})
            EXPECT_TRUE(exists(summaries, kB + ext)) << kB << ext << " did not go back to its own session";
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(kB));
        EXPECT_FALSE(details.at(kB).isUnfinalised);
        EXPECT_TRUE(details.at(kB).hasStatusObjectArray);
    }
}

// Files of kinds the program does not make, at the root of the recordings folder, are the
// owner's: left where they are, not copied, and said in the list's strip.
TEST(OwnersFilesAmongRecordings, AreLeftWhereTheyAreAndSaid) {
    FolderHub hub;
    const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
    writeSession(recordings, summaries, kA, 6, 6);
    touch(recordings, "vet.txt", "the vet's number");
    touch(recordings, "garden.mp4", "a video of the garden");
    AdxFileSystemModel model;
    for (int start = 0; start < 2; ++start) {
        model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
        EXPECT_EQ(fileBytes(recordings + "/vet.txt"), "the vet's number");
        EXPECT_EQ(fileBytes(recordings + "/garden.mp4"), "a video of the garden");
        const std::string setAside = AdxFileSystemModel::setAsideFolderOf(summaries);
        EXPECT_FALSE(fs::exists(setAside + "/recordings/vet.txt"));
        EXPECT_FALSE(fs::exists(setAside + "/recordings/garden.mp4"));
        EXPECT_EQ(model.startFindings().held, 0u);
        const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
        EXPECT_TRUE(says(strip, "vet.txt") && says(strip, "garden.mp4") && says(strip, "left where they are")) << strip;
        EXPECT_TRUE(says(strip, recordings)) << strip;
    }
}

// What the set-aside or the put-back could not do is said with the folder and why: a "Set Aside"
// that is a file, a put-back whose name is taken.
TEST(SetAsideNotDone, IsSaidWithTheFolderAndWhy) {
    {
        FolderHub hub;
        const std::string summaries = hub.dir("summaries");
        writeSession(hub.dir("recordings"), summaries, kA, 6, 6);
        writeHistory(summaries + "/" + kB + ".his", nameTime(kB), 20); // its recording is not there
        const std::string setAside = AdxFileSystemModel::setAsideFolderOf(summaries);
        touch(fs::path(setAside).parent_path().string(), "Set Aside", "a file where the folder would be");
        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(true);
        EXPECT_TRUE(exists(summaries, kB + ".his"));
        for (const std::string& words : {told.said, AdxFileSystemModel::findingsText(model.startFindings())})
            EXPECT_TRUE(says(words, setAside) && says(words, "cannot be used to set files aside") &&
                        says(words, "stays where it is"))
                << words;
    }
    {
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        const std::string aside = AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries";
        writeSession(recordings, summaries, kA, 6, 6);
        fs::create_directories(aside);
        // B's own summaries were set aside; B's recording is back, and a status file of that name
        // has been made meanwhile.
        writeSession(recordings, aside, kB, 20, 20);
        touch(aside, kB + ".sob", "B's status, set aside");
        touch(summaries, kB + ".sob", "another status file");
        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(true);
        EXPECT_TRUE(exists(summaries, kB + ".his"));
        EXPECT_EQ(fileBytes(summaries + "/" + kB + ".sob"), "another status file");
        EXPECT_EQ(fileBytes(aside + "/" + kB + ".sob"), "B's status, set aside");
        for (const std::string& words : {told.said, AdxFileSystemModel::findingsText(model.startFindings())})
            EXPECT_TRUE(says(words, kB + ".sob") && says(words, aside) && says(words, "a file of that name is there"))
                << words;
    }
}

// The next start says what a cut took: a recording that holds less than its history (or no sound
// beside it) is listed as it is, with the seconds missing, and said; a whole one is not.
TEST(CutRecordingSaid, ShorterThanItsHistoryIsListedWithTheSecondsMissing) {
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> recording;
        double told;
        std::optional<double> missing;
    };
    const Row rows[] = {
        {"whole", [](const std::string& path) { writeRecording(path, 20); }, 20, std::nullopt},
        {"8 s of a 20 s session", [](const std::string& path) { writeRecording(path, 8); }, 20, 12.0},
        {"its header only beside a 72 s history",
         [](const std::string& path) {
             writeRecording(path, 3);
             fs::resize_file(path, firstFragment(path).at);
         },
         72, 72.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        row.recording(recordings + "/" + kB + ".m4a");
        writeHistory(summaries + "/" + kB + ".his", nameTime(kB) + 0.5, row.told);
        const std::string bytes = fileBytes(recordings + "/" + kB + ".m4a");
        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(true);
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(kB)) << "the session is not listed";
        EXPECT_EQ(fileBytes(recordings + "/" + kB + ".m4a"), bytes);
        EXPECT_TRUE(exists(summaries, kB + ".his"));
        EXPECT_EQ(details.at(kB).secondsMissing, row.missing);
        const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
        if (!row.missing) {
            EXPECT_TRUE(told.said.empty()) << told.said;
            continue;
        }
        const std::string seconds = std::to_string(static_cast<int>(*row.missing)) + " seconds less";
        for (const std::string& words : {told.said, strip})
            EXPECT_TRUE(says(words, kB) && says(words, seconds)) << words;
    }
}
