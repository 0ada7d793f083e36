// A session the memory guard ends, as the program's own road takes it: the summary says so and
// the program fails, as for a disk that filled.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A settings store bloated past the memory limit ended every session after a few seconds with
// only "too short to keep", and the program exited 0.
TEST(MemoryGuard, ASessionTheMemoryGuardEndsSaysSoAndFails) {
    auto job = std::make_unique<launch_test::ActAfter>(7.0, [] {
        // What the application delegate posts when the program grows past its limit.
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kDelegateNotificationMaxMemoryExceeded), static_cast<std::int64_t>(180));
    });
    const auto run = launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir",
                                                          testsupport::makeTempDir("data"), "--audio-input",
                                                          "file:" + app::Launcher::packagedSamplePath(), "--speed",
                                                          launch_test::kSpeed});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("  memory:      over the limit"), std::string::npos) << run.out;
    EXPECT_NE(launch_test::field(run.out, "note").find("Memory Overload (180Mb)"), std::string::npos) << run.out;
}

} // namespace
