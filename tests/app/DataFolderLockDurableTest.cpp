// The data folder's lock file on the disk: its content synced before its name, and its name
// after. A sync that fails, of either, does not stop the start (the folder's own lock holds it),
// but the lock file is not taken for kept: the start says so in its log.

#include "LaunchSupport.h"
#include "app/DataFolderLock.h"
#include "support/DurableSteps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using app::DataFolderLock;
using testsupport::DurableSteps;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SyncCase {
    const char* what;
    bool fails;
    // The step made to fail, in the data folder `data`.
    std::function<DurableSteps::Failure(const std::string& data)> failure;
};

const SyncCase kCases[] = {
    {"both synced", false, nullptr},
    {"the lock file's content cannot be synced", true,
     [](const std::string& data) {
         return DurableSteps::Failure{platform::DurableStep::SyncFile,
                                      testsupport::pathIs(data + "/" + DataFolderLock::kNewFileName), {}, 1, {}};
     }},
    {"its name cannot be synced", true,
     [](const std::string& data) {
         return DurableSteps::Failure{
             platform::DurableStep::SyncFolder, testsupport::pathIs(data),
             [data](const DurableSteps::Step& s) {
                 return s.step == platform::DurableStep::Rename &&
                        s.path == data + "/" + DataFolderLock::kFileName;
             },
             1, {}};
     }},
};

} // namespace

TEST(DataFolderLockDurable, ALockFileNotOnTheDiskHoldsTheFolderAndIsNotSaidKept) {
    for (const SyncCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string data = fs::canonical(testsupport::makeTempDir("lock-durable")).string();
        DurableSteps steps;
        if (c.failure)
            steps.fail(c.failure(data));
        auto taken = DataFolderLock::take(data);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(taken)) << steps.text();
        const auto& lock = std::get<std::unique_ptr<DataFolderLock>>(taken);
        EXPECT_EQ(steps.failed().size(), c.fails ? 1u : 0u) << steps.text();

        // The order of a durable write: content, name, folder.
        std::vector<platform::DurableStep> order;
        for (const auto& s : steps.steps())
            if (s.path == data + "/" + DataFolderLock::kNewFileName || s.path == data + "/" + DataFolderLock::kFileName ||
                s.path == data)
                order.push_back(s.step);
        const std::vector<platform::DurableStep> expected = {
            platform::DurableStep::SyncFile, platform::DurableStep::Rename, platform::DurableStep::SyncFolder};
        EXPECT_EQ(order, expected) << steps.text();

        // Held either way, and the file says who holds it.
        EXPECT_EQ(contents(fs::path(data) / DataFolderLock::kFileName).rfind("pid " + std::to_string(getpid()) + "\n", 0),
                  0u);
        EXPECT_TRUE(std::holds_alternative<DataFolderLock::InUse>(DataFolderLock::take(data)));
        ASSERT_EQ(lock->notDurable().has_value(), c.fails);
        if (c.fails) {
            EXPECT_NE(lock->notDurable()->find("The lock file " + data + "/" + DataFolderLock::kFileName +
                                              " is not on the disk (" + std::strerror(EIO) + ")"),
                      std::string::npos)
                << *lock->notDurable();
            EXPECT_NE(lock->notDurable()->find("held by this program all the same"), std::string::npos);
        }
    }
}

TEST(DataFolderLockDurable, TheStartRunsAndItsLogSaysTheLockFileIsNotOnTheDisk) {
    const std::string data = fs::canonical(testsupport::makeTempDir("lock-durable-start")).string();
    {
        DurableSteps steps;
        steps.fail(kCases[1].failure(data));
        const auto run = launch_test::launch(nullptr, {"--headless", "--data-dir", data});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(steps.failed().size(), 1u) << steps.text();
    }
    const std::string log = contents(fs::path(data) / "Logs" / "tessivon.log");
    EXPECT_NE(log.find("The lock file " + data + "/" + DataFolderLock::kFileName + " is not on the disk"),
              std::string::npos)
        << log;
}
