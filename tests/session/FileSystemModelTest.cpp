// The inventory of recorded sessions over a small folder tree: what it lists, what it tidies,
// and what it must never delete.

#include "session/AdxFileSystemModel.h"

#include "SessionTestSupport.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "session/SessionFilePlan.h"
#include "support/WithoutReadOverride.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace session;
using session_test::exists;
using session_test::FolderHub;
using session_test::touch;

namespace {

const std::string kA = "20240101-120000.000 (0-05)";
const std::string kB = "20240102-120000.000 (1-10)";

class InventoryTest : public ::testing::Test {
protected:
    void scan() {
        model.analyzeStorageForRecordings();
        details = model.recordingFilenamesAndPaths();
        names = model.availableRecordings();
    }
    bool listed(const std::string& base) const { return details.count(base) > 0; }

    FolderHub hub;
    std::string recordings = hub.dir("recordings");
    std::string summaries = hub.dir("summaries");
    std::string documents = hub.dir("Documents");
    std::string samples = hub.dir("samples");
    AdxFileSystemModel model;
    std::map<std::string, AdxSessionRecordingFileInfo> details;
    std::vector<std::string> names;
};

} // namespace

TEST_F(InventoryTest, ListsSessionsWithTheirCompanionFiles) {
    touch(recordings, kB + ".m4a");
    touch(summaries, kB + ".his");
    touch(recordings, kA + ".m4a");
    touch(recordings, kA + ".jpg");
    touch(summaries, kA + ".his");
    touch(summaries, kA + ".sob");
    touch(summaries, kA + "[001].arl");
    touch(summaries, kA + "[000].arl");
    touch(samples, "Sample.m4a");
    touch(samples, "Sample.his");
    scan();

    EXPECT_EQ(names, (std::vector<std::string>{kA, kB, "Sample"}));
    const auto& a = details.at(kA);
    EXPECT_EQ(a.recordingPath, recordings);
    EXPECT_EQ(a.summaryPath, summaries);
    EXPECT_TRUE(a.bRenameable && a.bDeleteable && a.hasSnapshot && a.hasStatusObjectArray);
    EXPECT_FALSE(a.hasGpxTrack || a.isUnfinalised);
    EXPECT_EQ(a.analysisResultsFileSet, (std::vector<std::string>{kA + "[000].arl", kA + "[001].arl"}));
    EXPECT_FALSE(details.at(kB).hasSnapshot || details.at(kB).analysisResultsFileSet);
    const auto& sample = details.at("Sample");
    EXPECT_FALSE(sample.bRenameable || sample.bDeleteable);
}

TEST_F(InventoryTest, TidiesSummariesPicturesAndStrayFilesOfSessionsThatAreGone) {
    touch(summaries, kB + ".his");
    touch(summaries, kB + ".sob");
    touch(summaries, kB + "[000].arl");
    touch(summaries, kB + "[001].arl");
    touch(recordings, kB + ".jpg");
    touch(recordings, "notes.txt");
    touch(recordings, "X - dCopy.m4a"); // a Documents copy outside Documents
    touch(samples, "Unlisted.m4a");     // a sample without history is not listed
    scan();

    EXPECT_TRUE(names.empty());
    // Tidied away, never deleted: set aside under the folder each came from.
    const std::string setAside = AdxFileSystemModel::setAsideFolderOf(summaries);
    for (const std::string& f : {kB + ".his", kB + ".sob", kB + "[000].arl", kB + "[001].arl"}) {
        EXPECT_FALSE(exists(summaries, f)) << f;
        EXPECT_TRUE(exists(setAside + "/summaries", f)) << f;
    }
    for (const std::string& f : {kB + ".jpg", std::string("X - dCopy.m4a")}) {
        EXPECT_FALSE(exists(recordings, f)) << f;
        EXPECT_TRUE(exists(setAside + "/recordings", f)) << f;
    }
    // A file of a kind the program does not make is the owner's: it stays where it is.
    EXPECT_TRUE(exists(recordings, "notes.txt"));
    EXPECT_TRUE(exists(samples, "Unlisted.m4a"));
}

