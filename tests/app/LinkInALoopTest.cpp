// A folder the program is given, or one of its own, swapped for links that lead round in a loop
// (a -> b -> a), as a tidy-up by hand or a sync tool can leave them. Asked whether such a name
// is a folder, the file system answers with an error, never with yes or no: the program threw it
// out of its start and was aborted (a core, no word). Each row starts the real program as the
// owner does, with a session asked for: it says in one line which folder cannot be used and why,
// ends with a failure (or, for the settings folder and the cloud folder, goes on as it says,
// without what it cannot keep or feed), and nothing under the folders it was given changed.

#include "LaunchSupport.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two links naming each other: `a` leads to `b`, which leads back to `a`.
void loopOfLinks(const fs::path& a, const fs::path& b) {
    fs::create_directory_symlink(b.filename(), a);
    fs::create_directory_symlink(a.filename(), b);
}

} // namespace

TEST(LinkInALoop, AFolderThatLeadsRoundInALoopIsSaidAndTheStartFailsTouchingNothing) {
    struct Row {
        const char* name;
        // Makes the loop under `root` (which holds a data folder "data" with one session); the
        // data folder the command line names ("" for the one the environment gives).
        std::function<std::string(const fs::path& root)> make;
        // NAME=value added to the program's environment, with `root` for ROOT.
        std::vector<std::string> environment;
        // The folder said, relative to `root`.
        const char* said;
        // The start fails (1), or goes on without what it cannot keep, as it says (0).
        int status = 1;
    };
    const Row rows[] = {
        {"the data folder named by --data-dir",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return (root / "a").string();
         },
         {},
         "a"},
        {"a folder above the data folder",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return (root / "a" / "data").string();
         },
         {},
         "a/data"},
        {"the data folder by XDG_DATA_HOME",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return std::string();
         },
         {"XDG_DATA_HOME=ROOT/a"},
         "a/tessivon"},
        {"the documents folder by TESSIVON_DOCUMENTS",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return std::string();
         },
         {"TESSIVON_DOCUMENTS=ROOT/a"},
         "a"},
        {"the settings folder by XDG_CONFIG_HOME",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return std::string();
         },
         {"XDG_CONFIG_HOME=ROOT/a"},
         "a/tessivon cannot be made: Too many levels of symbolic links; the settings may not be kept",
         0},
        {"the cloud folder, the feed on",
         [](const fs::path& root) {
             loopOfLinks(root / "a", root / "b");
             return (root / "data").string();
         },
         {},
         "a cannot be looked at: Too many levels of symbolic links",
         0},
        {"the recordings folder, its own folder put aside",
         [](const fs::path& root) {
             const fs::path documents = root / "data" / "Private Documents";
             fs::rename(documents / "Session Recordings", documents / "kept");
             loopOfLinks(documents / "Session Recordings", documents / "b");
             return (root / "data").string();
         },
         {},
         "data/Private Documents/Session Recordings"},
    };
    const std::string input = app::Launcher::packagedSamplePath();
    // One session, copied into each row's root: the owner's files that must stay as they are.
    const fs::path first = fs::path(testsupport::makeTempDir("loop-first"));
    {
        testsupport::ChildProgram program(testsupport::ChildProgram::fromATerminal(
            {TESSIVON_PROGRAM, "--headless", "--monitor", "--data-dir", (first / "data").string(), "--audio-input",
             "file:" + input, "--speed", launch_test::kSpeed},
            first.string(), "first"));
        ASSERT_EQ(program.waitForExit(300), 0) << program.out() << program.err();
        ASSERT_FALSE(launch_test::field(program.out(), "recording").empty()) << program.out();
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path root = fs::path(testsupport::makeTempDir("loop"));
        fs::copy(first / "data", root / "data", fs::copy_options::recursive);
        const std::string dataDir = row.make(root);
        const auto before = testsupport::treeSnapshot(root, true);

        std::vector<std::string> argv{TESSIVON_PROGRAM, "--headless", "--monitor", "--audio-input", "file:" + input,
                                      "--speed", launch_test::kSpeed};
        if (!dataDir.empty())
            argv.insert(argv.end(), {"--data-dir", dataDir});
        if (std::string(row.name).rfind("the cloud folder", 0) == 0)
            argv.insert(argv.end(), {"--cloud-dir", (root / "a").string(), "--feed", "on"});
        auto launch = testsupport::ChildProgram::fromATerminal(argv, root.string(), "start");
        // The home is a folder of its own: its default data folder is not the one under test.
        const fs::path home = root / "home";
        fs::create_directories(home);
        for (std::string& entry : launch.environment)
            if (entry.rfind("HOME=", 0) == 0)
                entry = "HOME=" + home.string();
        for (std::string entry : row.environment) {
            if (const auto at = entry.find("ROOT"); at != std::string::npos)
                entry.replace(at, 4, root.string());
            launch.environment.push_back(entry);
        }
        launch.unset.push_back("XDG_DATA_HOME");
        launch.unset.push_back("XDG_CONFIG_HOME");
        launch.unset.push_back("TESSIVON_DOCUMENTS");
        testsupport::ChildProgram program(std::move(launch));
        const int status = program.waitForExit(300);
        const std::string said = program.out() + program.err();
        EXPECT_EQ(status, row.status) << "128 + a signal is a crash\n" << said;
        EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;
        EXPECT_NE(said.find("tessivon: "), std::string::npos) << said;
        EXPECT_NE(said.find((root / row.said).string()), std::string::npos) << said;
        if (row.status != 0) {
            EXPECT_EQ(said.find("Monitoring session"), std::string::npos) << "a session began\n" << said;
        }
        auto after = testsupport::treeSnapshot(root, true);
        // The home and the program's terminal files are the test's, not the owner's; a start
        // that goes on records its session in the data folder.
        const auto notCompared = [&row](const auto& e) {
            return e.first.rfind("home", 0) == 0 || e.first.rfind("start.", 0) == 0 ||
                   (row.status == 0 && e.first.rfind("data", 0) == 0);
        };
        auto kept = before;
        std::erase_if(kept, notCompared);
        std::erase_if(after, notCompared);
        EXPECT_EQ(after, kept) << said;
    }
}
