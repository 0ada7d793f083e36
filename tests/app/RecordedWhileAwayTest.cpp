// A recordings folder that is the mount point of a disk of its own, and the disk away: not
// mounted at a start, or taken away while a session runs. A start that could not look at the
// folder recorded onto the bare mount point, so that mounting the disk hid the session and set
// its summaries aside; a second such start said nothing at all; and a session whose disk went
// while it ran said "recording: none kept" of a session kept whole on that disk. Each start is
// the real program as the owner runs it; the disk is an ext4 loop disk bound onto the folder.

#include "LaunchSupport.h"
#include "session/RecordedWhileAway.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The loop disk bound onto the recordings folder, as a disk mounted there: away when unbound
// (lazily, so that a program holding a file there keeps it), back when bound again.
class DiskAtFolder {
public:
    DiskAtFolder(std::string disk, std::string folder) : disk_(std::move(disk)), folder_(std::move(folder)) {}
    ~DiskAtFolder() { away(); }
    bool back() {
        if (!bound_)
            bound_ = ::mount(disk_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return bound_;
    }
    bool away() {
        if (bound_ && ::umount2(folder_.c_str(), MNT_DETACH) == 0)
            bound_ = false;
        return !bound_;
    }

private:
    std::string disk_, folder_;
    bool bound_ = false;
};

struct Start {
    int status = -1;
    std::string out, err;
};

// The program on `data`, headless; with `input`, a session recorded from it at speed.
Start startOn(const fs::path& data, const std::string& name, const std::string& input = {}) {
    std::vector<std::string> argv{TESSIVON_PROGRAM, "--headless", "--data-dir", data.string()};
    if (!input.empty())
        for (const std::string& a : {std::string("--monitor"), std::string("--audio-input"), "file:" + input,
                                     std::string("--speed"), std::string(launch_test::kSpeed)})
            argv.push_back(a);
    const std::string root = data.parent_path().string();
    testsupport::ChildProgram child(testsupport::ChildProgram::fromATerminal(argv, root, name));
    Start start;
    start.status = child.waitForExit(300);
    if (start.status < 0)
        child.killOutright();
    start.out = child.out();
    start.err = child.err();
    return start;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::size_t filesBelow(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file(ec) ? 1 : 0;
    return n;
}

struct Place {
    fs::path data, recordings, summaries, away;
};

Place placeFor(const std::string& name) {
    Place p;
    p.data = fs::path(testsupport::makeTempDir(name)) / "data";
    p.recordings = p.data / "Private Documents" / "Session Recordings";
    p.summaries = p.data / "Private Documents" / "Session Summaries";
    p.away = p.data / "Private Documents" / session::RecordedWhileAway::kFolderName;
    fs::create_directories(p.recordings);
    return p;
}

} // namespace

// Two sessions on the disk; the disk away; two starts that record; the disk back; a start:
// every session is on the recordings disk with its summaries, nothing was set aside, nothing
// is hidden under the mount point, and each start without the disk said where its session was
// kept.
TEST(RecordedWhileAway, SessionsRecordedWithTheDiskAwayGoOntoItWholeOnceItIsBack) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("away-disk", 1024, why);
    if (!disk)
        GTEST_SKIP() << why;
    const Place p = placeFor("recorded-away");
    DiskAtFolder mount(disk->mountPoint(), p.recordings.string());
    if (!mount.back())
        GTEST_SKIP() << "the disk cannot be bound onto the recordings folder here";
    struct stat onDisk {};
    ASSERT_EQ(::stat(p.recordings.c_str(), &onDisk), 0);
    const std::string input = app::Launcher::packagedSamplePath();

    std::vector<std::string> stems;
    for (int i = 0; i < 2; ++i) {
        const Start run = startOn(p.data, "before-" + std::to_string(i), input);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const fs::path recording = launch_test::field(run.out, "recording");
        ASSERT_EQ(recording.parent_path(), p.recordings) << run.out;
        stems.push_back(recording.stem().string());
    }

