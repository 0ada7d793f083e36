// The folders a session holds open: which folders the start accepts, through the program's data
// folder or without one, and what the session then does through them.

#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "session/SessionFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using session::SessionFolders;

namespace {

// A data folder with its two session folders, and a folder outside it.
struct Tree {
    std::string root = testsupport::makeTempDir("folders");
    std::string data = root + "/data";
    std::string recordings = data + "/Private Documents/Session Recordings";
    std::string summaries = data + "/Private Documents/Session Summaries";
    std::string outside = root + "/outside";
    Tree() {
        fs::create_directories(recordings);
        fs::create_directories(summaries);
        fs::create_directories(outside);
    }
};

// The data folder of the program set for one test, and forgotten after it.
struct SharedDataFolder {
    explicit SharedDataFolder(const std::string& path) {
        auto opened = platform::DataFolder::open(path);
        EXPECT_TRUE(opened);
        if (opened)
            platform::DataFolder::setShared(std::make_shared<const platform::DataFolder>(std::move(*opened)));
    }
    ~SharedDataFolder() { platform::DataFolder::setShared(nullptr); }
};

} // namespace

TEST(SessionFolders, OnlyRealFoldersAreOpenedWithOrWithoutTheDataFolder) {
    struct Case {
        const char* name;
        bool throughDataFolder;
        // Changes the tree before the open; returns the recordings folder to name.
        std::function<std::string(const Tree&)> arrange;
        bool opens;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"plain folders", true, [](const Tree& t) { return t.recordings; }, true, ""},
        // With no data folder held, not opened by its path at all.
        {"plain folders, no data folder", false, [](const Tree& t) { return t.recordings; }, false,
         "no data folder is held open"},
        {"recordings exchanged for a link", true,
         [](const Tree& t) {
             fs::rename(t.recordings, t.recordings + " (aside)");
             fs::create_directory_symlink(t.outside, t.recordings);
             return t.recordings;
         },
         false, "a link is not followed"},
        {"recordings exchanged for a link, no data folder", false,
         [](const Tree& t) {
             fs::rename(t.recordings, t.recordings + " (aside)");
             fs::create_directory_symlink(t.outside, t.recordings);
             return t.recordings;
         },
         false, "no data folder is held open"},
        {"a folder above exchanged for a link", true,
         [](const Tree& t) {
             const std::string privateDocuments = t.data + "/Private Documents";
             fs::rename(privateDocuments, t.outside + "/Private Documents");
             fs::create_directory_symlink(t.outside + "/Private Documents", privateDocuments);
             return t.recordings;
         },
         false, "a link is not followed"},
        {"outside the data folder", true, [](const Tree& t) { return t.outside; }, false, "outside the data folder"},
        {"missing", true, [](const Tree& t) { return t.data + "/Private Documents/Nothing"; }, false, "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        std::optional<SharedDataFolder> shared;
        if (c.throughDataFolder)
            shared.emplace(tree.data);
        const std::string recordings = c.arrange(tree);
        std::string why;
        const auto folders = SessionFolders::open(recordings, tree.summaries, &why);
        EXPECT_EQ(folders.has_value(), c.opens) << why;
        if (!c.opens) {
            EXPECT_NE(why.find("the recordings folder " + recordings), std::string::npos) << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
    }
}

TEST(SessionFolders, FilesFollowTheFoldersWhereverTheyMove) {
    Tree tree;
    SharedDataFolder shared(tree.data);
    auto folders = SessionFolders::open(tree.recordings, tree.summaries);
    ASSERT_TRUE(folders);
    ASSERT_TRUE(folders->freeBytes().has_value()) << "read from the folder itself";
    EXPECT_FALSE(folders->gone());

    const std::string moved = tree.root + "/moved";
    fs::rename(tree.data, moved);
    std::string why;
    ASSERT_TRUE(SessionFolders::writeLines(folders->summaries(), "a.his", {"one", "two"}, &why)) << why;
    ASSERT_TRUE(SessionFolders::writeFile(folders->recordings(), "a.jpg", "picture", &why)) << why;
    EXPECT_TRUE(fs::exists(moved + "/Private Documents/Session Summaries/a.his"));
    EXPECT_TRUE(fs::exists(moved + "/Private Documents/Session Recordings/a.jpg"));
    EXPECT_FALSE(fs::exists(tree.data)) << "nothing is made under the old name";
    EXPECT_EQ(SessionFolders::currentPath(folders->recordings()), moved + "/Private Documents/Session Recordings");
    ASSERT_TRUE(folders->freeBytes().has_value()) << "a moved folder still has its free space";
    EXPECT_FALSE(folders->gone());

    // Only the whole file is ever there: no temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(moved + "/Private Documents/Session Summaries"))
        EXPECT_EQ(entry.path().filename(), "a.his");

    // Removed: gone, which is not a full disk.
    fs::remove_all(moved);
    EXPECT_TRUE(folders->gone());
    EXPECT_FALSE(SessionFolders::writeFile(folders->summaries(), "b.sob", "x", &why));
    EXPECT_NE(why.find("b.sob"), std::string::npos) << why;
}
