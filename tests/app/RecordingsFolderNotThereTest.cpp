// A start, the real program as the owner runs it, on a data folder whose recordings folder it
// cannot look at: moved away (the start makes an empty one in its place), a mount point whose
// disk is not mounted (an empty folder). The start took each for an empty folder and removed the
// history, status and analysis results of every earlier session, saying nothing. It says which
// folder it could not look at and how to bring it back, removes nothing, and once the folder is
// back a start finds every session whole. (A folder of mode 000 stops the start before it scans,
// with the folder named; the scan's and the list's own rows are in their tests.)

#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kSessions[] = {"20240101-120000.000 (0-05)", "20240102-120000.000 (1-10)"};

struct Start {
    int status = -1;
    std::string out, err;
};

// The program started headless on `data` (it scans its folders and ends), under `prefix` (a
// command that runs it, or none).
Start startOn(const std::string& data, const std::string& root, const std::vector<std::string>& prefix,
              const std::string& name) {
    std::vector<std::string> argv = prefix;
    for (const std::string& a :
         {std::string(TESSIVON_PROGRAM), std::string("--headless"), std::string("--data-dir"), data})
        argv.push_back(a);
    testsupport::ChildProgram child(testsupport::ChildProgram::fromATerminal(argv, root, name));
    Start start;
    start.status = child.waitForExit();
    start.out = child.out();
    start.err = child.err();
    return start;
}

} // namespace

TEST(RecordingsFolderNotThere, TheStartSaysWhichFolderAndHowToBringItBackAndRemovesNothing) {
    struct Case {
        const char* name;
        // Takes the recordings folder away from the start (the folder's path, a place outside);
        // returns how to put it back.
        std::function<std::function<void()>(const fs::path& recordings, const fs::path& outside)> takeAway;
        const char* why;
    };
    const Case cases[] = {
        {"moved away before the start",
         [](const fs::path& recordings, const fs::path& outside) {
             fs::rename(recordings, outside / "moved");
             return std::function<void()>([=] {
                 fs::remove_all(recordings); // what the start made in its place
                 fs::rename(outside / "moved", recordings);
             });
         },
         "does not hold the mark Tessivon wrote on it"},
        {"an empty mount point: the disk is not mounted",
         [](const fs::path& recordings, const fs::path& outside) {
             fs::rename(recordings, outside / "disk");
             fs::create_directory(recordings);
             return std::function<void()>([=] {
                 fs::remove(recordings);
                 fs::rename(outside / "disk", recordings);
             });
         },
         "does not hold the mark Tessivon wrote on it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = testsupport::makeTempDir("not-there");
        const fs::path data = root / "data", outside = root / "outside";
        const fs::path recordings = data / "Private Documents" / "Session Recordings";
        const fs::path summaries = data / "Private Documents" / "Session Summaries";
        fs::create_directories(recordings);
        fs::create_directories(summaries);
        fs::create_directories(outside);
        std::vector<fs::path> files;
        for (const std::string& s : kSessions) {
            for (const char* ext : {".m4a", ".jpg"})
                files.push_back(recordings / (s + ext));
            for (const char* ext : {".his", ".sob", "[000].arl"})
                files.push_back(summaries / (s + ext));
        }
        for (const fs::path& f : files)
            std::ofstream(f) << "the owner's " << f.filename().string();
        // A picture of no session in the recordings folder.
        std::ofstream(recordings / "Stray.jpg") << "the owner's picture";
        // A first start on the folder as it is: nothing to say of the folder, nothing removed; the
        // stray is set aside, and said.
        const Start first = startOn(data.string(), root.string(), {}, "first");
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        EXPECT_EQ(first.err.find("could not be looked at"), std::string::npos) << first.err;
        const fs::path setAside = data / "Private Documents" / "Set Aside";
        EXPECT_TRUE(fs::exists(setAside / "Session Recordings" / "Stray.jpg")) << first.err;
        EXPECT_FALSE(fs::exists(recordings / "Stray.jpg"));
        EXPECT_NE(first.err.find("tessivon: 1 file that could not be matched with a session of yours"),
                  std::string::npos)
            << first.err;
        EXPECT_NE(first.err.find("set aside in " + setAside.string()), std::string::npos) << first.err;

        const auto putBack = c.takeAway(recordings, outside);
        const Start start = startOn(data.string(), root.string(), {}, "start");
        putBack();

        EXPECT_EQ(start.status, 0) << start.out << start.err;
        for (const fs::path& f : files)
            EXPECT_TRUE(fs::exists(f)) << f << " was removed\n" << start.err;
        // The first start marked the folder: one without the mark is said as the guess it is,
        // in a few words, with the way back.
        EXPECT_NE(start.err.find("tessivon: the recordings folder " + recordings.string() + " "), std::string::npos)
            << start.err;
        EXPECT_NE(start.err.find(c.why), std::string::npos) << start.err;
        EXPECT_NE(start.err.find("Nothing is removed"), std::string::npos) << start.err;
        EXPECT_NE(start.err.find("start once with --use-folder recordings"), std::string::npos) << start.err;
        // And where a session recorded by this start is kept meanwhile: where mounting the disk
        // cannot hide it.
        EXPECT_NE(start.err.find("A session you record now is kept in " +
                                 (data / "Private Documents" / "Recorded While Away").string()),
                  std::string::npos)
            << start.err;

        // The folder back: a start finds every session whole, and has nothing to say.
        const Start again = startOn(data.string(), root.string(), {}, "again");
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.err.find("could not be looked at"), std::string::npos) << again.err;
        for (const fs::path& f : files)
            EXPECT_TRUE(fs::exists(f)) << f << " was removed after the folder came back";
    }
}
