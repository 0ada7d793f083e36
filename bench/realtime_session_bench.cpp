// What a monitoring session costs per hour of real time: the program itself, headless, at real
// speed (`--headless --monitor --speed 1`), on two roads for the sound: a recording standing in
// for the microphone (the file input), and the sound server's capture path, as a microphone
// reaches the program (a private PulseAudio server whose null sink a player feeds the same
// recording; the program listens to the sink's monitor, through a source remapped from it that
// is the server's default, through PortAudio). A program that finds no capture device there
// plays its packaged sample instead: the bench then reports the road as skipped. Its session
// runs through the title and monitoring screens, built where nobody sees them and in the
// background state, as in the window; `--program` can measure another build of it.
//
// The bench writes a recording of a room (faint noise, a hum and a bark-like burst every few
// seconds), starts the program on it as a child process and reads the kernel's accounts of the
// child while it monitors: the process's CPU time (user and system), and each thread's CPU time
// and context switches. The first and last seconds (start-up, finalisation) are left out of
// the window measured. The sound server's and the player's own time is not the program's and
// is not counted. The session on the server is ended as a person ends it, by a signal.
//
// Usage: realtime_session_bench [--seconds N] [--input file|pulse|both] [--pulse-output default|none|both]
//                               [--program PATH] [--log DIR]
//   --seconds N    length of the recording, in seconds of audio (default 180, at least 40)
//   --input        which road to measure (default both, the file first)
//   --pulse-output on the sound server's road: the program as it starts by default, capturing
//                  and playing through the server ("default"), capturing only (`--audio-output
//                  none`: "none"), or one after the other ("both", the default)
//   --program PATH the program to run (default: "tessivon" in the folder above this bench's)
//   --log DIR      keep the program's output of each road in DIR (file.log, pulse.log,
//                  pulse_no_output.log; by
//                  default it goes to the bench's temporary folder and is removed)
//
// The machine should be otherwise idle: a loaded one adds the cost of being preempted.
//
// Prints key=value lines (the sound server's road with "_pulse" after the first key and
// "pulse." before the others, capturing only with "_pulse_no_output" and "pulse_no_output.";
// where no server can run, realtime_cpu_s_per_audio_hour_pulse= is left out and
// pulse_skipped= says why):
//   realtime_cpu_s_per_audio_hour  CPU seconds of the whole process per hour of audio (goal:
//                                  under 36, 1 % of one core)
//   system_share                   the part of that CPU time spent in the kernel (0 ... 1)
//   wakeups_per_s.THREAD           voluntary context switches per second of each thread (threads
//                                  of one name added): the times it went to sleep and was woken
//   cpu_s_per_audio_hour.THREAD    each thread's CPU seconds per hour of audio
//   exit_status                    the program's exit status (0: the session ran and ended)

#include "BenchSessionSupport.h"
#include "ProcStat.h"
#include "platform/audio/WavFileWriter.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
// Left out of the measured window: the start-up and the finalisation.
constexpr double kSettleSeconds = 15.0;
constexpr double kTailSeconds = 8.0;

struct ThreadAccount {
    double cpu = 0;      // seconds, user + system
    double switches = 0; // voluntary context switches: the thread slept and was woken
};

struct Account {
    double user = 0, system = 0; // seconds, the whole process (threads that ended included)
    std::map<std::string, ThreadAccount> threads;
};


using benchsupport::userAndSystemTicks;

double voluntarySwitchesOf(const fs::path& status) {
    std::ifstream in(status);
    double total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            total += std::stod(line.substr(line.find(':') + 1));
    }
    return total;
}

// Nanoseconds on a processor, from schedstat (finer than the ticks of stat).
double runSeconds(const fs::path& schedstat) {
    std::ifstream in(schedstat);
    double ns = 0;
    in >> ns;
    return ns * 1e-9;
}

std::optional<Account> read(pid_t pid) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const double tick = double(sysconf(_SC_CLK_TCK));
    auto process = userAndSystemTicks(proc / "stat");
    if (!process)
        return std::nullopt;
    Account a;
    a.user = process->first / tick;
    a.system = process->second / tick;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream commFile(task.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        ThreadAccount& t = a.threads[name];
        t.cpu += runSeconds(task.path() / "schedstat");
        t.switches += voluntarySwitchesOf(task.path() / "status");
    }
    return a;
}

std::string defaultProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "tessivon" : (self.parent_path().parent_path() / "tessivon").string();
}

