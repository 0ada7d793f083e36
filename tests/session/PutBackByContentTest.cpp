// What was set aside goes back to a session only when what both hold agrees: the moment the
// recording's header says it was made against its history's start, and the recording's length
// against the history's; a picture by the moment written in it and a track by its points' times,
// each within the session's time. A name proves nothing. Each tolerance is tried at its edges.

#include "session/AdxFileSystemModel.h"
#include "session/CompanionTimes.h"
#include "session/RecordingProbe.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace session;
using namespace session_test;

namespace {

const std::string kA = "20240101-120000.000 (0-20)";
const std::string kB = "20240102-120000.000 (0-20)";
constexpr double kSeconds = 20.0;

// A picture as the session writes it: a JPEG's first and last markers, with the moment it was taken.
std::string pictureTakenAt(double at) {
    return pictureWithTime(std::string("\xFF\xD8\xFF\xD9", 4), at);
}

std::string trackBetween(double first, double last) {
    const auto point = [](double at) {
        const std::time_t whole = std::time_t(at);
        std::tm utc{};
        gmtime_r(&whole, &utc);
        char text[160];
        std::snprintf(text, sizeof text,
                      "<trkpt lat=\"51.5\" lon=\"-0.1\"><ele>0.00</ele><time>%04d-%02d-%02dT%02d:%02d:%02dZ</time></trkpt>\n",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        return std::string(text);
    };
    return "<gpx version=\"1.1\">\n<trk>\n<name>walk</name>\n<trkseg>\n" + point(first) + point(last) +
           "</trkseg>\n</trk>\n</gpx>\n";
}

struct Folders {
    FolderHub hub;
    std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
    std::string asideSummaries = AdxFileSystemModel::setAsideFolderOf(summaries) + "/summaries";
    std::string asideRecordings = AdxFileSystemModel::setAsideFolderOf(summaries) + "/recordings";
    Folders() {
        fs::create_directories(asideSummaries);
        fs::create_directories(asideRecordings);
    }
};

} // namespace

// Two sessions of the same length: A's recording takes the name of B, whose summaries are set
// aside (by hand under B's time-stamped name, and under a name the owner chose, as the list's
// rename gives both): B's summaries stay aside, and said. B's own recording takes them back.
TEST(PutBackByContent, EqualLengthsUnderOneNameAreNotTheSameSession) {
    for (const std::string& name : {kB, std::string("Rex at home")}) {
        SCOPED_TRACE(name);
        Folders f;
        // B's summaries set aside; A's recording (made a day earlier, as long) now has B's name.
        writeHistory(f.asideSummaries + "/" + name + ".his", nameTime(kB) + 0.5, kSeconds);
        touch(f.asideSummaries, name + ".sob", "B's status");
        writeRecording(f.recordings + "/" + name + ".m4a", kSeconds, nameTime(kA) + 0.5);
        AdxFileSystemModel model;
        {
            FindingsTold told;
            model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
            EXPECT_TRUE(exists(f.asideSummaries, name + ".his")) << "B's history went beside A's sound";
            EXPECT_TRUE(exists(f.asideSummaries, name + ".sob"));
            EXPECT_FALSE(exists(f.summaries, name + ".his"));
            EXPECT_EQ(model.startFindings().putBackNow, 0u);
            EXPECT_TRUE(says(told.said, "The summaries of " + name + " stay set aside")) << told.said;
            EXPECT_FALSE(says(told.said, "went back")) << told.said;
        }
        // B's own recording under that name: its summaries go back.
        writeRecording(f.recordings + "/" + name + ".m4a", kSeconds, nameTime(kB) + 0.5);
        model.analyzeStorageForRecordings();
        EXPECT_TRUE(exists(f.summaries, name + ".his")) << "B's history did not go back to B's recording";
        EXPECT_TRUE(exists(f.summaries, name + ".sob"));
    }
}

// Each tolerance at its edges: just inside goes back, just outside stays set aside. A tolerance
// loosened to a day, or tightened to half a second, fails a row.
TEST(PutBackByContent, EachToleranceHoldsAtItsEdges) {
    enum class Kind { Summaries, Picture, Track };
    struct Row {
        const char* name;
        Kind kind;
        double offset; // seconds: of the history's start, the history's length, or the companion's time
        bool back;
    };
    // The recording is made at `made`, holds kSeconds; its header keeps whole seconds.
    const Row rows[] = {
        {"history begins 118 s after the recording", Kind::Summaries, 118.0, true},
        {"history begins 122 s after the recording", Kind::Summaries, 122.0, false},
        {"history begins 118 s before the recording", Kind::Summaries, -118.0, true},
        {"history begins 122 s before the recording", Kind::Summaries, -122.0, false},
        {"history 4.5 s longer", Kind::Summaries, 1000 + 4.5, true},
        {"history 5.5 s longer", Kind::Summaries, 1000 + 5.5, false},
        {"history 4.5 s shorter", Kind::Summaries, 1000 - 4.5, true},
        {"history 5.5 s shorter", Kind::Summaries, 1000 - 5.5, false},
        {"picture taken 118 s after the end", Kind::Picture, 118.0, true},
        {"picture taken 122 s after the end", Kind::Picture, 122.0, false},
        {"picture taken 118 s before the start", Kind::Picture, -118.0 - kSeconds, true},
        {"picture taken 122 s before the start", Kind::Picture, -122.0 - kSeconds, false},
        {"picture taken the day after", Kind::Picture, 86400.0, false},
        {"track ends 118 s after the end", Kind::Track, 118.0, true},
        {"track ends 122 s after the end", Kind::Track, 122.0, false},
        {"track begins 122 s before the start", Kind::Track, -122.0 - kSeconds, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Folders f;
        const double made = nameTime(kB) + 0.5;
        writeRecording(f.recordings + "/" + kB + ".m4a", kSeconds, made);
        const double wholeMade = std::floor(made);
        std::string file;
        switch (row.kind) {
        case Kind::Summaries: {
            const bool ofLength = row.offset > 500;
            const double start = ofLength ? wholeMade : wholeMade + row.offset;
            const double length = ofLength ? kSeconds + (row.offset - 1000) : kSeconds;
            writeHistory(f.asideSummaries + "/" + kB + ".his", start, length);
            file = kB + ".his";
            break;
        }
        case Kind::Picture:
            writeHistory(f.summaries + "/" + kB + ".his", made, kSeconds);
            touch(f.asideRecordings, kB + ".jpg", pictureTakenAt(wholeMade + kSeconds + row.offset));
            file = kB + ".jpg";
            break;
        case Kind::Track: {
            writeHistory(f.summaries + "/" + kB + ".his", made, kSeconds);
            const double at = wholeMade + kSeconds + row.offset;
            touch(f.asideRecordings, kB + ".gpx",
                  row.offset < 0 ? trackBetween(at, wholeMade + 5) : trackBetween(wholeMade + 5, at));
            file = kB + ".gpx";
            break;
        }
        }
        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
        const std::string aside = row.kind == Kind::Summaries ? f.asideSummaries : f.asideRecordings;
        const std::string home = row.kind == Kind::Summaries ? f.summaries : f.recordings;
        EXPECT_EQ(exists(home, file), row.back) << told.said;
        EXPECT_EQ(exists(aside, file), !row.back) << told.said;
        if (!row.back) {
            EXPECT_TRUE(says(told.said, "stay") && says(told.said, "set aside")) << told.said;
        }
    }
}

// A picture and a track of another session, set aside, stay aside beside a recording of that
// name: they go back only to the session they were made in.
TEST(PutBackByContent, APictureAndATrackOfAnotherSessionStayAside) {
    Folders f;
    const double aMade = nameTime(kA) + 0.5;
    // A's recording is here under B's name; the picture and track set aside are B's.
    writeRecording(f.recordings + "/" + kB + ".m4a", kSeconds, aMade);
    writeHistory(f.summaries + "/" + kB + ".his", aMade, kSeconds);
    const double bMade = nameTime(kB) + 0.5;
    touch(f.asideRecordings, kB + ".jpg", pictureTakenAt(bMade + kSeconds + 1));
    touch(f.asideRecordings, kB + ".gpx", trackBetween(bMade + 2, bMade + 15));
    AdxFileSystemModel model;
    FindingsTold told;
    model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
    for (const char* ext : {".jpg", ".gpx"}) {
        EXPECT_FALSE(exists(f.recordings, kB + ext)) << kB << ext << " went beside another session's recording";
        EXPECT_TRUE(exists(f.asideRecordings, kB + ext));
    }
    EXPECT_TRUE(says(told.said, "The picture " + kB + ".jpg") && says(told.said, "stays set aside")) << told.said;
    EXPECT_TRUE(says(told.said, "The track " + kB + ".gpx")) << told.said;
    const auto details = model.recordingFilenamesAndPaths();
    ASSERT_TRUE(details.count(kB));
    EXPECT_FALSE(details.at(kB).hasSnapshot);
    EXPECT_FALSE(details.at(kB).hasGpxTrack);
}

// The picture keeps the moment written in it, whatever else the JPEG holds before its data.
TEST(PutBackByContent, APictureTellsTheMomentItWasTaken) {
    const double at = 1704196800.25;
    const auto taken = pictureTime(pictureTakenAt(at));
    ASSERT_TRUE(taken);
    EXPECT_NEAR(*taken, at, 0.001);
    EXPECT_FALSE(pictureTime(std::string("\xFF\xD8\xFF\xD9", 4)));
    EXPECT_FALSE(pictureTime("not a picture"));
    const auto track = trackTimes(trackBetween(at, at + 60));
    ASSERT_TRUE(track);
    EXPECT_NEAR(track->first, 1704196800.0, 0.001);
    EXPECT_NEAR(track->last, 1704196860.0, 0.001);
}

// A recording tells in its header the moment it was made, on the program's clock, as its history
// is timed: what the put-back compares, whatever name the recording has.
TEST(PutBackByContent, ARecordingTellsTheMomentItWasMade) {
    const std::string folder = testsupport::makeTempDir("made");
    const double before = platform::Clock::now();
    {
        auto created = platform::media::MediaWriter::create(folder + "/made.m4a", kFixtureRate, 1);
        ASSERT_TRUE(created) << created.error;
        std::vector<float> second(kFixtureRate, 0.1f);
        ASSERT_TRUE(created.writer->write(second.data(), kFixtureRate));
        ASSERT_TRUE(created.writer->close());
    }
    const double after = platform::Clock::now();
    const int fd = ::open((folder + "/made.m4a").c_str(), O_RDONLY);
    const RecordingProbe probe = RecordingProbe::read(fd);
    ::close(fd);
    ASSERT_TRUE(probe.createdAt) << "the header tells no moment";
    EXPECT_GE(*probe.createdAt, std::floor(before));
    EXPECT_LE(*probe.createdAt, after);
}
