// A move into the cloud folder from another disk is copied under a hidden name beside its target
// and put in place once whole; a kill during the copy leaves that hidden copy, with the source
// still where it was. The next start clears it: every file is there once, and no hidden copy is
// left in the cloud folder. One that a writer is making at that moment (it holds the folder) is
// left to it. A file moved in keeps its mode and times.

#include "CloudTestSupport.h"

#include "support/LoopDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// A file moved into the cloud folder from another disk is the same file there: its mode, what
// the process's mask would take away included, and its times.
TEST(CloudMoveCutShort, AFileMovedInFromAnotherDiskKeepsItsModeAndTimes) {
    CloudSetup cloud;
    const std::string elsewhere = cloud.base + "/other-disk";
    testsupport::TmpfsMount disk(elsewhere, 16);
    if (!disk.skipWhy().empty())
        GTEST_SKIP() << disk.skipWhy();
    const std::string source = elsewhere + "/20200301-090000.000 (0-05) iCopy.m4a";
    writeFile(source, "the owner's recording");
    ::chmod(source.c_str(), 0644);
    constexpr time_t kOldTime = 1583020800; // 2020-03-01
    const struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    struct Umask {
        mode_t before = ::umask(077);
        ~Umask() { ::umask(before); }
    } closed;

    std::error_code ec;
    ASSERT_TRUE(cloud.manager->setUbiquitousForFile("20200301-090000.000 (0-05) iCopy.m4a",
                                                    AIXiCloudManager::SubFolder::inDocuments(), source, ec))
        << ec.message();
    const std::string moved = cloud.root + "/Documents/20200301-090000.000 (0-05) iCopy.m4a";
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(moved), "the owner's recording");
    struct stat st {};
    ASSERT_EQ(::stat(moved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_mtim.tv_sec, kOldTime);
}
