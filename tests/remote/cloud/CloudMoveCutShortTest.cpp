// A move into the cloud folder from another disk is copied under a hidden name beside its target
// and put in place once whole; a kill during the copy leaves that hidden copy, with the source
// still where it was. The next start clears it: every file is there once, and no hidden copy is
// left in the cloud folder. One that a writer is making at that moment (it holds the folder) is
// left to it.

#include "CloudTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace cloudtest;

namespace {

// The hidden entries below `folder`, as paths relative to it.
std::vector<std::string> hiddenBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().front() == '.')
            out.push_back(fs::relative(it->path(), folder).string());
    return out;
}

} // namespace

TEST(CloudMoveCutShort, TheNextStartClearsTheHiddenCopyAKillLeftAndKeepsTheSource) {
    struct Case {
        const char* what;
        std::string folder;  // relative to the cloud folder: where the target lies
        std::string hidden;  // the hidden copy a kill left there
        bool isFolder;       // a folder was being moved
        bool writerHolds;    // a writer holds the folder at the start (it is making the copy)
    };
    const Case cases[] = {
        {"a folder moved in from the local disk", "Documents", ".package.tsv-tmp-424242-0", true, false},
        {"a picture moved in from the local disk", "AppPrivate/MonitorTrace", ".a.jpg.tsv-tmp-424242-1", false, false},
        {"a copy being made by a writer that holds the folder", "Documents", ".b.m4a.tsv-tmp-424242-2", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudSetup cloud(true, false);
        // The source, still in its place on the local disk: the move had not reached its end.
        const std::string source = cloud.local + "/source";
        writeFile(source + "/inside.bin", "the owner's file");
        // What the copy had written when the kill came.
        const std::string hidden = cloud.root + "/" + c.folder + "/" + c.hidden;
        if (c.isFolder)
            writeFile(hidden + "/inside.bin", "the owner's");
        else
            writeFile(hidden, "the owner's");

        int holder = -1;
        if (c.writerHolds) {
            holder = ::open((cloud.root + "/" + c.folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        ASSERT_TRUE(cloud.start());
        if (holder >= 0)
            ::close(holder);

        EXPECT_EQ(readFile(source + "/inside.bin"), "the owner's file");
        const auto left = hiddenBelow(cloud.root + "/" + c.folder);
        if (c.writerHolds)
            EXPECT_EQ(left, std::vector<std::string>{c.hidden}) << "what a writer was making was removed";
        else
            EXPECT_TRUE(left.empty()) << "a hidden copy is left: " << left.front();
    }
}
