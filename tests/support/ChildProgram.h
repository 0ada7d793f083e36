#pragma once
// The real program run as a child process, the way a person starts it from a terminal: its own
// home, no display unless the test gives one, no sound server, its terminal kept in files. The
// child is killed outright when the object goes, if it still runs.

#include "support/TestSupport.h"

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

    // Starts `program` with `args`; its home, terminal files and a missing sound server's
    // address go under `root`.
    ChildProgram(const std::string& program, const std::vector<std::string>& args, const std::string& root,
                 const std::string& name)
        : outPath_(root + "/" + name + ".stdout"), errPath_(root + "/" + name + ".stderr") {
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::vector<std::string> own{"HOME=" + root, "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
                                           "PULSE_SERVER=unix:" + root + "/no-sound-server"};
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            const bool dropped = name == "HOME" || name == "JACK_NO_START_SERVER" || name == "ASAN_OPTIONS" ||
                                 name == "PULSE_SERVER" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
                                 name == "TESSIVON_HOME" || name == "XDG_RUNTIME_DIR";
            if (!dropped)
                envStore.push_back(entry);
        }
        envStore.insert(envStore.end(), own.begin(), own.end());
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    int waitForExit() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

} // namespace testsupport