TEST_F(InventoryTest, NeverDeletesARecordingNorTheSessionBeingRecorded) {
    // A session whose finalisation never finished: its recording, picture and segments stay.
    const std::string unfinished = "20240103-080000.123";
    touch(recordings, unfinished + ".m4a");
    touch(recordings, unfinished + ".jpg");
    touch(summaries, unfinished + "[000].arl");
    // The session being recorded now.
    const std::string live = "20240104-090000.456";
    touch(recordings, live + ".m4a");
    touch(summaries, live + "[000].arl");
    model.setActiveRecording(recordings + "/" + live + ".m4a");
    scan();

    EXPECT_EQ(names, (std::vector<std::string>{unfinished}));
    EXPECT_TRUE(details.at(unfinished).isUnfinalised);
    EXPECT_EQ(details.at(unfinished).analysisResultsFileSet, (std::vector<std::string>{unfinished + "[000].arl"}));
    for (const std::string& f : {unfinished + ".m4a", unfinished + ".jpg", live + ".m4a"})
        EXPECT_TRUE(exists(recordings, f)) << f;
    EXPECT_TRUE(exists(summaries, unfinished + "[000].arl"));
    EXPECT_TRUE(exists(summaries, live + "[000].arl"));

    // Once finalised under its duration name, the session is listed like any other.
    model.setActiveRecording(std::nullopt);
    scan();
    EXPECT_TRUE(listed(live));
}

// A recording killed 50 ms into capture kept only its header and was listed by every start as
// a 0-second session: it holds no audio and goes. One killed later keeps what it recorded.
TEST_F(InventoryTest, ARecordingKilledBeforeAnyAudioIsSetAside) {
    const auto killedAfter = [](const std::string& path, int64_t frames) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto created = platform::media::MediaWriter::create(path, 16000, 1);
            if (!created)
                _exit(2);
            std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
            if (frames > 0 && !created.writer->write(samples.data(), frames))
                _exit(3);
            _exit(0); // killed: never closed
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    };
    const std::string empty = "20240105-070000.000", kept = "20240105-080000.000";
    killedAfter(recordings + "/" + empty + ".m4a", 800);
    killedAfter(recordings + "/" + kept + ".m4a", 16000 * 3);
    ASSERT_TRUE(exists(recordings, empty + ".m4a"));
    scan();
    EXPECT_FALSE(listed(empty));
    EXPECT_FALSE(exists(recordings, empty + ".m4a"));
    EXPECT_TRUE(exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/recordings", empty + ".m4a"))
        << "a recording that holds no sound is set aside, never deleted";
    EXPECT_TRUE(listed(kept));
    EXPECT_TRUE(exists(recordings, kept + ".m4a"));
}

