// What the two ends of a monitoring session cost, and how that grows with the session's length:
// the program itself, headless (`--headless --monitor --speed N`), on recordings of a room of
// several lengths played faster than real time. For each length the bench reads the program's
// log as it runs and takes the process's CPU time (user and system, every thread, those that
// ended too) where the session has started ("Monitoring started"), where the input has ended
// ("The session ends", or the model's own stop where it ends the session first), and at exit:
//   start-up   = CPU time up to "Monitoring started"
//   finalise   = CPU time from "The session ends" to exit (the last blocks analysed, the files
//                finished, the summary written, the program taken down)
//
// Usage: session_end_bench [--lengths S,S,...] [--speed N] [--program PATH] [--log FILE]
//   --lengths   session lengths in seconds of audio (default 360,3600,28800: 6 min, 1 h, 8 h)
//   --speed     how much faster than real time the recording plays (default 40: faster, a
//               loaded machine falls behind the input and the session drops audio or stops)
//   --program   the program to run (default: "tessivon" in the folder above this bench's)
//   --log       keep the program's log lines in FILE
//
// CPU seconds, not wall time: a loaded machine slows the run but changes little of what it
// costs. The recordings are written at 8,000 Hz to keep eight hours small on disk.
//
// The program's sped-up session can fall behind on a loaded machine and stop early (its
// session_cpu_s then stays small): the session model's own end is also measured in this
// process, for every length, whatever the load. Synthetic packets of a quiet room are fed to
// the model as fast as it takes them (the recording itself is not written: the engine is a
// stand-in), then the session is finalised: the history, the status objects and the last
// analysis results written, the files renamed. That CPU time (every thread of this process)
// is `model_finalise_cpu_s.L=`.
//
// Usage: session_end_bench [--model-only] ...   (--model-only: the model's end alone)
//
// Prints key=value lines for each length L (seconds):
//   startup_cpu_s.L=  finalise_cpu_s.L=  session_cpu_s.L=  dropped_s.L=  exit_status.L=
// (dropped_s: audio the program could not keep up with; a figure above 0 makes the run's
// session shorter than L)
// and `finalise_cpu_s=` with the figures of every length, shortest first.

#include "BenchSessionSupport.h"
#include "ProcStat.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"
#include "session/AudioModelDelegate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 8000;

// The process's CPU seconds so far (user + system); nullopt once it is gone.
std::optional<double> cpuOf(pid_t pid) {
    auto ticks = benchsupport::userAndSystemTicks("/proc/" + std::to_string(pid) + "/stat");
    if (!ticks)
        return std::nullopt;
    return (ticks->first + ticks->second) / double(sysconf(_SC_CLK_TCK));
}

std::string defaultProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "tessivon" : (self.parent_path().parent_path() / "tessivon").string();
}

struct Ends {
    double startup = -1, sessionEnd = -1, total = -1, dropped = 0;
    int status = -1;
};

Ends runSession(const std::string& program, const std::string& dir, const std::string& recording, double speed,
                std::FILE* keep) {
    Ends ends;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return ends;
    const pid_t child = fork();
    if (child < 0)
        return ends;
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        if (std::FILE* devnull = std::fopen("/dev/null", "w"))
            dup2(fileno(devnull), STDOUT_FILENO);
        const std::string input = "file:" + recording, data = dir + "/data", rate = std::to_string(speed);
        setenv("TESSIVON_HOME", dir.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(program.c_str(), program.c_str(), "--headless", "--monitor", "--speed", rate.c_str(), "--audio-input",
              input.c_str(), "--audio-output", "none", "--data-dir", data.c_str(), "--verbose", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // The log, line by line (the program writes it here as well as to its file only when asked
    // with --verbose): the CPU time is taken the moment a marker line arrives.
    std::FILE* log = fdopen(pipeFds[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    while (log && getline(&line, &capacity, log) > 0) {
        if (keep)
            std::fputs(line, keep);
        if (ends.startup < 0 && std::strstr(line, "Monitoring started")) {
            if (auto cpu = cpuOf(child))
                ends.startup = *cpu;
        } else if (ends.sessionEnd < 0 &&
                   (std::strstr(line, "The session ends") || std::strstr(line, "ceaseMonitoringAudio line"))) {
            if (auto cpu = cpuOf(child))
                ends.sessionEnd = *cpu;
        }
        if (const char* at = std::strstr(line, " s of audio were dropped")) {
            const char* number = at;
            while (number > line && (number[-1] == '.' || (number[-1] >= '0' && number[-1] <= '9')))
                --number;
            ends.dropped = std::atof(number);
        }
    }
    std::free(line);
    if (log)
        std::fclose(log);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ends.total = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) +
                 double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
    ends.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ends;
}

double ownCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_stime.tv_usec);
}

class FinalisedFlag : public session::AudioModelDelegate {
public:
    std::atomic<bool> done{false};
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>&) override { done = true; }
};

