// Eight hours of monitoring fed to the session model as fast as the clock allows: synthetic
// 1,024-frame packets at 48,000 Hz with a bark every few minutes, results handed off in
// segments, the history compacted as it fills. Reports peak resident memory, the resident
// memory growth over the last hour and the history's length after its compactions.
// Goal: peak resident memory under 100 MB and no growth in the last hour.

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

class BenchHub : public frame::AppDelegateHub {
public:
    explicit BenchHub(std::string root) : root_(std::move(root)) {
        for (const char* d : {"samples", "Documents", "recordings", "summaries", "commands"})
            std::filesystem::create_directories(std::filesystem::path(root_) / d);
    }
    std::string appDirSamples() const override { return root_ + "/samples"; }
    std::string appDirDocuments() const override { return root_ + "/Documents"; }
    std::string appDirRecordedCommands() const override { return root_ + "/commands"; }
    std::string appDirSessionRecordings() const override { return root_ + "/recordings"; }
    std::string appDirHiddenSessionRecordings() const override { return root_ + "/recordings"; }
    std::string appDirSessionSummaries() const override { return root_ + "/summaries"; }

private:
    std::string root_;
};

// The engine's side as a long monitoring session sees it.
class QuietEngine : public session::AudioModel::Engine {
public:
    double duration = 0;
    std::int64_t primaryState() const override { return 2; }
    std::int64_t secondaryState() const override { return 1; }
    double durationOfRecordingFile() const override { return duration; }
    double durationOfPlaybackFile() const override { return 0; }
    double playbackCurrentTime() const override { return 0; }
    double timeLostToInteruptionsWhileMonitoring() const override { return 0; }
    double monitoringSampleRate() const override { return 48000; }
    double audioSensitivityFactor() const override { return factor; }
    void setAudioSensitivityFactor(double f) override { factor = f; }
    void setIsAutoAudioSensitivityOn(bool) override {}
    void setDurationOfMagMeanOfFrequencyBinsForInterval(float) override {}
    std::uint32_t playbackSpeed() const override { return 1; }
    void setPlaybackSpeed(std::uint32_t) override {}
    bool isRecordedCommandPlaying() const override { return false; }
    void setIsRecordedCommandPlaying(bool) override {}
    void setIsBackground(bool) override {}
    bool startMonitoringAudioWithRecording(const std::string& path, double) override {
        std::ofstream(path) << "x";
        return true;
    }
    void ceaseMonitoringAudio() override {}
    void abandonRecording() override {}
    void resetNovocaine() override {}
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string&) override { return {}; }
    bool playbackAudioFileWithStartingDateStamp(const platform::Date&) override { return false; }
    void setIsAnalyseAudioPlaybackRequired(bool) override {}
    void seekAudioPosition(double) override {}
    void pausePlayback() override {}
    void resumePlayback() override {}
    void ceasePlayback() override {}
    bool playFrequency(double, double, double, bool) override { return false; }
    bool playbackVoiceCommandWithLevelling(float) override { return false; }

private:
    double factor = 1.0;
};

double residentMb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1000.0;
    return -1;
}

void LongSession(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "tessivon-long-session").string();
    std::filesystem::remove_all(root);
    platform::UserDefaults::setStandardPath(root + "/defaults.sqlite");
    BenchHub hub(root);
    frame::AppDelegateHub::setShared(&hub);
    platform::dispatch::setMainThread();
    // Staged segment writing pauses 2 s between slices: the clock runs faster than real time,
    // about as fast as the packets are fed, as a live session's clock keeps pace with its packets.
    platform::Clock::setSpeed(5000.0);

    for (auto _ : state) {
        std::shared_ptr<QuietEngine> engine;
        session::AudioModel model([&engine](audio::RozeManagerDelegate&) {
            engine = std::make_shared<QuietEngine>();
            return engine;
        });
        model.setIsRepeatTestingInProgress(true);
        model.setHistorySummaryArrayMaximumCapacity(800);
        model.startMonitoringSession();

        const double interval = 1024.0 / 48000.0;
        const long packets = static_cast<long>(8 * 3600 / interval);
        const long lastHour = static_cast<long>(7 * 3600 / interval);
        double atSevenHours = 0;
        std::vector<float> quiet(512, 0.0002f), bark(512, 0.0002f);
        for (int b = 12; b < 16; ++b) bark[static_cast<std::size_t>(b)] = 0.2f;
        audio::RozeSamplePacket packet(48000.0, 1024);
        packet.setFrequencyPerBin(46.875);
        packet.setInterval(interval);
        packet.setTfrStandardDeviationOfMagnitudes(0.001);
        float accumulated = 0;
        for (long i = 0; i < packets; ++i) {
            const double t = static_cast<double>(i) * interval;
            const bool barking = std::fmod(t, 240.0) < 0.4; // a bark every four minutes
            accumulated += static_cast<float>(interval);
            packet.setTimestamp(platform::Date::fromSecondsSince1970(1.7e9 + t));
            packet.setCurrentTime(t);
            packet.setPeakDecibels(barking ? -20.0 : -60.0);
            packet.setMeanDecibels(barking ? -30.0 : -70.0);
            packet.setTfrBackgroundNoiseLevelDecibels(-75.0);
            packet.setTfrMeanOfMagnitudes(0.01);
            packet.setTfrPeakOfMagnitudes(barking ? 0.5 : 0.011);
            packet.setTfrHillState(barking ? 1 : 0);
            packet.setMagMeanOfFrequencyBinsAccumulationInterval(accumulated);
            packet.setMagMeanOfFrequencyBinsForInterval(barking ? bark.data() : quiet.data());
            if (accumulated >= 0.064f - 1e-5f) accumulated = 0;
            engine->duration = t;
            model.plotAudioNode(packet);
            if (i % 512 == 0) platform::dispatch::drainMain();
            if (i == lastHour) atSevenHours = residentMb("VmRSS:");
            if (i % 200000 == 0) std::fprintf(stderr, "BENCH %ld packets, %zu segments, rss %.1f\n", i,
                                              model.analysisResultsFilenames().size(), residentMb("VmRSS:"));
        }
        platform::dispatch::drainMain();
        state.counters["peak_rss_mb"] = residentMb("VmHWM:");
        state.counters["rss_growth_last_hour_mb"] = residentMb("VmRSS:") - atSevenHours;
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
