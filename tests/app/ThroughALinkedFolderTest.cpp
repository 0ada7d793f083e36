// A folder of the program's inside its data folder that is a link to a folder of the owner's (the
// recordings, the summaries), or that is exchanged for one while the start looks at its folders:
// the start says which folder and how to keep recordings on another disk, and ends with status 1;
// nothing behind the link is listed, removed, renamed or made.

#include "LaunchSupport.h"
#include "app/ProgramSetup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every entry of `folder` with its content (a folder's as "<folder>").
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path());
        out[e.path().filename().string()] =
            e.is_directory() ? std::string("<folder>") : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

} // namespace

TEST(ThroughALinkedFolder, TheStartSaysWhichFolderAndEndsWithNothingBehindTheLinkTouched) {
    struct Case {
        const char* name;
        const char* folder; // relative to the data folder
        bool swapped;       // a plain folder exchanged for the link while the start looks at it
        const char* keep;   // what the refusal says may be kept on another disk
    };
    const Case cases[] = {
        {"the recordings folder a link", "Private Documents/Session Recordings", false, "the recordings"},
        {"the summaries folder a link", "Private Documents/Session Summaries", false, "the session summaries"},
        {"the recordings folder exchanged for a link during the start",
         "Private Documents/Session Recordings", true, "the recordings"},
        {"the summaries folder exchanged for a link during the start", "Private Documents/Session Summaries",
         true, "the session summaries"},
        // The reports hold the owner's addresses, settings and log.
        {"the problem reports folder a link", "Problem Reports", false, "Tessivon's files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::makeTempDir("linked-folder");
        const fs::path outside = testsupport::makeTempDir("owners-pictures");
        // What the inventory would tidy away from a folder of its own.
        for (const char* f : {"notes.txt", "holiday.jpg", "Old - dCopy.m4a", "Stray.his", "Stray.sob"})
            std::ofstream(outside / f) << "the owner's " << f;
        const std::map<std::string, std::string> before = contentsOf(outside);

        const fs::path linked = fs::path(data) / c.folder;
        fs::create_directories(linked.parent_path());
        const auto exchange = [&] {
            if (fs::exists(linked))
                fs::rename(linked, linked.string() + ".moved");
            fs::create_symlink(outside, linked);
        };
        int hooked = 0;
        if (c.swapped) {
            fs::create_directories(linked);
            app::ProgramSetup::setFolderCheckHook([&](const std::string& relative) {
                if (relative == c.folder && hooked++ == 0)
                    exchange();
            });
        } else {
            exchange();
        }

        const auto run = launch_test::launch(nullptr, {"--headless", "--data-dir", data});
        app::ProgramSetup::setFolderCheckHook(nullptr);

        if (c.swapped) {
            EXPECT_EQ(hooked, 1) << "exchanged between the look and the opening";
        }
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(linked.string() + " in the data folder " + data + " is a link (to " +
                               outside.string() + ")"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("does not start"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("choose a data folder there with --data-dir"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("To keep ") + c.keep + " on another disk"), std::string::npos) << run.err;
        EXPECT_TRUE(contentsOf(outside) == before) << "something behind the link was changed";
        EXPECT_TRUE(fs::is_symlink(linked));
    }
}
