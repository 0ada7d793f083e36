// The settings store holds the mail server's password: the store, its journal files and the
// data and settings folders are the owner's alone, also when an earlier version left them
// readable by others.

#include "frame/AppDelegate.h"
#include "frame/DirectoryMethods.h"
#include "frame/SearchPaths.h"
#include "platform/DataFolder.h"
#include "platform/UserDefaults.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be looked up gives 0xffff, which no value masked with 0777 can equal, so a
// missing file fails the comparison instead of passing as private. The mask drops the file type: a
// regular file's 0100600 becomes 0600.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0xffff;
    return st.st_mode & 0777;
}

} // namespace

TEST(OwnerOnlyFiles, ANewStoreAndItsJournalsAreTheOwnersAlone) {
    // Nothing here creates fresh/settings, so opening the store has to make the folder, and its
    // 0700 is checked below.
    const std::string dir = testsupport::makeTempDir("modes") + "/fresh/settings";
    const std::string path = dir + "/settings.sqlite";
    {
        platform::UserDefaults store(path);
        store.setString("orlwick.setting.EmailConfig_Password", "Secret Pass");
        // Looked at while the store is still open, since SQLite normally removes the journal files
        // when the last connection closes.
        ASSERT_TRUE(fs::exists(path + "-wal"));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        if (fs::exists(path + "-shm")) {
            EXPECT_EQ(modeOf(path + "-shm"), 0600u);
        }
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_TRUE(store.synchronize());
    }
    // The first store is gone by now, so the password has to come back from disk.
    platform::UserDefaults again(path);
    EXPECT_EQ(again.stringForKey("orlwick.setting.EmailConfig_Password"), "Secret Pass");
}

TEST(OwnerOnlyFiles, AStoreLeftReadableIsMendedWhenOpened) {
    const std::string dir = testsupport::makeTempDir("modes");
    const std::string path = dir + "/settings.sqlite";
    {
        // Closed again before the modes are loosened, so that only the second opening can put them
        // right.
        platform::UserDefaults store(path);
        store.setBool("k", true);
        store.synchronize();
    }
    ::chmod(path.c_str(), 0644);
    if (fs::exists(path + "-wal"))
        ::chmod((path + "-wal").c_str(), 0644);
    platform::UserDefaults store(path);
    // Mending the modes must leave the contents readable.
    EXPECT_TRUE(store.boolForKey("k"));
    EXPECT_EQ(modeOf(path), 0600u);
    if (fs::exists(path + "-wal")) {
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
    }
}

TEST(OwnerOnlyFiles, TheSettingsAndDataFoldersAreMendedAtStart) {
    const std::string root = testsupport::makeTempDir("root");
    const auto paths = frame::SearchPaths::underRoot(root);
    // Both paths are process-wide and put back at the end. The checks between are EXPECTs, which
    // carry on after a failure, so the restoring is still reached.
    const auto previous = frame::SearchPaths::current();
    const auto previousStore = platform::UserDefaults::standardPath();
    fs::create_directories(paths.settingsFolder());
    ::chmod(paths.settingsFolder().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    frame::SearchPaths::setCurrent(paths);

    testsupport::SharedDataFolder held(root); // as the start holds it
    EXPECT_FALSE(frame::AppDelegate::configureSettingsStore(paths, platform::DataFolder::shared()).has_value());
    // Checked before the delegate exists, so configuring the store must have tightened this folder
    // by itself.
    EXPECT_EQ(modeOf(paths.settingsFolder()), 0700u);
    {
        frame::AppDelegate delegate;
        delegate.getApplicationFolderFixedPaths();
        EXPECT_EQ(modeOf(root), 0700u);
        // Folders made now are the owner's from the start.
        EXPECT_EQ(modeOf(delegate.appDirRecordedCommands()), 0700u);
        EXPECT_EQ(modeOf(fs::path(delegate.appDirRecordedCommands()).parent_path().string()), 0700u);
    }
    frame::SearchPaths::setCurrent(previous);
    platform::UserDefaults::setStandardPath(previousStore);
}

TEST(OwnerOnlyFiles, RestrictingAMissingFolderFailsQuietly) {
    // The answer is a plain false; an exception would fail the test.
    EXPECT_FALSE(DirectoryMethods::restrictToOwner(testsupport::tempRoot() + "/no/such/folder"));
}
