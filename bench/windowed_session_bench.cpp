// A monitoring session watched through the monitoring screen on the offscreen platform: the
// session model is fed synthetic 1,024-frame packets at 48,000 Hz (a bark every four minutes)
// on a sped-up clock, and the screen relays its data points and history to the two graphs,
// which draw as they would in a window. Reports the process's CPU seconds per hour of audio,
// its peak resident memory and the growth over the last hour; then a few minutes at real speed
// (packets paced by the clock, the window shown) for the CPU cost where per-block wake-ups
// cost most.
//
//   TESSIVON_BENCH_HOURS     hours of audio of the sped-up run (default 8)
//   TESSIVON_BENCH_RT_MINUTES minutes of the real-speed run (default 5; 0 skips it)
//
// The real-speed run also prints each thread's share (realtime_cpu_s_per_audio_hour.THREAD=,
// threads of one name added) and the machine's load average.
//
// Goals: under 120 CPU seconds per audio hour in both runs; resident memory below 120 MB with
// no growth in the last hour. peak_guard_mb= is the largest of the memory the session's memory
// guard counts (the process's own pages, not the libraries' and the GL driver's file pages).
#include "BenchSessionSupport.h"
#include "ProcStat.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double envNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v ? std::strtod(v, nullptr) : fallback;
}

// The event loop runs until the moment `mediaTime` on the platform clock, as the program's loop
// does between two blocks of the sound card: it sleeps until an event, a timer or that moment
// (not in slices of a few milliseconds, which would add wake-ups the program does not have).
void runEventsUntil(double mediaTime) {
    for (;;) {
        const double left = mediaTime - platform::Clock::mediaTime();
        if (left <= 0)
            return;
        const auto real = platform::Clock::realWaitFor(left);
        const int ms = std::max(1, static_cast<int>((real.count() + 999) / 1000));
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Each thread's CPU seconds so far, threads of one name added (a thread gone is not counted).
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        if (const auto ticks = benchsupport::userAndSystemTicks(task.path() / "stat"))
            out[name.empty() ? "?" : name] += (ticks->first + ticks->second) / tick;
    }
    return out;
}

struct Run {
    std::map<std::string, double> threadCpuPerAudioHour;
    double cpuPerAudioHour = 0;
    double peakRssMb = 0;
    double lastHourGrowthMb = 0;
    // The largest of the process's own memory as the memory guard counts it, sampled once a
    // second of audio: the whole resident set also holds the libraries' and the GL driver's
    // file pages, which the guard leaves out.
    double peakGuardMb = 0;
};