// A kill between the recording's rename after its duration and the rename of its analysis
// segments left the segments under the old name, and the next start purged them.
TEST_F(InventoryTest, SegmentsLeftUnderTheOldNameJoinTheirRenamedRecording) {
    const std::string old = "20240106-090000.000", renamed = old + " (0-05)";
    touch(recordings, renamed + ".m4a");
    touch(summaries, renamed + ".his");
    touch(summaries, old + "[000].arl");
    touch(summaries, old + "[001].arl");
    // Segments of a recording that is gone still go.
    touch(summaries, "20240107-090000.000[000].arl");
    scan();
    ASSERT_TRUE(listed(renamed));
    EXPECT_EQ(details.at(renamed).analysisResultsFileSet,
              (std::vector<std::string>{renamed + "[000].arl", renamed + "[001].arl"}));
    EXPECT_TRUE(exists(summaries, renamed + "[000].arl"));
    EXPECT_TRUE(exists(summaries, renamed + "[001].arl"));
    EXPECT_FALSE(exists(summaries, old + "[000].arl"));
    EXPECT_FALSE(exists(summaries, "20240107-090000.000[000].arl"));
    EXPECT_TRUE(exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries", "20240107-090000.000[000].arl"));
}

TEST_F(InventoryTest, DocumentsFilesAreListedAndLeftAlone) {
    touch(recordings, kA + ".m4a");
    touch(summaries, kA + ".his");
    touch(documents, kA + " - dCopy.m4a");
    touch(documents, kA + " - dCopy.jpg");
    touch(documents, "holiday.m4a");
    touch(documents, "letter.txt");
    touch(documents, "photo.jpg");
    touch(documents, kA + ".m4a"); // the same session in two folders: the first pass wins
    scan();

    EXPECT_EQ(names, (std::vector<std::string>{kA, kA + " - dCopy", "holiday"}));
    EXPECT_EQ(details.at(kA).recordingPath, documents);
    EXPECT_FALSE(details.at(kA).bRenameable); // it has a copy
    EXPECT_TRUE(details.at(kA + " - dCopy").hasSnapshot);
    for (const char* f : {"letter.txt", "photo.jpg", "holiday.m4a"})
        EXPECT_TRUE(exists(documents, f)) << f;
}

TEST(InventoryWithFileSharing, DocumentsAsTheRecordingsFolderKeepsTheOwnersFiles) {
    FolderHub hub(/*fileSharing=*/true);
    const std::string documents = hub.dir("Documents");
    touch(documents, kA + ".m4a");
    touch(hub.dir("summaries"), kA + ".his");
    touch(documents, kA + " - dCopy.m4a");
    touch(documents, "letter.txt");
    touch(documents, "orphan.jpg");
    AdxFileSystemModel model;
    model.analyzeStorageForRecordings();

    const auto names = model.availableRecordings();
    EXPECT_EQ(names, (std::vector<std::string>{kA, kA + " - dCopy"}));
    EXPECT_FALSE(model.recordingFilenamesAndPaths().at(kA).bRenameable);
    for (const std::string& f : {kA + " - dCopy.m4a", std::string("letter.txt"), std::string("orphan.jpg")})
        EXPECT_TRUE(exists(documents, f)) << f;
}

namespace {

// The cloud container as two local folders, every file downloaded unless said otherwise.
class FolderCloud : public RecordingInventoryCloud {
public:
    explicit FolderCloud(std::string root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ + "/Documents");
        std::filesystem::create_directories(root_ + "/AppPrivate/MonitorTrace");
    }
    bool iCloudIsOn() const override { return true; }
    std::optional<std::string> iCloudDirDocuments() const override { return root_ + "/Documents"; }
    std::optional<std::string> iCloudDirAppPrivate() const override { return root_ + "/AppPrivate"; }
    std::vector<std::string> itemPathsUnder(const std::string& folder) const override {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                out.push_back(e.path().string());
        return out;
    }
    bool hasFileBeenDownloadedFromCloud(const std::string& name, Folder) const override {
        return !notDownloaded.count(name);
    }
    void removeFile(const std::string& name, Folder folder, std::function<void(bool)> completion) override {
        const auto dir = folder == Folder::Documents ? *iCloudDirDocuments() : *iCloudDirAppPrivate();
        completion(std::filesystem::remove(dir + "/" + name));
    }
    std::set<std::string> notDownloaded;

private:
    std::string root_;
};

} // namespace

