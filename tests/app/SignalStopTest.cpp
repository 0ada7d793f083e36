// SIGTERM, SIGINT, SIGHUP (the terminal closed, an ssh connection lost), SIGQUIT, SIGUSR1 and
// SIGUSR2 end a running session in order, and a closed output does not end it: the launcher finalises it, prints its summary and exits with success; so
// does the program's own job, whose session runs on the screens. The launcher runs in a child process (this test program run again with one test
// selected), so the signal reaches a process whose every thread blocks it.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "platform/Dispatch.h"
#include "platform/audio/FileAudioDevice.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kChildVariable = "TESSIVON_SIGNAL_STOP_CHILD";

// A session that runs until it is stopped from outside.
class EndlessJob : public app::MainJob {
public:
    frame::AdxCallOutcome startMonitoring(const Context&) override {
        std::printf("ready\n");
        std::fflush(stdout);
        frame::AdxCallOutcome ok;
        ok.isOK = true;
        return ok;
    }
    void finalise(std::function<void(Summary)> done) override {
        Summary s;
        s.recordingPath = "/r/stopped.m4a";
        s.message = "finalised after a signal";
        platform::dispatch::asyncMain([done, s] { done(s); });
    }
};

// The program's job, which says when its session has started. `overtaken`: its finalisation
// never ends, and a second signal comes while it runs, as from an owner who does not wait.
class ReadyProgramJob : public app::MainJob {
public:
    explicit ReadyProgramJob(bool overtaken) : overtaken_(overtaken) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto outcome = inner_->startMonitoring(context);
        if (outcome.isOK) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        return outcome;
    }
    void finalise(std::function<void(Summary)> done) override {
        if (overtaken_)
            kill(getpid(), SIGINT);
        else
            inner_->finalise(std::move(done));
    }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    bool overtaken_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
};

// Reads what the child writes until `until` appears or it closes (bounded).
std::string readUntil(int fd, const std::string& until, std::string text = {}) {
    char buf[4096];
    for (int rounds = 0; rounds < 400 && (until.empty() || text.find(until) == std::string::npos); ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

// The child's part: a monitoring session that only a signal ends.
TEST(SignalStop, ChildRunsASessionUntilSignalled) {
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "run by SignalStop.SigtermFinalisesTheRunningSession";
    std::string data = testsupport::makeTempDir("data");
    std::string input = "file:" + app::Launcher::packagedSamplePath();
    const char* argv[] = {"tessivon",   "--headless",    "--monitor",   "--data-dir",
                          data.c_str(), "--audio-input", input.c_str(), nullptr};
    const std::string job = std::getenv(kChildVariable);
    std::printf("data: %s\n", data.c_str());
    app::Launcher launcher(job == "endless" ? std::unique_ptr<app::MainJob>(std::make_unique<EndlessJob>())
                                            : std::make_unique<ReadyProgramJob>(job == "overtaken"));
    const int status = launcher.run(7, const_cast<char**>(argv));
    std::fflush(stdout);
    std::_Exit(status);
}

TEST(SignalStop, SigtermFinalisesTheRunningSession) {
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    struct Case {
        const char* job;
        int signal;
        std::vector<std::string> says; // in the summary
        int status;
    };
    const Case cases[] = {
        {"endless", SIGTERM, {"recording:   /r/stopped.m4a", "finalised after a signal"}, 0},
        // A session of a few seconds is not kept; its summary says so.
        {"program", SIGINT, {"recording:   none kept", "too short"}, 0},
        // A second signal while such a session is finalised left its recording behind.
        {"overtaken", SIGTERM, {}, 128 + SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=SignalStop.ChildRunsASessionUntilSignalled";
        char* args[] = {self.data(), filter.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kChildVariable) + "=" + c.job);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, args, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);

        std::string text = readUntil(out[0], "ready\n");
        ASSERT_NE(text.find("ready\n"), std::string::npos) << text;
        kill(child, c.signal);
        text = readUntil(out[0], "", text);
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);

        ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << text;
        for (const auto& says : c.says)
            EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
        // The recording of a session not kept does not stay behind, however the program ended.
        const auto data = text.find("data: ");
        ASSERT_NE(data, std::string::npos) << text;
        const std::filesystem::path folder = text.substr(data + 6, text.find('\n', data) - data - 6);
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(folder / "Private Documents" / "Session Recordings", ec))
            EXPECT_NE(entry.path().extension(), ".m4a") << entry.path();
    }
}

