// The one-time move of the old layout's files, when the folder a file goes to is on another disk:
// the file keeps its mode and times, and a start after a kill mid-move finds every file once,
// with no hidden copy left beside it.

#include "frame/AdxAppSpecificSetup.h"

#include "frame/AdxAssertionHandler.h"
#include "platform/UserDefaults.h"
#include "support/FileContents.h"
#include "support/FoldersUnderARoot.h"
#include "support/LoopDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr time_t kOldTime = 1583020800; // 2020-03-01
constexpr mode_t kOldMode = 0644;

std::string commandContent() {
    return testsupport::patternedContent(std::size_t(3) << 20, 11);
}

using testsupport::readFile;
using testsupport::writeFile;

// The file as the old layout left it: readable by others, last changed in 2020.
void makeOld(const std::string& path, const std::string& content) {
    writeFile(path, content);
    ::chmod(path.c_str(), kOldMode);
    const struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(MigrationAcrossDisks, TheFileKeepsItsModeAndTimesAndAKillMidMoveLeavesItOnce) {
    struct Case {
        const char* what;
        bool hiddenCopyLeft; // a kill during the copy onto the other disk
        bool copyLeftInPlace; // a kill once the copy was in place, before the original went
    };
    const Case cases[] = {
        {"moved in one start", false, false},
        {"a kill during the copy, then the next start", true, false},
        {"a kill once the copy was in place, then the next start", false, true},
    };
    const std::string content = commandContent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = testsupport::makeTempDir("migration-disks");
        // The voice commands' folder is a disk of its own.
        testsupport::TmpfsMount commandsDisk(root + "/commands", 32);
        if (!commandsDisk.skipWhy().empty())
            GTEST_SKIP() << commandsDisk.skipWhy();
        testsupport::FoldersUnderARoot hub(root);
        frame::AdxAssertionHandler::install();
        platform::UserDefaults store(root + "/settings.sqlite");
        frame::AdxAssertionHandler::setStore(&store);

        const std::string original = hub.appDirDocuments() + "/DogQuietCommand.caf";
        const std::string moved = hub.appDirRecordedCommands() + "/ReprimandRecording.m4a";
        makeOld(original, content);
        if (c.hiddenCopyLeft)
            writeFile(hub.appDirRecordedCommands() + "/.ReprimandRecording.m4a.424242-0.part", content.substr(0, 1 << 20));
        if (c.copyLeftInPlace)
            makeOld(moved, content);

        frame::AdxAppSpecificSetup setup(store, &hub);
        setup.organiseFileSystem();
        frame::AdxAssertionHandler::setStore(nullptr);

        EXPECT_TRUE(store.boolForKey("kHaveFilesBeenOrganised"));
        EXPECT_FALSE(fs::exists(original));
        EXPECT_EQ(names(hub.appDirRecordedCommands()), std::vector<std::string>{"ReprimandRecording.m4a"});
        EXPECT_TRUE(readFile(moved) == content) << "the moved command is not the original";
        struct stat st {};
        ASSERT_EQ(::stat(moved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, kOldMode);
        EXPECT_EQ(st.st_mtim.tv_sec, kOldTime);
    }
}
