#pragma once
// A program run as a child process. By default the real program, the way a person starts it from
// a terminal: its own home, no display, no sound server, its terminal kept in files; a test may
// set the child's environment and terminal itself. The child is killed outright when the object
// goes, if it still runs.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProgram {
public:
    // Only a hung program takes this long (seconds of real time).
    static constexpr double kPatience = 120.0;

    // How a child is started: its command line (the program first), what it finds in its
    // environment and where its terminal goes.
    struct Launch {
        std::vector<std::string> argv;
        // NAME=value entries, over this process's own of the same names.
        std::vector<std::string> environment;
        // Names of this process's own the child does not get.
        std::vector<std::string> unset;
        // Files for the child's stdout and stderr; an empty one leaves it this process's.
        std::string outPath, errPath;
    };

    // Starts `program` with `args`; its home, terminal files and a missing sound server's
    // address go under `root`.
    ChildProgram(const std::string& program, const std::vector<std::string>& args, const std::string& root,
                 const std::string& name)
        : ChildProgram(fromATerminal(withProgram(program, args), root, name)) {}

    // The command line `argv` started as a person starts it from a terminal: its home, terminal
    // files (`name`.stdout and .stderr) and a missing sound server's address under `root`.
    static Launch fromATerminal(std::vector<std::string> argv, const std::string& root, const std::string& name) {
        return Launch{std::move(argv),
                      {"HOME=" + root, "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
                       "PULSE_SERVER=unix:" + root + "/no-sound-server"},
                      {"DISPLAY", "WAYLAND_DISPLAY", "TESSIVON_HOME", "XDG_RUNTIME_DIR"},
                      root + "/" + name + ".stdout",
                      root + "/" + name + ".stderr"};
    }

    explicit ChildProgram(Launch launch) : outPath_(std::move(launch.outPath)), errPath_(std::move(launch.errPath)) {
        std::vector<char*> argv;
        for (auto& a : launch.argv)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = nameOf(entry);
            const bool replaced = std::any_of(launch.environment.begin(), launch.environment.end(),
                                              [&](const std::string& own) { return nameOf(own) == name; });
            const bool dropped = std::find(launch.unset.begin(), launch.unset.end(), name) != launch.unset.end();
            if (!replaced && !dropped)
                envStore.push_back(entry);
        }
        envStore.insert(envStore.end(), launch.environment.begin(), launch.environment.end());
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outPath_.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        if (!errPath_.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        // The child must hear the signals a launcher run in this process blocks.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~ChildProgram() {
        if (running())
            kill(pid_, SIGKILL);
        if (pid_ > 0 && status_ < 0)
            waitpid(pid_, nullptr, 0);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        reap(false);
        return pid_ > 0 && status_ < 0;
    }
    // Until `done` holds or the child has ended; whether `done` came to hold.
    template <typename Done> bool waitUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
        while (!done()) {
            if (!running() || std::chrono::steady_clock::now() > until)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The exit status once it has ended (128 + the signal when a signal ended it); -1 when it
    // did not end in time.
    int waitForExit(double patience = kPatience) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return status_;
    }
    // Sent `signal`, and killed outright when it does not end of it in time; the exit status.
    int stop(int signal) {
        if (running())
            kill(pid_, signal);
        if (waitForExit() < 0)
            killOutright();
        return status_;
    }
    // Killed outright, as a crash or the owner's kill -9 would.
    void killOutright() {
        if (running())
            kill(pid_, SIGKILL);
        reap(true);
    }

    std::string out() const { return read(outPath_); }
    std::string err() const { return read(errPath_); }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::vector<std::string> withProgram(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void reap(bool block) {
        if (pid_ <= 0 || status_ >= 0)
            return;
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// This test program run again in a child with only the test now running, `environment` added to
// its own: what the child printed on stdout, or "" and a failure when it did not end within
// `patience` seconds. The child knows itself by a variable in `environment`.
inline std::string runThisTestInChild(const std::vector<std::string>& environment, double patience) {
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ChildProgram::Launch launch{{self, filter}, environment, {}, makeTempDir("child") + "/out.txt", ""};
    ChildProgram child(launch);
    if (child.pid() <= 0) {
        ADD_FAILURE() << "the child could not be started";
        return {};
    }
    if (child.waitForExit(patience) < 0) {
        child.killOutright();
        ADD_FAILURE() << "the child session hung";
        return {};
    }
    return ChildProgram::read(launch.outPath);
}

} // namespace testsupport