namespace {

constexpr const char* kHangUpChild = "TESSIVON_HANG_UP_CHILD";
constexpr const char* kHangUpHow = "TESSIVON_HANG_UP_HOW";

// How a running session meets its end from outside: a signal by its number, or "pipe", the
// reader of its output going away (a `--verbose` run piped into `head`, an ssh session dropped
// without a terminal), after which every line the log copies there is written to a closed pipe.
int signalNamed(const std::string& how) {
    if (how == "SIGHUP")
        return SIGHUP;
    if (how == "SIGQUIT")
        return SIGQUIT;
    if (how == "SIGUSR1")
        return SIGUSR1;
    if (how == "SIGUSR2")
        return SIGUSR2;
    return 0;
}

} // namespace

// Each of these killed the program by its default action: no summary, and the recording left
// without its history, status, picture and analysis, listed at the next start as a recording
// with no history. A signal comes once the session has recorded enough to be kept, and ends it
// as SIGTERM does; a closed output ends nothing, and the session runs to its input's end.
TEST(SignalStop, ClosedOutputPipeOrAStoppingSignalFinalisesASessionLongEnoughToKeep) {
    namespace fs = std::filesystem;
    if (const char* folder = std::getenv(kHangUpChild)) {
        const std::string root = folder;
        const std::string how = std::getenv(kHangUpHow) ? std::getenv(kHangUpHow) : "";
        int pipeEnds[2] = {-1, -1};
        if (how == "pipe") {
            // The program's standard output and error are a pipe whose reader goes away.
            if (pipe(pipeEnds) != 0)
                return;
            dup2(pipeEnds[1], STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            close(pipeEnds[1]);
        }
        const int signal = signalNamed(how);
        auto job = std::make_unique<launch_test::ActWhenRecorded>(36.0, [signal, reader = pipeEnds[0]] {
            if (signal != 0)
                kill(getpid(), signal);
            else
                close(reader);
        });
        std::vector<std::string> args{"--headless", "--monitor", "--data-dir", root + "/data", "--audio-input",
                                      "file:" + root + "/room.m4a", "--speed", launch_test::kSpeed};
        if (how == "pipe")
            args.push_back("--verbose");
        const auto run = launch_test::launch(std::move(job), args);
        // Standard output may be the closed pipe: what the parent reads goes to a file.
        std::ofstream(root + "/printed.txt") << run.out << "\nexit status: " << run.status << "\n";
        return;
    }
    for (const char* how : {"SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "pipe"}) {
        SCOPED_TRACE(how);
        const std::string root = testsupport::makeTempDir("hang-up");
        // Longer than a signalled session lasts: the input's own end must not be what ends it.
        // The closed output's session ends at the input's end, as it would have without it.
        const double inputSeconds = std::string(how) == "pipe" ? 48.0 : 90.0;
        ASSERT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, inputSeconds));
        testsupport::runThisTestInChild(
            {std::string(kHangUpChild) + "=" + root, std::string(kHangUpHow) + "=" + how}, 300);
        std::ifstream file(root + "/printed.txt");
        const std::string printed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_NE(printed.find("exit status: 0"), std::string::npos) << printed;
        const std::string recording = launch_test::field(printed, "recording");
        ASSERT_TRUE(fs::exists(recording)) << printed;
        const std::string stem = fs::path(recording).stem().string();
        const fs::path summaries = fs::path(root) / "data" / "Private Documents" / "Session Summaries";
        for (const fs::path& file : {summaries / (stem + ".his"), summaries / (stem + ".sob"),
                                     summaries / (stem + "[000].arl"), fs::path(recording).replace_extension(".jpg")}) {
            std::error_code ec;
            EXPECT_GT(fs::file_size(file, ec), 0u) << file << "\n" << printed;
        }
        // A true summary: nothing of the session was lost to its end.
        EXPECT_EQ(printed.find("Sound missing"), std::string::npos) << printed;
    }
}