TEST_F(InventoryTest, CloudCopiesAreListedBesideTheirSourceOnly) {
    auto cloud = std::make_shared<FolderCloud>(testsupport::makeTempDir("cloud"));
    model.setCloud(cloud);
    const std::string cloudDocs = *cloud->iCloudDirDocuments();
    const std::string cloudPrivate = *cloud->iCloudDirAppPrivate();
    touch(recordings, kA + ".m4a");
    touch(summaries, kA + ".his");
    touch(cloudDocs, kA + " - iCopy.m4a");
    touch(cloudPrivate, kA + " - pCopy.m4a");
    touch(cloudPrivate, "MonitorTrace/feed(0001)T.jpg");
    touch(cloudDocs, kB + " - iCopy.m4a"); // its source is not on this machine
    touch(recordings, "Q - iCopy.m4a");    // a cloud copy in a local folder
    // Pictures whose recordings have not arrived: recent, old, old but not downloaded.
    touch(cloudDocs, "Y - iCopy.jpg");
    touch(cloudDocs, "W - iCopy.jpg");
    touch(cloudDocs, "V - iCopy.jpg");
    cloud->notDownloaded.insert("V - iCopy.jpg");
    session_test::ManualClock clock;
    const platform::Date now = platform::Date::now();
    model.setUbiquitousFileAdded("Y - iCopy", now.addingTimeInterval(-1000));
    model.setUbiquitousFileAdded("W - iCopy", now.addingTimeInterval(-2000));
    scan();

    EXPECT_EQ(names, (std::vector<std::string>{kA, kA + " - iCopy", kA + " - pCopy"}));
    const auto& copy = details.at(kA + " - iCopy");
    EXPECT_FALSE(copy.bRenameable);
    EXPECT_TRUE(copy.bDeleteable);
    EXPECT_FALSE(copy.summaryPath);
    EXPECT_FALSE(details.at(kA).bRenameable);
    EXPECT_TRUE(exists(cloudDocs, kB + " - iCopy.m4a"));
    EXPECT_FALSE(exists(recordings, "Q - iCopy.m4a"));
    EXPECT_TRUE(exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/recordings", "Q - iCopy.m4a"));
    // A cloud folder's pictures are not listed without their recording, and never removed: one
    // whose recording is late, or never comes, is still the owner's.
    EXPECT_TRUE(exists(cloudDocs, "Y - iCopy.jpg"));
    EXPECT_TRUE(exists(cloudDocs, "W - iCopy.jpg"));
    EXPECT_TRUE(exists(cloudDocs, "V - iCopy.jpg"));
    EXPECT_FALSE(listed("W - iCopy"));
    EXPECT_TRUE(exists(cloudPrivate, "MonitorTrace/feed(0001)T.jpg"));
}

// A session that starts while the inventory reads the folders: its new recording, with no
// history and no audio yet, is in the listing though it was not being recorded when the scan
// began. It is the live session's, not a killed one's, and stays.
TEST_F(InventoryTest, ASessionStartingDuringTheScanKeepsItsNewRecording) {
    class StartsASessionWhenAsked : public FolderCloud {
    public:
        using FolderCloud::FolderCloud;
        // Asked once the scan has begun and before any folder is listed.
        bool iCloudIsOn() const override {
            if (start)
                std::exchange(start, nullptr)();
            return true;
        }
        mutable std::function<void()> start;
    };
    auto cloud = std::make_shared<StartsASessionWhenAsked>(testsupport::makeTempDir("cloud-start"));
    const std::string live = recordings + "/20240106-090000.000.m4a";
    cloud->start = [&] {
        model.setActiveRecording(live);
        ASSERT_TRUE(platform::media::MediaWriter::create(live, 16000, 1)); // a header, no audio yet
    };
    model.setCloud(cloud);
    scan();
    EXPECT_FALSE(cloud->start);
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_FALSE(listed("20240106-090000.000"));
    model.setActiveRecording(std::nullopt);
}

TEST(InventoryWithoutFolders, IsEmpty) {
    AdxFileSystemModel model;
    model.analyzeStorageForRecordings();
    EXPECT_TRUE(model.availableRecordings().empty());
}

// Sessions of the old layout keep their ".caf" recording after the one-time migration; every
// later start must keep them and their companions, whether the recordings folder is private
// or the owner's Documents.
TEST(InventoryOfOldLayout, KeepsCafSessionsAndTheirCompanionsAcrossStarts) {
    for (const bool fileSharing : {false, true}) {
        FolderHub hub(fileSharing);
        const std::string recordings = hub.appDirSessionRecordings();
        const std::string summaries = hub.appDirSessionSummaries();
        const std::string old = "20120305-101010.000 (0-45)";
        touch(recordings, old + ".caf");
        touch(recordings, old + ".jpg");
        for (const std::string& f : {old + ".his", old + ".sob", old + "[000].arl"})
            touch(summaries, f);
        AdxFileSystemModel model;
        for (int start = 0; start < 2; ++start)
            model.analyzeStorageForRecordings();
        EXPECT_TRUE(exists(recordings, old + ".caf")) << fileSharing;
        EXPECT_TRUE(exists(recordings, old + ".jpg")) << fileSharing;
        for (const std::string& f : {old + ".his", old + ".sob", old + "[000].arl"})
            EXPECT_TRUE(exists(summaries, f)) << f << " " << fileSharing;
    }
}

namespace {

// A CAF file of 16-bit big-endian PCM, mono: the kind of recording the old layout kept.
void writePcmCaf(const std::string& path, int rate, const std::vector<std::int16_t>& samples) {
    std::string bytes = "caff";
    const auto be = [&bytes](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    be(1, 2); // version
    be(0, 2); // flags
    bytes += "desc";
    be(32, 8);
    double r = rate;
    std::uint64_t rateBits = 0;
    std::memcpy(&rateBits, &r, sizeof r);
    be(rateBits, 8);
    bytes += "lpcm";
    be(0, 4);  // big-endian signed integers
    be(2, 4);  // bytes per packet
    be(1, 4);  // frames per packet
    be(1, 4);  // channels
    be(16, 4); // bits per channel
    bytes += "data";
    be(4 + 2 * samples.size(), 8);
    be(0, 4); // edit count
    for (std::int16_t v : samples)
        be(static_cast<std::uint16_t>(v), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// After the one-time migration has moved an old session (its ".caf" recording into the
// recordings folder, its ".his" into the summaries), every later start lists it under its own
// extension, so that the owner can choose it and replay it; it may not be renamed, and nothing
// of it is purged.
TEST(InventoryOfOldLayout, ListsCafSessionsForReplayAfterTheMigration) {
    for (const bool fileSharing : {false, true}) {
        FolderHub hub(fileSharing);
        const std::string recordings = hub.appDirSessionRecordings();
        const std::string summaries = hub.appDirSessionSummaries();
        const std::string old = "20120305-101010.000 (0-45)";
        constexpr int kRate = 8000;
        std::vector<std::int16_t> samples(3 * kRate / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i % 80) * 400 - 16000);
        writePcmCaf(recordings + "/" + old + ".caf", kRate, samples);
        touch(recordings, old + ".jpg");
        touch(summaries, old + ".his");
        touch(summaries, old + "[000].arl");
        // An old session without its history, and one whose name a newer recording took.
        touch(recordings, "Unfinished.caf");
        touch(recordings, kA + ".caf", "older");
        touch(recordings, kA + ".m4a");
        touch(summaries, kA + ".his");

        AdxFileSystemModel model;
        for (int start = 0; start < 2; ++start)
            model.analyzeStorageForRecordings();
        const auto details = model.recordingFilenamesAndPaths();
        const auto names = model.availableRecordings();
        EXPECT_EQ(names, (std::vector<std::string>{old, kA, "Unfinished"})) << fileSharing;
        ASSERT_TRUE(details.count(old)) << fileSharing;
        const AdxSessionRecordingFileInfo& info = details.at(old);
        EXPECT_TRUE(info.isOldLayout());
        EXPECT_EQ(info.recordingFilePath(), recordings + "/" + old + ".caf");
        EXPECT_EQ(info.summaryPath, summaries);
        EXPECT_TRUE(info.bDeleteable && info.hasSnapshot);
        EXPECT_FALSE(info.bRenameable || info.isUnfinalised);
        EXPECT_EQ(info.analysisResultsFileSet, (std::vector<std::string>{old + "[000].arl"}));
        EXPECT_TRUE(details.at("Unfinished").isOldLayout() && details.at("Unfinished").isUnfinalised);
        EXPECT_FALSE(details.at(kA).isOldLayout());
        EXPECT_TRUE(exists(recordings, kA + ".caf")) << fileSharing;
        EXPECT_TRUE(exists(recordings, "Unfinished.caf")) << fileSharing;

        // What the replay opens reads back whole.
        auto opened = platform::media::MediaReader::open(info.recordingFilePath());
        ASSERT_TRUE(opened) << opened.error;
        EXPECT_EQ(opened.reader->sampleRate(), kRate);
        EXPECT_EQ(opened.reader->lengthFrames(), static_cast<std::int64_t>(samples.size()));
        std::vector<float> read(samples.size() + 16);
        EXPECT_EQ(opened.reader->read(read.data(), static_cast<std::int64_t>(read.size())),
                  static_cast<std::int64_t>(samples.size()));
        EXPECT_NEAR(read[41], samples[41] / 32768.0f, 1e-4);
    }
}

// A rename stopped by a kill whose record cannot be settled (the new name of one file is
// taken meanwhile) stays for the next start, and the scan deletes none of the files it names,
// though some of them now look like companions without a recording.
TEST_F(InventoryTest, FilesOfAnInterruptedRenameThatCannotBeSettledAreLeftAlone) {
    const std::string moved = "Rex";
    touch(recordings, moved + ".m4a");         // the recording has its new name
    touch(summaries, moved + ".his");
    touch(summaries, kA + ".sob");              // not yet moved ...
    touch(summaries, moved + ".sob", "other");  // ... and its new name is taken
    const std::string plans = SessionFilePlan::recordFolder(summaries);
    std::filesystem::create_directories(plans);
    const auto records = platform::FolderHandle::openFollowingLinks(plans);
    ASSERT_TRUE(records);
    std::string error;
    const auto name = SessionFilePlan::writeRecord(
        *records, SessionFilePlan::Kind::Rename,
        {{recordings + "/" + kA + ".m4a", recordings + "/" + moved + ".m4a"},
         {summaries + "/" + kA + ".his", summaries + "/" + moved + ".his"},
         {summaries + "/" + kA + ".sob", summaries + "/" + moved + ".sob"}},
        error);
    ASSERT_TRUE(name) << error;
    scan();
    EXPECT_TRUE(exists(summaries, kA + ".sob"));
    EXPECT_TRUE(std::filesystem::exists(plans + "/" + *name));
    EXPECT_TRUE(listed(moved));
}

// The recordings folder or the summaries folder a link to a folder of the owner's: from before
// the scan, or exchanged for one at the point between the scan's opening of its folders and its
// tidying. Nothing behind the link is listed, removed or renamed; the scan tidies only the
// folder it opened.
TEST_F(InventoryTest, ARecordingRemovedByHandBesideOthersHasItsSummariesTidied) {
    touch(recordings, kA + ".m4a");
    for (const std::string& base : {kA, kB})
        for (const char* ext : {".his", ".sob", "[000].arl"})
            touch(summaries, base + ext);
    scan();
    EXPECT_TRUE(listed(kA));
    for (const char* ext : {".his", ".sob", "[000].arl"}) {
        EXPECT_TRUE(exists(summaries, kA + ext)) << ext;
        EXPECT_FALSE(exists(summaries, kB + ext)) << ext;
        EXPECT_TRUE(exists(AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries", kB + ext)) << ext;
    }
    EXPECT_TRUE(model.foldersNotLookedAt().empty());

    FolderHub fresh;
    AdxFileSystemModel empty;
    empty.analyzeStorageForRecordings();
    EXPECT_TRUE(empty.availableRecordings().empty());
    EXPECT_TRUE(empty.foldersNotLookedAt().empty());
}
