// The cloud folder is changed at any moment by a sync tool and a second machine: named inside the
// data folder (by its path, or through a link that leads there) it would move and remove the
// program's own files. The start says so and ends as on any usage error (status 2), before it
// starts a session; a cloud folder outside is used.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(CloudFolderInsideTheDataFolder, IsRefusedAsAUsageErrorBeforeAnythingStarts) {
    struct Case {
        const char* name;
        const char* cloud; // relative to the test's folder
        bool refused;
    };
    const Case cases[] = {
        {"the data folder itself", "data", true},
        {"a folder inside the data folder", "data/Shared", true},
        {"a link outside that leads into the data folder", "cloud-link", true},
        {"a folder beside the data folder", "cloud", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = testsupport::makeTempDir("cloud-inside");
        fs::create_directories(root / "data" / "Shared");
        fs::create_directories(root / "cloud");
        fs::create_directory_symlink(root / "data" / "Shared", root / "cloud-link");
        const std::string cloud = (root / c.cloud).string();
        const auto run = launch_test::launch(
            launch_test::programJob(), {"--headless", "--monitor", "--audio-input", "file:" + app::Launcher::packagedSamplePath(),
                      "--speed", "40", "--data-dir", (root / "data").string(), "--cloud-dir", cloud});
        if (!c.refused) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("--cloud-dir " + cloud + " lies inside the data folder " + (root / "data").string()),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Monitoring session"), std::string::npos) << run.out;
    }
}