namespace {

constexpr const char* kOwnFinalisationChild = "TESSIVON_OWN_FINALISATION_CHILD";
constexpr const char* kOwnFinalisationSignal = "TESSIVON_OWN_FINALISATION_SIGNAL";

// The program's job, which sends `signal` to its own process the moment it is told to finalise
// a session whose input has played: the signal comes while the finalisation the session began
// by itself is under way.
class SignalWhenFinalising : public app::MainJob {
public:
    explicit SignalWhenFinalising(int signal) : signal_(signal) {}
    bool runsOnScreens() const override { return inner_->runsOnScreens(); }
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        context_ = context;
        return inner_->startMonitoring(context);
    }
    void finalise(std::function<void(Summary)> done) override {
        const bool inputEnded = context_.fileInput && context_.fileInput->inputFinished();
        std::printf("finalising after the input's end: %s\n", inputEnded ? "yes" : "no");
        std::fflush(stdout);
        kill(getpid(), signal_);
        inner_->finalise(std::move(done));
    }
    void stopAtOnce() override { inner_->stopAtOnce(); }

private:
    int signal_;
    Context context_;
    std::unique_ptr<app::MainJob> inner_ = launch_test::programJob();
};

} // namespace

// A file input that had just ended began the session's finalisation; a SIGTERM, SIGINT, SIGQUIT
// or SIGUSR1 a moment later was taken for the owner's second signal: "stopping at once", no
// summary, the session left with its recording alone, an exit of 128 + the signal. The owner's
// first signal asks for the finalisation that is under way: it ends whole, with its summary and
// its files, and the program exits with success.
TEST(SignalStop, SignalDuringItsOwnFinalisationFinalisesTheSession) {
    namespace fs = std::filesystem;
    if (const char* folder = std::getenv(kOwnFinalisationChild)) {
        const std::string root = folder;
        const int signal = std::atoi(std::getenv(kOwnFinalisationSignal));
        const auto run = launch_test::launch(
            std::make_unique<SignalWhenFinalising>(signal),
            {"--headless", "--monitor", "--data-dir", root + "/data", "--audio-input", "file:" + root + "/room.m4a",
             "--speed", launch_test::kSpeed});
        std::ofstream(root + "/printed.txt") << run.out << "\nstderr:\n" << run.err << "\nexit status: " << run.status << "\n";
        std::fflush(stdout);
        // A stop at once ends the child before this line; a finalisation reaches it.
        return;
    }
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
                          {"SIGUSR1", SIGUSR1}, {"SIGHUP", SIGHUP},   {"SIGUSR2", SIGUSR2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testsupport::makeTempDir("own-finalisation");
        // Long enough to keep: the session runs to the recording's end.
        ASSERT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, 36.0));
        const std::string childOut = testsupport::runThisTestInChild(
            {std::string(kOwnFinalisationChild) + "=" + root,
             std::string(kOwnFinalisationSignal) + "=" + std::to_string(c.signal)},
            300);
        EXPECT_NE(childOut.find("finalising after the input's end: yes"), std::string::npos) << childOut;
        std::ifstream file(root + "/printed.txt");
        const std::string printed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_NE(printed.find("exit status: 0"), std::string::npos)
            << "the signal stopped the finalisation at once\n" << childOut << printed;
        EXPECT_EQ(printed.find("stopping at once"), std::string::npos) << printed;
        const std::string recording = launch_test::field(printed, "recording");
        ASSERT_TRUE(fs::exists(recording)) << printed;
        const std::string stem = fs::path(recording).stem().string();
        const fs::path summaries = fs::path(root) / "data" / "Private Documents" / "Session Summaries";
        for (const fs::path& kept : {fs::path(recording), summaries / (stem + ".his"), summaries / (stem + ".sob"),
                                     summaries / (stem + "[000].arl"), fs::path(recording).replace_extension(".jpg")}) {
            std::error_code ec;
            EXPECT_GT(fs::file_size(kept, ec), 0u) << kept << "\n" << printed;
        }
    }
}
