// A session the memory guard ends, as the program's own road takes it: the summary says so and
// the program fails, as for a disk that filled. The session runs in a child process (this test
// program run again with the one test): the model ends it by itself, and what that leaves in the
// audio session must not reach the other tests.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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
    const std::string out = testsupport::makeTempDir("child") + "/out.txt";
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    std::string filter = "--gtest_filter=MemoryGuard.ASessionTheMemoryGuardEndsSaysSoAndFails";
    char* args[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> envStore{std::string(kChildVariable) + "=1"};
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, args, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Bounded: only a hung child gets to the end of it.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child session hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(out);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("exit status: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("  memory:      over the limit"), std::string::npos) << text;
    EXPECT_NE(launch_test::field(text, "note").find("Memory Overload (180Mb)"), std::string::npos) << text;
}

} // namespace
