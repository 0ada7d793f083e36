// A session fed to a cloud folder whose identity was removed or replaced by hand, with the real
// program as the owner runs it: the start says what it found there, as a guess, with the way
// back; the session's end said the folder "was not there during the session" and "is still
// gone" while it stood there with the cloud's files in it. The end says what the start said,
// and the way back, taken once, feeds the next session through the folder.

#include "LaunchSupport.h"
#include "platform/cloud/Container.h"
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

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome programOn(const fs::path& root, const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> argv{TESSIVON_PROGRAM, "--headless", "--data-dir", (root / "data").string(),
                                  "--cloud-dir", (root / "cloud").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    testsupport::ChildProgram child(testsupport::ChildProgram::fromATerminal(argv, root.string(), name));
    Outcome run;
    run.status = child.waitForExit(300);
    if (run.status < 0)
        child.killOutright();
    run.out = child.out();
    run.err = child.err();
    return run;
}

std::vector<std::string> sessionFrom(const std::string& input) {
    return {"--monitor", "--audio-input", "file:" + input, "--speed", launch_test::kSpeed};
}

} // namespace

TEST(CloudMarkRemoved, TheSessionsEndSaysWhatTheStartFoundAndTheWayBackFeedsTheNext) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& cloud)> change;
        const char* found;
    };
    const Row rows[] = {
        {"removed by hand",
         [](const fs::path& cloud) { fs::remove(cloud / platform::cloud::Container::kIdentityFileName); },
         "holds the cloud's files but not the identity it held when this program last used it (was it removed by "
         "hand?)"},
        {"replaced (the share made anew)",
         [](const fs::path& cloud) {
             std::ofstream(cloud / platform::cloud::Container::kIdentityFileName, std::ios::trunc) << "ANOTHER-SHARE\n";
         },
         "holds another identity than the one it held when this program last used it (was the share made anew?)"},
    };
    const std::string input = app::Launcher::packagedSamplePath();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path root = testsupport::makeTempDir("cloud-mark");
        const fs::path cloud = root / "cloud";
        fs::create_directories(cloud);
        std::vector<std::string> first = sessionFrom(input);
        first.insert(first.end(), {"--feed", "on"});
        const Outcome fed = programOn(root, "fed", first);
        ASSERT_EQ(fed.status, 0) << fed.out << fed.err;
        ASSERT_EQ(launch_test::field(fed.out, "feed"), "on, through " + cloud.string()) << fed.out;

        row.change(cloud);
        const Outcome waiting = programOn(root, "waiting", sessionFrom(input));
        EXPECT_EQ(waiting.status, 0) << waiting.out << waiting.err;
        const std::string folder = "the cloud folder " + cloud.string() + " ";
        EXPECT_NE(waiting.out.find(folder + row.found), std::string::npos) << waiting.out;
        EXPECT_NE(waiting.out.find("start once with --use-folder cloud"), std::string::npos) << waiting.out;
        // The end: what was found, as the start said it; never a folder gone or not there.
        const std::string feed = launch_test::field(waiting.out, "feed");
        EXPECT_NE(feed.find(folder + row.found + ": nothing was written into it"), std::string::npos) << feed;
        EXPECT_NE(feed.find("its identity is still not there"), std::string::npos) << feed;
        const std::string note = launch_test::field(waiting.out, "note");
        EXPECT_NE(note.find("the cloud folder did not hold its identity during the session"), std::string::npos)
            << note;
        for (const std::string& said : {feed, note}) {
            EXPECT_EQ(said.find("gone"), std::string::npos) << said;
            EXPECT_EQ(said.find("not there during"), std::string::npos) << said;
            EXPECT_EQ(said.find("not mounted"), std::string::npos) << said;
        }

        // The way back, then a session fed through the folder.
        const Outcome taken = programOn(root, "taken", {"--use-folder", "cloud"});
        EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
        EXPECT_NE(taken.out.find("the cloud folder " + cloud.string() + " is taken as it is"), std::string::npos)
            << taken.out;
        const Outcome after = programOn(root, "after", sessionFrom(input));
        EXPECT_EQ(after.status, 0) << after.out << after.err;
        EXPECT_EQ(launch_test::field(after.out, "feed"), "on, through " + cloud.string()) << after.out;
        EXPECT_NE(launch_test::field(after.out, "note").find("pictures sent"), std::string::npos) << after.out;
    }
}