// A private PulseAudio server: its socket and state in `dir`, a null sink "room" at 48,000 Hz
// (one channel) and, as the default source, a microphone "room_mic" that hears the sink's
// monitor (the program offers no monitor of a sink as a microphone). Stopped (SIGTERM, then
// SIGKILL) by stop().
class PulseServer {
public:
    bool start(const std::string& dir, std::string* why) {
        const std::string program = "/usr/bin/pulseaudio";
        if (access(program.c_str(), X_OK) != 0) {
            *why = "pulseaudio is not installed";
            return false;
        }
        const std::string runtime = dir + "/pulse-runtime";
        fs::create_directories(runtime);
        socket_ = runtime + "/native";
        const std::string script = dir + "/bench.pa";
        std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
                              << "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
                              << "load-module module-remap-source source_name=room_mic master=room.monitor "
                                 "channels=1 source_properties=device.description=Room_Microphone\n"
                              << "set-default-sink room\n"
                              << "set-default-source room_mic\n";
        pid_ = fork();
        if (pid_ == 0) {
            if (std::FILE* devnull = std::fopen("/dev/null", "w")) {
                dup2(fileno(devnull), STDOUT_FILENO);
                dup2(fileno(devnull), STDERR_FILENO);
            }
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
            setenv("PULSE_STATE_PATH", (dir + "/pulse-state").c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--system=false", "--daemonize=no", "-n", "-F", script.c_str(),
                  "--exit-idle-time=-1", "--use-pid-file=false", "--disable-shm=true", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            *why = "cannot start a process";
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(socket_))
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                *why = "pulseaudio exited at start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        *why = "pulseaudio did not open its socket within 10 s";
        stop();
        return false;
    }
    void stop() {
        if (pid_ > 0)
            stopChild(pid_);
        pid_ = -1;
    }
    ~PulseServer() { stop(); }
    std::string address() const { return "unix:" + socket_; }

    static void stopChild(pid_t pid) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// Starts the program as a child: its output is not the bench's, its settings and recordings
// stay in the bench's folder. `input` empty: the system's capture device, played to the
// system's playback device unless `discardOutput`.
pid_t startProgram(const std::string& program, const std::string& dir, const std::string& input,
                   const std::string& pulseServer, const std::string& logPath, bool discardOutput = false) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    const std::string data = dir + "/data";
    if (std::FILE* devnull = std::fopen(logPath.c_str(), "w")) {
        dup2(fileno(devnull), STDOUT_FILENO);
        dup2(fileno(devnull), STDERR_FILENO);
    }
    setenv("TESSIVON_HOME", dir.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!pulseServer.empty())
        setenv("PULSE_SERVER", pulseServer.c_str(), 1);
    if (input.empty() && discardOutput)
        execl(program.c_str(), program.c_str(), "--headless", "--monitor", "--speed", "1", "--audio-output", "none",
              "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    else if (input.empty())
        execl(program.c_str(), program.c_str(), "--headless", "--monitor", "--speed", "1", "--data-dir", data.c_str(),
              static_cast<char*>(nullptr));
    else
        execl(program.c_str(), program.c_str(), "--headless", "--monitor", "--speed", "1", "--audio-input",
              input.c_str(), "--audio-output", "none", "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Measures the child from kSettleSeconds to `seconds - kTailSeconds` after its start; with
// `stopAtEnd` the session is then ended by a signal (a session on a live source goes on until
// it is stopped). Prints the figures, the first key with `suffix`, the others after `prefix`.
// False when the child could not be measured.
bool measure(pid_t child, double seconds, bool stopAtEnd, const std::string& suffix, const std::string& prefix,
             const std::string& logPath = {}) {
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    auto sleepUntil = [&](double at) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(at));
    };
    sleepUntil(kSettleSeconds);
    if (!logPath.empty()) {
        // Where the program found no capture device it plays its packaged sample: not the road
        // this measures.
        std::ifstream log(logPath);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find("there is no capture device") != std::string::npos) {
            kill(child, SIGTERM);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            std::printf("%sskipped=the program found no capture device on the sound server\n", prefix.c_str());
            return false;
        }
    }
    const auto firstAt = Steady::now();
    const auto first = read(child);
    sleepUntil(seconds - kTailSeconds);
    const auto lastAt = Steady::now();
    const auto last = read(child);
    if (stopAtEnd)
        kill(child, SIGTERM);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!first || !last) {
        std::fprintf(stderr, "realtime_session_bench: the program ended before it could be measured\n");
        std::printf("%sexit_status=%d\n", prefix.c_str(), exitStatus);
        return false;
    }