    ASSERT_TRUE(mount.away());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1) + " without the disk");
        const Start run = startOn(p.data, "away-" + std::to_string(i), input);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const fs::path recording = launch_test::field(run.out, "recording");
        EXPECT_EQ(recording.parent_path(), p.away) << run.out;
        EXPECT_TRUE(fs::exists(recording)) << run.out;
        stems.push_back(recording.stem().string());
        // Said, each time, on the terminal (the window's alert gets the same words).
        EXPECT_NE(run.err.find("tessivon: the recordings folder " + p.recordings.string() +
                               " does not hold the mark Tessivon wrote on it"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("A session you record now is kept in " + p.away.string()), std::string::npos)
            << run.err;
        // Said once: the sessions that wait there are counted in the same words.
        EXPECT_EQ(run.err.find("could not be looked at"), std::string::npos) << run.err;
        if (i == 1) {
            EXPECT_NE(run.err.find(p.away.string() + ", where 1 session waits"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(entriesOf(p.recordings).empty()) << "recorded onto the bare mount point";
    }

    ASSERT_TRUE(mount.back());
    const Start back = startOn(p.data, "back");
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(back.err.find("could not be looked at:"), std::string::npos) << back.err;
    EXPECT_NE(back.err.find("2 sessions recorded while the folder " + p.recordings.string() +
                            " could not be looked at were moved onto it"),
              std::string::npos)
        << back.err;
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        struct stat st {};
        EXPECT_EQ(::stat((p.recordings / (stem + ".m4a")).c_str(), &st), 0) << back.err;
        EXPECT_EQ(st.st_dev, onDisk.st_dev) << "not on the recordings disk";
        for (const char* ext : {".his", ".sob"})
            EXPECT_TRUE(fs::exists(p.summaries / (stem + ext))) << ext << "\n" << back.err;
    }
    EXPECT_EQ(filesBelow(p.data / "Private Documents" / "Set Aside"), 0u) << back.err;
    EXPECT_FALSE(fs::exists(p.away)) << "the folder of sessions recorded away stays once empty";

    // Nothing is left hidden under the mount point.
    ASSERT_TRUE(mount.away());
    EXPECT_TRUE(entriesOf(p.recordings).empty());
    ASSERT_TRUE(mount.back());
    // And a later start has nothing to say of it.
    const Start again = startOn(p.data, "again");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err.find("recorded while the folder"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("could not be matched"), std::string::npos) << again.err;
}

// The disk taken away while the session runs: the session is kept whole on it through the
// folders it opened, and the summary names the recording and its files.
TEST(RecordedWhileAway, TheDiskTakenAwayMidSessionTheSummaryNamesTheKeptRecording) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("gone-disk", 1024, why);
    if (!disk)
        GTEST_SKIP() << why;
    const Place p = placeFor("disk-gone");
    DiskAtFolder mount(disk->mountPoint(), p.recordings.string());
    if (!mount.back())
        GTEST_SKIP() << "the disk cannot be bound onto the recordings folder here";

    auto job = std::make_unique<launch_test::ActWhenRecorded>(10.0, [&] { mount.away(); });
    const auto run = launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir", p.data.string(),
                                                          "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                                                          "--speed", launch_test::kSpeed});
    const fs::path recording = launch_test::field(run.out, "recording");
    EXPECT_EQ(recording.parent_path(), p.recordings) << run.out;
    for (const char* ext : {".his", ".sob"})
        EXPECT_NE(run.out.find("\n    " + (p.summaries / recording.stem()).string() + ext + "\n"), std::string::npos)
            << ext << " not among the files\n"
            << run.out;
    ASSERT_TRUE(mount.back());
    EXPECT_TRUE(fs::exists(recording)) << "the recording named is not on the disk\n" << run.out;
}

// The mark taken away by hand, as the program runs for the owner: the next session is kept where
// no disk can hide it, the start says the mark is missing as the guess it is and names the option
// that takes the folder back; a start with that option brings the session onto the folder, and
// the next session records there, nothing said.
TEST(PlaceByItsMark, HeadlessTheMarkRemovedIsSaidAndTheOptionTakesTheFolderBack) {
    const Place p = placeFor("mark-removed");
    const std::string input = app::Launcher::packagedSamplePath();
    const Start first = startOn(p.data, "first", input);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(fs::path(launch_test::field(first.out, "recording")).parent_path(), p.recordings) << first.out;
    ASSERT_TRUE(fs::exists(p.recordings / session::RecordedWhileAway::kMarkName));

    fs::remove(p.recordings / session::RecordedWhileAway::kMarkName);
    const Start missing = startOn(p.data, "missing", input);
    EXPECT_EQ(missing.status, 0) << missing.out << missing.err;
    const fs::path kept = launch_test::field(missing.out, "recording");
    EXPECT_EQ(kept.parent_path(), p.away) << missing.out;
    EXPECT_NE(missing.err.find("tessivon: the recordings folder " + p.recordings.string() +
                               " does not hold the mark Tessivon wrote on it: is its disk not mounted there, or was "
                               "the mark removed?"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("If it is your recordings folder as it is now, start once with --use-folder recordings."),
              std::string::npos)
        << missing.err;

    std::vector<std::string> argv{TESSIVON_PROGRAM, "--headless", "--data-dir", p.data.string(), "--use-folder",
                                  "recordings"};
    testsupport::ChildProgram child(testsupport::ChildProgram::fromATerminal(argv, p.data.parent_path().string(), "take"));
    ASSERT_EQ(child.waitForExit(300), 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("tessivon: the recordings folder " + p.recordings.string() + " is taken as it is"),
              std::string::npos)
        << child.out();
    EXPECT_NE(child.err().find("1 session recorded while the folder " + p.recordings.string() +
                               " could not be looked at was moved onto it"),
              std::string::npos)
        << child.err();
    EXPECT_TRUE(fs::exists(p.recordings / kept.filename()));
    EXPECT_FALSE(fs::exists(p.away));

    const Start after = startOn(p.data, "after", input);
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_EQ(fs::path(launch_test::field(after.out, "recording")).parent_path(), p.recordings) << after.out;
    EXPECT_EQ(after.err.find("the recordings folder"), std::string::npos) << after.err;
}
