// A session the memory guard ends, as the program's own road takes it: the summary says so and
// the program fails, as for a disk that filled. The session runs in a child process (this test
// program run again with the one test): the model ends it by itself, and what that leaves in the
// audio session must not reach the other tests.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kChildVariable = "TESSIVON_MEMORY_GUARD_CHILD";

// The child's part: one session the memory guard ends after 7 s; its summary and exit status
// on stdout.
void runChild() {
    auto job = std::make_unique<launch_test::ActAfter>(7.0, [] {
        // What the application delegate posts when the program grows past its limit.
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kDelegateNotificationMaxMemoryExceeded), static_cast<std::int64_t>(180));
    });
    const auto run = launch_test::launch(std::move(job), {"--headless", "--monitor", "--data-dir",
                                                          testsupport::makeTempDir("data"), "--audio-input",
                                                          "file:" + app::Launcher::packagedSamplePath(), "--speed",
                                                          launch_test::kSpeed});
    std::printf("%s\nexit status: %d\n", run.out.c_str(), run.status);
    std::fflush(stdout);
}

// A settings store bloated past the memory limit ended every session after a few seconds with
// only "too short to keep", and the program exited 0.
TEST(MemoryGuard, ASessionTheMemoryGuardEndsSaysSoAndFails) {
    if (std::getenv(kChildVariable)) {
        runChild();
        return;
    }
    // Bounded: only a hung child gets to the end of it.
    const std::string text = testsupport::runThisTestInChild({std::string(kChildVariable) + "=1"}, 300);
    if (::testing::Test::HasFailure())
        return;
    EXPECT_NE(text.find("exit status: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("  memory:      over the limit"), std::string::npos) << text;
    EXPECT_NE(launch_test::field(text, "note").find("Memory Overload (180Mb)"), std::string::npos) << text;
}

} // namespace
