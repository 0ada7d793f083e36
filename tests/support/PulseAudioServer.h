#pragma once
// A sound server of the test's own: a private PulseAudio daemon whose runtime folder, socket
// and configuration live in a temporary folder, loaded with the modules the test names (null
// sinks and sources, sine sources). `address()` is what PULSE_SERVER takes. The daemon is
// stopped when the object goes. Tests skip, with `why`, where no pulseaudio can run.

#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class PulseAudioServer {
public:
    // One null sink and one null source at 48,000 Hz, mono, both the defaults.
    static constexpr const char* kNullSinkAndSource =
        "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
        "load-module module-null-source source_name=tessivon_source rate=48000 channels=1\n"
        "set-default-sink tessivon_sink\n"
        "set-default-source tessivon_source\n";

    ~PulseAudioServer() { stop(); }

    // `modules`: configuration lines after the native protocol's.
    bool start(std::string* why, const std::string& modules = kNullSinkAndSource) {
        std::string program = findProgram("pulseaudio");
        if (program.empty()) {
            *why = "pulseaudio is not installed";
            return false;
        }
        dir_ = makeTempDir("pulse");
        const std::string runtime = dir_ + "/runtime";
        mkdir(runtime.c_str(), 0700);
        socket_ = runtime + "/native";
        const std::string script = dir_ + "/test.pa";
        std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
                              << modules;
        log_ = dir_ + "/server.log";
        return launch(why);
    }

    // Kills the daemon at once, as a crash would: its clients are cut off without a word.
    void killNow() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Starts the daemon again where it was (same socket, same configuration), as a sound server
    // brought back after it went away.
    bool startAgain(std::string* why) {
        if (dir_.empty()) {
            *why = "the server was never started";
            return false;
        }
        stop();
        unlink(socket_.c_str());
        return launch(why);
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    const std::string& socket() const { return socket_; }
    std::string address() const { return "unix:" + socket_; }

    static std::string findProgram(const char* name) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return {};
    }

private:
    bool launch(std::string* why) {
        const std::string runtime = dir_ + "/runtime";
        const std::string script = dir_ + "/test.pa";
        std::string program = findProgram("pulseaudio");
        // Everything the child needs is made before the fork: another thread may hold the
        // allocator's lock at that moment, and a child that allocates may wait for it for ever.
        std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime, "PULSE_RUNTIME_PATH=" + runtime,
                                             "PULSE_STATE_PATH=" + dir_ + "/state", "HOME=" + dir_};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=')) + "=";
            if (name != "XDG_RUNTIME_DIR=" && name != "PULSE_RUNTIME_PATH=" && name != "PULSE_STATE_PATH=" &&
                name != "HOME=")
                environment.push_back(entry);
        }
        std::vector<std::string> args{program,
                                      "--system=false",
                                      "--daemonize=no",
                                      "-n",
                                      "-F",
                                      script,
                                      "--exit-idle-time=60",
                                      "--use-pid-file=false",
                                      "--disable-shm=true",
                                      "--disallow-exit=false",
                                      "--log-target=file:" + log_};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test program however it ends, never left holding the
            // test runner's output.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) {
            *why = "cannot start a process";
            return false;
        }
        // A started server opens its socket at once; only one that hangs takes this long.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < giveUp) {
            struct stat st;
            if (stat(socket_.c_str(), &st) == 0)
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::ifstream in(log_);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                *why = "pulseaudio exited at start: " + text.substr(0, 400);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        *why = "pulseaudio did not open its socket within 120 s";
        stop();
        return false;
    }

    std::string dir_, socket_, log_;
    pid_t pid_ = -1;
};

} // namespace testsupport
