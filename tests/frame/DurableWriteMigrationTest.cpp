// The one-time move of the old layout's files on one disk, heard at the durable write's seam:
// each file renamed into its new folder, that folder synced, then the old one; and a sync that
// fails leaves the pass not done (it runs again at the next start), never said done with the file
// back in Documents after a power cut.

#include "frame/AdxAppSpecificSetup.h"

#include "frame/AdxAssertionHandler.h"
#include "platform/UserDefaults.h"
#include "support/DurableSteps.h"
#include "support/FoldersUnderARoot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using platform::DurableStep;
using testsupport::DurableSteps;

TEST(DurableWriteMigration, AMoveOnOneDiskSyncsBothFoldersAndAFailedSyncLeavesThePassNotDone) {
    struct Row {
        const char* name;
        bool fails;
        bool destination; // the folder whose sync fails: the new one, else Documents
    };
    const Row rows[] = {
        {"every sync made", false, false},
        {"the new folder's sync fails", true, true},
        {"the old folder's sync fails", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = fs::canonical(testsupport::makeTempDir("migration-one-disk")).string();
        testsupport::FoldersUnderARoot hub(root);
        frame::AdxAssertionHandler::install();
        platform::UserDefaults store(root + "/settings.sqlite");
        frame::AdxAssertionHandler::setStore(&store);
        std::ofstream(hub.appDirDocuments() + "/DogQuietCommand.caf") << "the owner's command";
        const std::string moved = hub.appDirRecordedCommands() + "/ReprimandRecording.m4a";

        DurableSteps heard;
        if (row.fails)
            heard.fail({DurableStep::SyncFolder,
                        testsupport::pathIs(row.destination ? hub.appDirRecordedCommands() : hub.appDirDocuments()),
                        [&](const DurableSteps::Step& s) { return s.step == DurableStep::Rename && s.path == moved; },
                        1,
                        {}});
        frame::AdxAppSpecificSetup setup(store, &hub);
        setup.organiseFileSystem();
        frame::AdxAssertionHandler::setStore(nullptr);

        const auto steps = heard.steps();
        std::size_t at = 0;
        const auto find = [&](DurableStep step, const std::string& path) {
            while (at < steps.size() && !(steps[at].step == step && steps[at].path == path))
                ++at;
            return at++ < steps.size();
        };
        EXPECT_TRUE(find(DurableStep::Rename, moved)) << heard.text();
        EXPECT_TRUE(find(DurableStep::SyncFolder, hub.appDirRecordedCommands())) << heard.text();
        // (A move whose new folder could not be made durable stops there.)
        if (!(row.fails && row.destination)) {
            EXPECT_TRUE(find(DurableStep::SyncFolder, hub.appDirDocuments())) << heard.text();
        }
        if (row.fails) {
            EXPECT_EQ(heard.failed().size(), 1u) << heard.text();
            EXPECT_FALSE(store.boolForKey("kHaveFilesBeenOrganised")) << "the pass was said done";
        } else {
            EXPECT_TRUE(store.boolForKey("kHaveFilesBeenOrganised"));
            EXPECT_TRUE(fs::exists(moved));
        }
    }
}
