// The data folder's lock on its own: held, it refuses a second holder and names the first; let
// go, or left behind by a holder that died, it is free; its file is the owner's alone; and
// whatever comes to lie at the lock file's name, before a start or while the folder is held,
// two holders never hold it at once and nothing outside the folder changes.

#include "app/DataFolderLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;
using app::DataFolderLock;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DataFolderLock, AHeldFolderIsRefusedNamingItsHolderAndIsFreeOnceLetGo) {
    const std::string folder = testsupport::makeTempDir("folder-lock");
    auto first = DataFolderLock::take(folder);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(first));

    // A second open of the file conflicts even within this process, as another program would.
    auto second = DataFolderLock::take(folder);
    const auto* inUse = std::get_if<DataFolderLock::InUse>(&second);
    ASSERT_NE(inUse, nullptr);
    EXPECT_NE(inUse->message.find("the data folder " + folder + " is in use by process " + std::to_string(getpid())),
              std::string::npos)
        << inUse->message;

    std::get<std::unique_ptr<DataFolderLock>>(first).reset();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(DataFolderLock::take(folder)));
}

TEST(DataFolderLock, WhatADeadHolderLeftIsNoObstacleAndTheFileIsTheOwnersAlone) {
    const std::string folder = testsupport::makeTempDir("folder-lock-left");
    const fs::path file = fs::path(folder) / DataFolderLock::kFileName;
    std::ofstream(file) << "pid 999999\nhost elsewhere\nprogram /gone/tessivon\n";
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto taken = DataFolderLock::take(folder);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(taken));
    EXPECT_EQ(contents(file).rfind("pid " + std::to_string(getpid()) + "\n", 0), 0u) << contents(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What lies at the lock file's name, and how an outside file looked, to see it is left as it was.
struct Outside {
    fs::path file;
    std::string content;
    fs::perms perms;
};

void expectUnchanged(const Outside& outside) {
    if (outside.file.empty())
        return;
    EXPECT_EQ(contents(outside.file), outside.content) << outside.file;
    EXPECT_EQ(fs::status(outside.file).permissions(), outside.perms) << outside.file;
}

struct ReplacedCase {
    const char* what;
    // Puts the thing at `lock` (the lock file's name); `outside` is a folder beside the data folder.
    std::function<Outside(const fs::path& lock, const fs::path& outside)> plant;
    // Planted before any start: what the start must say when it refuses ("" when it runs).
    const char* refusedWith;
};

TEST(DataFolderLock, LockFileReplacedOrForeignNeverLetsTwoHoldAndLeavesWhatItDidNotMake) {
    const auto outsideFile = [](const fs::path& outside) {
        const fs::path file = outside / "notes.txt";
        std::ofstream(file) << "the owner's own notes\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        return Outside{file, contents(file), fs::status(file).permissions()};
    };
    const ReplacedCase cases[] = {
        {"a hard link to an outside file",
         [&](const fs::path& lock, const fs::path& outside) {
             const Outside o = outsideFile(outside);
             fs::remove(lock);
             fs::create_hard_link(o.file, lock);
             return o;
         },
         ""},
        {"deleted",
         [](const fs::path& lock, const fs::path&) {
             fs::remove(lock);
             return Outside{};
         },
         ""},
        {"a pipe",
         [](const fs::path& lock, const fs::path&) {
             fs::remove(lock);
             EXPECT_EQ(mkfifo(lock.c_str(), 0600), 0);
             return Outside{};
         },
         ""},
        {"a link to an outside file",
         [&](const fs::path& lock, const fs::path& outside) {
             const Outside o = outsideFile(outside);
             fs::remove(lock);
             fs::create_symlink(o.file, lock);
             return o;
         },
         ""},
        {"a folder",
         [](const fs::path& lock, const fs::path&) {
             fs::remove(lock);
             fs::create_directory(lock);
             std::ofstream(lock / "kept") << "kept";
             return Outside{};
         },
         "is taken by a folder the program did not make"},
        {"mode 000",
         [](const fs::path& lock, const fs::path&) {
             if (!fs::exists(lock))
                 std::ofstream(lock) << "pid 999999\nhost elsewhere\nprogram /gone/tessivon\n";
             fs::permissions(lock, fs::perms::none);
             return Outside{};
         },
         ""},
    };
    for (const ReplacedCase& c : cases) {
        for (const bool whileHeld : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (whileHeld ? ", while the folder is held" : ", before a start"));
            const fs::path root = testsupport::makeTempDir("folder-lock-replaced");
            const fs::path data = root / "data", outside = root / "outside";
            fs::create_directories(data);
            fs::create_directories(outside);
            const fs::path lock = data / DataFolderLock::kFileName;
            const std::string folder = data.string();

            Outside planted;
            if (!whileHeld)
                planted = c.plant(lock, outside);
            auto first = DataFolderLock::take(folder);
            if (!whileHeld && *c.refusedWith) {
                // It cannot be sure it is alone: it says why, and holds nothing.
                const auto* unsure = std::get_if<DataFolderLock::Unsure>(&first);
                ASSERT_NE(unsure, nullptr);
                EXPECT_NE(unsure->message.find("the data folder " + folder), std::string::npos) << unsure->message;
                EXPECT_NE(unsure->message.find(c.refusedWith), std::string::npos) << unsure->message;
                EXPECT_NE(unsure->message.find("does not start"), std::string::npos) << unsure->message;
                EXPECT_TRUE(fs::exists(lock / "kept"));
                expectUnchanged(planted);
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(first));
            expectUnchanged(planted);
            if (whileHeld)
                planted = c.plant(lock, outside);

            // A second start beside the first never holds the folder, and says it is in use.
            auto second = DataFolderLock::take(folder);
            const auto* inUse = std::get_if<DataFolderLock::InUse>(&second);
            ASSERT_NE(inUse, nullptr);
            EXPECT_NE(inUse->message.find("the data folder " + folder + " is in use by"), std::string::npos)
                << inUse->message;
            expectUnchanged(planted);

            // Let go, the folder is free again, and still nothing outside has changed.
            std::get<std::unique_ptr<DataFolderLock>>(first).reset();
            expectUnchanged(planted);
            if (whileHeld && fs::is_directory(fs::symlink_status(lock)))
                continue; // a folder put there later refuses the next start, as above
            auto third = DataFolderLock::take(folder);
            EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(third));
            expectUnchanged(planted);
        }
    }
}

} // namespace
