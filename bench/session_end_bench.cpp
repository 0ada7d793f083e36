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
// Prints key=value lines for each length L (seconds):
//   startup_cpu_s.L=  finalise_cpu_s.L=  session_cpu_s.L=  dropped_s.L=  exit_status.L=
// (dropped_s: audio the program could not keep up with; a figure above 0 makes the run's
// session shorter than L)
// and `finalise_cpu_s=` with the figures of every length, shortest first.

#include "BenchSessionSupport.h"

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

// The process's CPU seconds so far (user + system), from its stat line; nullopt once it is gone.
std::optional<double> cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            return (utime + std::stod(field)) / double(sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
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
              input.c_str(), "--audio-output", "none", "--data-dir", data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // The log, line by line: the CPU time is taken the moment a marker line arrives.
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

} // namespace

int main(int argc, char** argv) {
    std::vector<double> lengths = {360, 3600, 28800};
    double speed = 40;
    std::string program = defaultProgram();
    std::FILE* keep = nullptr;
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
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "session_end_bench: cannot run %s\n", program.c_str());
        return 1;
    }

    std::string figures;
    for (const double seconds : lengths) {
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
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("finalise_cpu_s=%s\n", figures.c_str());
    std::printf("load_average=%.1f\n", load);
    return 0;
}
