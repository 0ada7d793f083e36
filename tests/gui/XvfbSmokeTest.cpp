#include "gui/XvfbApplication.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The windowed test program itself works: a real window maps, takes a click and shows up in a
// screenshot.
TEST(XvfbSmoke, AWindowMapsTakesAClickAndIsPhotographed) {
    GUI_REQUIRE_XVFB();
    QPushButton button("Press");
    button.resize(200, 80);
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, QColor(200, 30, 30));
    button.setPalette(palette);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, 60000));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    std::string path = guisupport::saveScreenshot(&button, "xvfb-smoke");
    ASSERT_FALSE(path.empty());
    QImage picture(QString::fromStdString(path));
    EXPECT_EQ(picture.width(), 200);
}

namespace {

// Set in the environment of the copy of this program that dies.
constexpr const char* kDyingCopy = "TESSIVON_TEST_DIES_WITH_ITS_X_SERVER";

// Whether process `pid` has ended (gone, or a zombie waiting for whoever adopted it).
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

// A windowed test program killed outright, as a crash ends it, takes its X server along: the
// server must not outlive it holding the program's output, on which the test runner waits
// (reporting a hang at its time limit instead of the crash).
TEST(XvfbSmoke, AProgramKilledOutrightTakesItsXServerAlong) {
    if (std::getenv(kDyingCopy)) {
        GUI_REQUIRE_XVFB();
        std::printf("x-server %d\n", guisupport::xServerProcess());
        std::fflush(stdout);
        raise(SIGKILL);
    }
    GUI_REQUIRE_XVFB();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back(std::string(kDyingCopy) + "=1");
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t copy = -1;
    const int spawned = posix_spawn(&copy, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Its output ends once every process holding it has: only a server left running holds it
    // for this long.
    std::string said;
    bool ended = false;
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 120000) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0)
            said.append(buffer, static_cast<std::size_t>(n));
        else
            ended = true;
    }
    close(out[0]);
    int status = 0;
    waitpid(copy, &status, 0);
    const auto at = said.find("x-server ");
    ASSERT_NE(at, std::string::npos) << said;
    const pid_t server = static_cast<pid_t>(std::atoi(said.c_str() + at + 9));
    ASSERT_GT(server, 0) << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << said;
    EXPECT_TRUE(ended) << "the X server outlived its program, holding its output";
    if (!ended)
        kill(server, SIGKILL);
    EXPECT_TRUE(guisupport::waitFor([&] { return hasEnded(server); }, guisupport::kPatience));
}