    const double window = std::chrono::duration<double>(lastAt - firstAt).count();
    const double perHour = 3600.0 / window;
    const double user = last->user - first->user, system = last->system - first->system;
    std::printf("%smeasured_s=%.1f\n", prefix.c_str(), window);
    std::printf("realtime_cpu_s_per_audio_hour%s=%.1f\n", suffix.c_str(), (user + system) * perHour);
    std::printf("%ssystem_share=%.2f\n", prefix.c_str(), user + system > 0 ? system / (user + system) : 0.0);
    double wakeups = 0;
    for (const auto& [name, after] : last->threads) {
        const auto before = first->threads.find(name);
        const ThreadAccount from = before == first->threads.end() ? ThreadAccount{} : before->second;
        const double perSecond = (after.switches - from.switches) / window;
        wakeups += perSecond;
        std::printf("%swakeups_per_s.%s=%.1f\n", prefix.c_str(), name.c_str(), perSecond);
        std::printf("%scpu_s_per_audio_hour.%s=%.2f\n", prefix.c_str(), name.c_str(), (after.cpu - from.cpu) * perHour);
    }
    std::printf("%swakeups_per_s=%.1f\n", prefix.c_str(), wakeups);
    std::printf("%sexit_status=%d\n", prefix.c_str(), exitStatus);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 180;
    std::string program = defaultProgram();
    std::string road = "both";
    std::string pulseOutput = "both";
    std::string logDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--log" && i + 1 < argc) {
            logDir = argv[++i];
        } else if (arg == "--input" && i + 1 < argc && (std::string(argv[i + 1]) == "file" ||
                                                       std::string(argv[i + 1]) == "pulse" ||
                                                       std::string(argv[i + 1]) == "both")) {
            road = argv[++i];
        } else if (arg == "--pulse-output" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "default" || std::string(argv[i + 1]) == "none" ||
                    std::string(argv[i + 1]) == "both")) {
            pulseOutput = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--input file|pulse|both] [--pulse-output default|none|both] "
                         "[--program PATH] [--log DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(seconds >= 40)) {
        std::fprintf(stderr, "realtime_session_bench: --seconds must be at least 40\n");
        return 2;
    }
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "realtime_session_bench: cannot run %s\n", program.c_str());
        return 1;
    }

    std::string dir = (fs::temp_directory_path() / "realtime-session-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "realtime_session_bench: no temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string recording = dir + "/room-48000-1.wav";
    if (!benchsupport::writeRoomRecording(recording, seconds, kRate)) {
        std::fprintf(stderr, "realtime_session_bench: the recording could not be written\n");
        return 1;
    }

    bool ok = true;
    if (road != "pulse") {
        const std::string runDir = dir + "/file";
        fs::create_directories(runDir);
        const pid_t child = startProgram(program, runDir, "file:" + recording, "",
                                           (logDir.empty() ? runDir : logDir) + "/file.log");
        ok = child > 0 && measure(child, seconds, false, "", "") && ok;
    }
    if (road != "file") {
        // Each output mode on a server of its own, so that one run's streams do not linger in
        // the next.
        std::vector<bool> discards;
        if (pulseOutput != "none")
            discards.push_back(false);
        if (pulseOutput != "default")
            discards.push_back(true);
        for (const bool discard : discards) {
            const std::string name = discard ? "pulse_no_output" : "pulse";
            const std::string runDir = dir + "/" + name;
            fs::create_directories(runDir);
            PulseServer server;
            std::string why;
            if (!server.start(runDir, &why)) {
                std::printf("%s_skipped=%s\n", name.c_str(), why.c_str());
                continue;
            }
            // The player feeds the sink the recording from the start; the program listens to
            // the sink's monitor from its own start.
            const pid_t player = fork();
            if (player == 0) {
                if (std::FILE* devnull = std::fopen("/dev/null", "w")) {
                    dup2(fileno(devnull), STDOUT_FILENO);
                    dup2(fileno(devnull), STDERR_FILENO);
                }
                setenv("PULSE_SERVER", server.address().c_str(), 1);
                execl("/usr/bin/paplay", "paplay", "--device=room", recording.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            const std::string log = (logDir.empty() ? runDir : logDir) + "/" + name + ".log";
            const pid_t child = startProgram(program, runDir, "", server.address(), log, discard);
            ok = child > 0 && measure(child, seconds, true, "_" + name, name + ".", log) && ok;
            if (player > 0)
                PulseServer::stopChild(player);
            server.stop();
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("load_average=%.1f\n", benchsupport::loadAverage());
    return ok ? 0 : 1;
}
