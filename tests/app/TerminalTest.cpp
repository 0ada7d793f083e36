// What the program itself leaves on the terminal: a windowed start and stop, and a headless
// session stopped by a signal, run as a child process on a machine without a sound card (this
// one, unless a sound server runs) and with a private sound server. The sound libraries' own
// complaints, the toolkit's notes and the program's own lines belong in the log; the terminal
// keeps the summary and the errors.

#include "support/ChildProgram.h"
#include "support/NoSessionBus.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kPatience = 60.0; // seconds: only a hung program gets there

std::string readFile(const fs::path& path) {
    return testsupport::ChildProgram::read(path.string());
}

// Polls `done` until it holds, for at most kPatience seconds of real time.
template <typename Done>
bool waitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A private X server (-displayfd: it picks a free display and tells which); stopped at the end.
class Xvfb {
public:
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!waitFor([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    bool start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // A launcher run in this process blocks the termination signals; the server must hear
            // them.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                dup2(quiet, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
        while (std::chrono::steady_clock::now() < until) {
            if (poll(&p, 1, 200) > 0) {
                char c;
                if (read(fds[0], &c, 1) <= 0 || c == '\n')
                    break;
                number += c;
            } else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
        }
        close(fds[0]);
        display_ = number.empty() ? std::string() : ":" + number;
        return !display_.empty();
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct ProgramRun {
    int status = -1;
    std::string out, err, log;
};

// Runs the program with `args` and `env` (over this process's environment, without the names
// in `unset`), waits until its log holds `ready`, stops it with SIGTERM and collects what it
// wrote.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::vector<std::string>& unset, const std::string& dataDir, const std::string& ready) {
    fs::create_directories(dataDir);
    std::vector<std::string> argv{TESSIVON_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProgram child(
        {argv, env, unset, dataDir + "/../stdout.txt", dataDir + "/../stderr.txt"});
    ProgramRun run;
    if (child.pid() <= 0)
        return run;
    const fs::path log = fs::path(dataDir) / "Logs" / "tessivon.log";
    const bool isReady = child.waitUntil([&] { return readFile(log).find(ready) != std::string::npos; });
    run.status = child.stop(isReady ? SIGTERM : SIGKILL);
    run.out = child.out();
    run.err = child.err();
    run.log = readFile(log);
    return run;
}

long lines(const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

struct Case {
    const char* name;
    bool windowed;
    bool soundServer;
};

class Terminal : public ::testing::TestWithParam<Case> {};

// A windowed start and stop printed 83 to 102 lines: the sound libraries' complaints while the
// devices were probed (a machine without a sound card), the toolkit's note of a missing runtime
// folder, and the program's own stray lines. They are in the log now; the terminal stays short.
TEST_P(Terminal, AStartAndStopLeavesTheTerminalShort) {
    const Case c = GetParam();
    Xvfb x;
    if (c.windowed && !x.start())
        GTEST_SKIP() << "no X server can be started here";
    testsupport::PulseAudioServer server;
    std::string why;
    if (c.soundServer && !server.start(&why))
        GTEST_SKIP() << why;

    const std::string root = testsupport::makeTempDir("terminal");
    const std::string data = root + "/data";
    // A sanitizer build's leak report at exit is the sanitizer's, not the program's terminal.
    std::vector<std::string> env{"HOME=" + root, "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
                                 "PULSE_SERVER=" + (c.soundServer ? server.address() : "unix:" + root + "/no-server")};
    std::vector<std::string> unset{"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "TESSIVON_HOME"};
    std::vector<std::string> args{"--data-dir", data};
    std::string ready;
    if (c.windowed) {
        env.push_back("DISPLAY=" + x.display());
        // The private X server comes with no session bus: none is launched for it.
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + testsupport::kNoSessionBus);
        unset.push_back("QT_QPA_PLATFORM");
        ready = "The window is open";
    } else {
        // No microphone is heard here: the session is refused, and the refusal is all the
        // terminal says beside the program's own line.
        unset.push_back("DISPLAY");
        args.insert(args.end(), {"--headless", "--monitor"});
        ready = "No microphone is heard";
    }
    const ProgramRun run = runProgram(args, env, unset, data, ready);

    ASSERT_NE(run.log.find(ready), std::string::npos) << "stderr:\n" << run.err << "\nlog:\n" << run.log;
    EXPECT_EQ(run.status, c.windowed ? 0 : 1) << run.err;
    EXPECT_LT(lines(run.err), 10) << run.err;
    if (!c.windowed) {
        EXPECT_NE(run.err.find("no monitoring session was started"), std::string::npos) << run.err;
    } else {
        // What left the terminal is in the log.
        EXPECT_NE(run.log.find("REPRIMAND MANAGER: Reset"), std::string::npos);
    }
    std::cout << "[ measured ] " << c.name << ": " << lines(run.err) << " lines on stderr\n" << run.err;
}

// The lines of the sound libraries that the terminal showed when the sound server went away
// under a headless session: the ALSA library's ("ALSA lib ...") and PortAudio's ALSA host's
// ("Expression '...' failed in '...'"), as the stream failed and as it was closed.
bool holdsSoundLibraryLines(const std::string& text) {
    for (const char* mark : {"ALSA lib ", "Expression '", "pa_linux_alsa.c"})
        if (text.find(mark) != std::string::npos)
            return true;
    return false;
}

TEST(TerminalWhenTheSoundServerGoes, TheSoundLibrariesLinesStayInTheLog) {
    testsupport::PulseAudioServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << why;
    const std::string root = testsupport::makeTempDir("terminal-server-goes");
    const std::string data = root + "/data";
    fs::create_directories(data);
    std::vector<std::string> argv{TESSIVON_PROGRAM, "--data-dir", data, "--headless", "--monitor"};
    testsupport::ChildProgram child({argv,
                                     {"HOME=" + root, "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
                                      "PULSE_SERVER=" + server.address()},
                                     {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "TESSIVON_HOME", "DISPLAY"},
                                     root + "/stdout.txt",
                                     root + "/stderr.txt"});
    ASSERT_GT(child.pid(), 0);
    const fs::path log = fs::path(data) / "Logs" / "tessivon.log";
    const bool started =
        child.waitUntil([&] { return readFile(log).find("Monitoring started") != std::string::npos; });
    ASSERT_TRUE(started) << child.err() << "\nlog:\n" << readFile(log);
    server.killNow();
    // The session ends by itself at the loss, and the program with it.
    const int status = child.waitForExit();
    if (status < 0)
        child.killOutright();
    EXPECT_EQ(status, 1) << child.err();
    const std::string err = child.err();
    EXPECT_FALSE(holdsSoundLibraryLines(err)) << err;
    EXPECT_LT(lines(err), 10) << err;
    std::cout << "[ measured ] the sound server gone: " << lines(err) << " lines on stderr\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Program, Terminal,
                         ::testing::Values(Case{"WindowedWithoutSoundServer", true, false},
                                           Case{"WindowedWithSoundServer", true, true},
                                           Case{"HeadlessWithoutSoundServer", false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