// Feeds `seconds` of synthetic packets to a session model and finalises the session; returns
// the CPU seconds of the feeding and of the finalisation.
std::pair<double, double> modelSession(double seconds) {
    const std::string root = (fs::temp_directory_path() / "session-end-bench-model").string();
    std::error_code ec;
    fs::remove_all(root, ec);
    platform::UserDefaults::setStandardPath(root + "/defaults.sqlite");
    benchsupport::BenchHub hub(root);
    frame::AppDelegateHub::setShared(&hub);
    std::pair<double, double> cpu{-1, -1};
    {
        std::shared_ptr<benchsupport::QuietEngine> engine;
        session::AudioModel model([&engine](audio::RozeManagerDelegate&) {
            engine = std::make_shared<benchsupport::QuietEngine>();
            return engine;
        });
        FinalisedFlag flag;
        model.setDelegate(&flag);
        model.setIsRepeatTestingInProgress(true);
        model.setHistorySummaryArrayMaximumCapacity(800);
        model.startMonitoringSession();
        const double interval = 1024.0 / 48000.0;
        const long packets = static_cast<long>(seconds / interval);
        benchsupport::SyntheticPackets synthetic(interval);
        const double fed = ownCpu();
        for (long i = 0; i < packets; ++i) {
            const double t = static_cast<double>(i) * interval;
            engine->duration = t;
            model.plotAudioNode(synthetic.at(t));
            if (i % 512 == 0)
                platform::dispatch::drainMain();
        }
        // The hand-offs of the session are written before its end is measured.
        model.analysisBackgroundQueue()->sync([] {});
        platform::dispatch::drainMain();
        const double start = ownCpu();
        cpu.first = start - fed;
        model.finaliseMonitoringSession(std::nullopt);
        model.audioActionCompleteFor("monitoring");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!flag.done && std::chrono::steady_clock::now() < limit) {
            platform::dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (flag.done)
            cpu.second = ownCpu() - start;
        model.setDelegate(nullptr);
    }
    frame::AppDelegateHub::setShared(nullptr);
    fs::remove_all(root, ec);
    return cpu;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<double> lengths = {360, 3600, 28800};
    double speed = 40;
    std::string program = defaultProgram();
    std::FILE* keep = nullptr;
    bool modelOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lengths" && i + 1 < argc) {
            lengths.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (const double v = std::atof(item.c_str()); v >= 60)
                    lengths.push_back(v);
        } else if (arg == "--speed" && i + 1 < argc) {
            speed = std::atof(argv[++i]);
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--model-only") {
            modelOnly = true;
        } else if (arg == "--log" && i + 1 < argc) {
            keep = std::fopen(argv[++i], "w");
        } else {
            std::fprintf(stderr, "usage: %s [--lengths S,S,...] [--speed N] [--program PATH] [--log FILE]\n", argv[0]);
            return 2;
        }
    }
    if (lengths.empty() || !(speed > 0 && speed <= 1000)) {
        std::fprintf(stderr, "session_end_bench: lengths of at least 60 s and a speed of 1 ... 1000, please\n");
        return 2;
    }
    if (!modelOnly && access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "session_end_bench: cannot run %s\n", program.c_str());
        return 1;
    }

    std::string figures;
    for (const double seconds : modelOnly ? std::vector<double>{} : lengths) {
        std::string dir = (fs::temp_directory_path() / "session-end-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            std::fprintf(stderr, "session_end_bench: no temporary folder: %s\n", std::strerror(errno));
            return 1;
        }
        const std::string recording = dir + "/room.wav";
        if (!benchsupport::writeRoomRecording(recording, seconds, kRate)) {
            std::fprintf(stderr, "session_end_bench: the recording could not be written\n");
            return 1;
        }
        const Ends ends = runSession(program, dir, recording, speed, keep);
        std::error_code ec;
        fs::remove_all(dir, ec);
        const long length = std::lround(seconds);
        const double finalise = ends.sessionEnd >= 0 ? ends.total - ends.sessionEnd : -1;
        std::printf("startup_cpu_s.%ld=%.2f\n", length, ends.startup);
        std::printf("finalise_cpu_s.%ld=%.2f\n", length, finalise);
        std::printf("session_cpu_s.%ld=%.2f\n", length, ends.total);
        std::printf("dropped_s.%ld=%.1f\n", length, ends.dropped);
        std::printf("exit_status.%ld=%d\n", length, ends.status);
        std::fflush(stdout);
        char text[64];
        std::snprintf(text, sizeof text, "%s%ld:%.2f", figures.empty() ? "" : ",", length, finalise);
        figures += text;
    }
    if (!figures.empty())
        std::printf("finalise_cpu_s=%s\n", figures.c_str());
    std::fflush(stdout);

    platform::dispatch::setMainThread();
    // Staged writing of the analysis results pauses 2 s between slices: the clock runs as fast
    // as the packets are fed, as a session's clock keeps pace with its packets.
    platform::Clock::setSpeed(5000.0);
    std::string modelFigures;
    for (const double seconds : lengths) {
        const auto [fed, finalised] = modelSession(seconds);
        const long length = std::lround(seconds);
        std::printf("model_session_cpu_s.%ld=%.2f\n", length, fed);
        std::printf("model_finalise_cpu_s.%ld=%.3f\n", length, finalised);
        std::fflush(stdout);
        char text[64];
        std::snprintf(text, sizeof text, "%s%ld:%.3f", modelFigures.empty() ? "" : ",", length, finalised);
        modelFigures += text;
    }
    std::printf("model_finalise_cpu_s=%s\n", modelFigures.c_str());
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("load_average=%.1f\n", load);
    return 0;
}
