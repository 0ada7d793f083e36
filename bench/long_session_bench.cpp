// Eight hours of monitoring fed to the session model as fast as the clock allows: synthetic
// 1,024-frame packets at 48,000 Hz with a bark every few minutes, results handed off in
// segments, the history compacted as it fills. Reports peak resident memory, the resident
// memory growth over the last hour and the history's length after its compactions.
// Goal: peak resident memory under 100 MB and no growth in the last hour.

#include "BenchSessionSupport.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void LongSession(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "tessivon-long-session").string();
    std::filesystem::remove_all(root);
    platform::UserDefaults::setStandardPath(root + "/defaults.sqlite");
    benchsupport::BenchHub hub(root);
    frame::AppDelegateHub::setShared(&hub);
    platform::dispatch::setMainThread();
    // Staged segment writing pauses 2 s between slices: the clock runs faster than real time,
    // about as fast as the packets are fed, as a live session's clock keeps pace with its packets.
    platform::Clock::setSpeed(5000.0);

    for (auto _ : state) {
        std::shared_ptr<benchsupport::QuietEngine> engine;
        session::AudioModel model([&engine](audio::RozeManagerDelegate&) {
            engine = std::make_shared<benchsupport::QuietEngine>();
            return engine;
        });
        model.setIsRepeatTestingInProgress(true);
        model.setHistorySummaryArrayMaximumCapacity(800);
        model.startMonitoringSession();

        const double interval = 1024.0 / 48000.0;
        const long packets = static_cast<long>(8 * 3600 / interval);
        const long lastHour = static_cast<long>(7 * 3600 / interval);
        double atSevenHours = 0;
        benchsupport::SyntheticPackets synthetic(interval);
        for (long i = 0; i < packets; ++i) {
            const double t = static_cast<double>(i) * interval;
            auto& packet = synthetic.at(t);
            engine->duration = t;
            model.plotAudioNode(packet);
            if (i % 512 == 0) platform::dispatch::drainMain();
            if (i == lastHour) atSevenHours = benchsupport::statusMb("VmRSS:");
            if (i % 200000 == 0) std::fprintf(stderr, "BENCH %ld packets, %zu segments, rss %.1f\n", i,
                                              model.analysisResultsFilenames().size(), benchsupport::statusMb("VmRSS:"));
        }
        platform::dispatch::drainMain();
        state.counters["peak_rss_mb"] = benchsupport::statusMb("VmHWM:");
        state.counters["rss_growth_last_hour_mb"] = benchsupport::statusMb("VmRSS:") - atSevenHours;
        state.counters["history_entries"] = static_cast<double>(model.historySummaryArrayCurrentCount());
        state.counters["history_interval_s"] = model.historySummaryMonitoringEntryInterval();
        state.counters["segments"] = static_cast<double>(model.analysisResultsFilenames().size());
        model.analysisBackgroundQueue()->sync([] {});
    }
    platform::Clock::reset();
    frame::AppDelegateHub::setShared(nullptr);
    std::filesystem::remove_all(root);
}

} // namespace

BENCHMARK(LongSession)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
