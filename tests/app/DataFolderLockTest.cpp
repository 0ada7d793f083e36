// The data folder's lock on its own: held, it refuses a second holder and names the first; let
// go, or left behind by a holder that died, it is free; and its file is the owner's alone.

#include "app/DataFolderLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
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

} // namespace
