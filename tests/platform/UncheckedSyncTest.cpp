// Folder syncs whose failure used to be left unread: a removal of what a copy cut short left, and
// the cloud folder's new identity. Each sync made to fail at the durable seam: nothing is said
// done that is not on the disk, and an identity that could not be made durable is taken back.

#include "platform/DurableFile.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"
#include "platform/cloud/Container.h"
#include "support/DurableSteps.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::DurableSteps;
using testsupport::LogLines;

namespace {

} // namespace

TEST(UncheckedSync, ALeftTemporaryWhoseRemovalIsNotOnTheDiskIsNotSaidRemoved) {
    struct Case {
        const char* what;
        bool folderSyncFails;
    };
    for (const Case c : {Case{"the folder synced", false}, Case{"the folder's sync fails", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path folderPath = fs::canonical(testsupport::makeTempDir("left-temporary"));
        const std::string left = ".Session.m4a.4242-7.part";
        std::ofstream(folderPath / left) << "half a copy";
        const auto folder = platform::FolderHandle::openFollowingLinks(folderPath.string());
        ASSERT_TRUE(folder.has_value());

        LogLines log;
        DurableSteps steps;
        if (c.folderSyncFails)
            steps.fail({platform::DurableStep::SyncFolder, testsupport::pathIs(folderPath.string()), {}, 1, {}});
        const bool removed = platform::clearLeftTemporary(*folder, left);

        // The name is gone from the folder either way: only what the disk holds differs.
        EXPECT_FALSE(fs::exists(folderPath / left));
        EXPECT_EQ(removed, !c.folderSyncFails) << steps.text();
        EXPECT_EQ(log.has("Removed what a copy cut short left"), !c.folderSyncFails);
        EXPECT_EQ(log.has("its removal is not on the disk: " + (folderPath / left).string()), c.folderSyncFails);
        EXPECT_EQ(steps.failed().size(), c.folderSyncFails ? 1u : 0u) << steps.text();
    }
}

TEST(UncheckedSync, ACloudIdentityThatCannotBeMadeDurableIsTakenBackAndClaimedOnceTheDiskTakesIt) {
    const fs::path folder = fs::canonical(testsupport::makeTempDir("cloud-identity"));
    const fs::path identity = folder / platform::cloud::Container::kIdentityFileName;
    platform::cloud::Container container(folder.string());
    {
        DurableSteps steps;
        // The folder's sync once the identity lies under its name (the write of its temporary
        // syncs the same folder before that, and is left alone).
        steps.fail({platform::DurableStep::SyncFolder,
                    [&](const std::string& path) { return path == folder.string() && fs::exists(identity); },
                    {},
                    1,
                    {}});
        const auto token = container.ubiquityIdentityToken();
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(steps.failed().size(), 1u) << steps.text();
        // No claim: the folder is used as a read-only one is, and the identity is gone again, so
        // that a power cut cannot leave half of a claim that the next start reads as another
        // account's.
        EXPECT_EQ(token->rfind("folder:", 0), 0u) << *token;
        EXPECT_FALSE(fs::exists(identity));
        for (const auto& entry : fs::directory_iterator(folder))
            ADD_FAILURE() << "left in the cloud folder: " << entry.path();
    }
    // With the disk taking it, the folder is claimed with an identity of its own.
    const auto token = container.ubiquityIdentityToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_NE(token->rfind("folder:", 0), 0u) << *token;
    ASSERT_TRUE(fs::exists(identity));
    std::ifstream in(identity);
    std::string written;
    std::getline(in, written);
    EXPECT_EQ(written, *token);
}