// Feeds `hours` of audio; with `paced` each packet waits for its moment on the clock.
Run runSession(double hours, bool paced, bool shown) {
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    std::shared_ptr<benchsupport::QuietEngine> engine;
    session::AudioModel model([&engine](audio::RozeManagerDelegate&) {
        engine = std::make_shared<benchsupport::QuietEngine>();
        return engine;
    });
    model.setReprimandManager(&reprimands);
    model.setStatusObjectManager(&statuses);
    model.setIsRepeatTestingInProgress(true);

    QWidget window;
    window.resize(1024, 768);
    platform::ui::Screen::followWindow(&window);
    auto* screen = new screens::MonitorAndPlaybackVC(screens::MonitorAndPlaybackVC::kOperationNothing, std::nullopt,
                                                    &model, &window);
    screen->resize(window.size());
    screen->loadViewIfNeeded();
    if (shown)
        window.show();
    model.setHistorySummaryArrayMaximumCapacity(1000);
    model.startMonitoringSession();

    const double interval = 1024.0 / 48000.0;
    const long packets = static_cast<long>(hours * 3600 / interval);
    const long lastHour = hours > 1 ? static_cast<long>((hours - 1) * 3600 / interval) : -1;
    benchsupport::SyntheticPackets synthetic(interval);
    double atLastHour = 0;
    std::uint64_t guardPeakBytes = 0;
    const auto threadsStart = threadCpu();
    const double cpuStart = cpuSeconds();
    const double clockStart = platform::Clock::mediaTime();
    for (long i = 0; i < packets; ++i) {
        const double t = static_cast<double>(i) * interval;
        if (paced)
            runEventsUntil(clockStart + t);
        auto& packet = synthetic.at(t);
        engine->duration = t;
        model.plotAudioNode(packet);
        if (!paced && i % 64 == 0) {
            platform::dispatch::drainMain();
            QApplication::processEvents();
        }
        if (i == lastHour)
            atLastHour = benchsupport::statusMb("VmRSS:");
        if (i % 47 == 0)
            if (auto own = platform::Device::current().residentMemoryBytes())
                guardPeakBytes = std::max(guardPeakBytes, *own);
    }
    platform::dispatch::drainMain();
    QApplication::processEvents();
    Run run;
    run.cpuPerAudioHour = (cpuSeconds() - cpuStart) / hours;
    for (const auto& [name, seconds] : threadCpu()) {
        const auto before = threadsStart.find(name);
        run.threadCpuPerAudioHour[name] = (seconds - (before == threadsStart.end() ? 0.0 : before->second)) / hours;
    }
    run.peakRssMb = benchsupport::statusMb("VmHWM:");
    run.peakGuardMb = static_cast<double>(guardPeakBytes) / 1e6;
    run.lastHourGrowthMb = lastHour >= 0 ? benchsupport::statusMb("VmRSS:") - atLastHour : 0.0;
    model.setDelegate(nullptr);
    model.analysisBackgroundQueue()->sync([] {});
    platform::ui::Screen::followWindow(nullptr);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::dispatch::setMainThread();
    const std::string root = (std::filesystem::temp_directory_path() / "tessivon-windowed-session").string();
    std::filesystem::remove_all(root);
    platform::UserDefaults::setStandardPath(root + "/defaults.sqlite");
    benchsupport::BenchHub hub(root);
    frame::AppDelegateHub::setShared(&hub);
    platform::ui::Application application(argc, argv);

    const double hours = envNumber("TESSIVON_BENCH_HOURS", 8.0);
    // As fast as the packets are fed: the clock keeps pace with them, as a live session's does.
    platform::Clock::setSpeed(5000.0);
    const Run fast = runSession(hours, false, false);
    std::printf("Sped-up session of %.1f h: %.1f CPU s per audio hour, peak RSS %.1f MB, last-hour growth %.1f MB\n",
                hours, fast.cpuPerAudioHour, fast.peakRssMb, fast.lastHourGrowthMb);
    std::printf("cpu_s_per_audio_hour=%.2f\npeak_rss_mb=%.1f\nlast_hour_growth_mb=%.1f\npeak_guard_mb=%.1f\n",
                fast.cpuPerAudioHour, fast.peakRssMb, fast.lastHourGrowthMb, fast.peakGuardMb);
    std::fflush(stdout);

    const double minutes = envNumber("TESSIVON_BENCH_RT_MINUTES", 5.0);
    platform::Clock::reset();
    if (minutes > 0) {
        const Run live = runSession(minutes / 60.0, true, true);
        std::printf("Real-speed session of %.1f min, window shown: %.1f CPU s per audio hour\n", minutes,
                    live.cpuPerAudioHour);
        std::printf("realtime_cpu_s_per_audio_hour=%.2f\n", live.cpuPerAudioHour);
        for (const auto& [name, perHour] : live.threadCpuPerAudioHour)
            if (perHour >= 0.05)
                std::printf("realtime_cpu_s_per_audio_hour.%s=%.2f\n", name.c_str(), perHour);
        std::printf("load_average=%.1f\n", benchsupport::loadAverage());
    }
    frame::AppDelegateHub::setShared(nullptr);
    std::filesystem::remove_all(root);
    return 0;
}
