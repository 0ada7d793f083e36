// The live monitoring path, ten minutes at a time.
//
// BM_LivePath: a ten-minute recording of a room with a bark-like burst every few seconds plays
// the microphone's part (the file-driven input at 48,000 Hz, the platform clock sped up), and
// the engine monitors it into a 16,000 Hz recording: the input block and the hand-off, the
// engine queue's rate conversion (high-quality converter, or on a slow processor integer
// decimation) and AAC encoding of the recording, and the block analysis that feeds the
// delegate.
//
// Counters:
//   cpu_s_per_audio_hour   CPU seconds of the pipeline per hour of audio (goal: < 36, 1 % of one
//                          core): the input path on the I/O thread (that thread's time less its
//                          time in a run of the same recording into an input block that does
//                          nothing), the feeder thread, the engine queue's thread (rate
//                          conversion, analysis) and the recording's encoder thread
//   queue_s_per_audio_hour the engine queue's thread alone
//   process_s_per_audio_hour the whole process, with the file input that stands in for the
//                          microphone and the main thread's waiting
//   dropped, reordered     blocks lost or out of order on the way to the delegate (goal: 0)

#include "BenchSessionSupport.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/WavFileWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 600.0;
constexpr double kSpeed = 30.0;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const std::string& workDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "live-path-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        // The settings store of the run lives here too, not in the user's.
        setenv("TESSIVON_HOME", tmpl.c_str(), 1);
        return tmpl;
    }();
    return dir;
}

// Ten minutes of a room (faint noise, a hum) with a bark-like burst every 3.7 seconds.
const std::string& tenMinutes() {
    static const std::string path = [] {
        const std::string p = workDir() + "/room-48000-1.wav";
        if (!benchsupport::writeRoomRecording(p, kSeconds, int(kRate)))
            std::abort();
        return p;
    }();
    return path;
}

// CPU seconds of each thread of the process so far, by thread name (threads of one name added).
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15) {
                stime = std::stod(field);
                break;
            }
        }
        out[name] += (utime + stime) / tick;
    }
    return out;
}

// The I/O thread's CPU seconds when the recording plays into an input block that does nothing:
// the file input and the I/O engine without the monitoring path.
double ioThreadBaseline() {
    static const double baseline = [] {
        std::string error;
        auto file = platform::audio::FileAudioDevice::make(tenMinutes(), "", &error);
        if (!file)
            return 0.0;
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(file);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        audio::RozeAudioSession::ActivationRequest r;
        r.inputEnabled = true;
        r.outputEnabled = true;
        r.createAudioUnits = true;
        if (audio::RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r) !=
            audio::RozeAudioSession::audioSessionStatus_OK)
            return 0.0;
        auto engine = audio::Novocaine::sharedInstance();
        engine->setInputBlock([](float*, std::uint32_t, std::uint32_t) {});
        platform::Clock::setSpeed(kSpeed);
        const auto before = threadCpu();
        engine->play();
        while (!file->inputFinished())
            platform::Clock::sleepFor(1.0);
        const auto after = threadCpu();
        engine->pause();
        engine->setInputBlock(nullptr);
        engine->stopAudioUnitsAndDeactivateAudioSession();
        platform::Clock::reset();
        engine.reset();
        audio::Novocaine::resetSharedInstance();
        platform::dispatch::drainMain();
        const std::string io = "tessivon.audio";
        const double used = (after.count(io) ? after.at(io) : 0.0) - (before.count(io) ? before.at(io) : 0.0);
        std::fprintf(stderr, "  I/O thread without monitoring %6.2f s CPU\n", used);
        return used;
    }();
    return baseline;
}

class Counter : public audio::RozeManagerDelegate {
public:
    explicit Counter(double interval) : interval_(interval) {}
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        std::lock_guard lock(m_);
        const double expected = double(nodes_) * interval_;
        if (std::fabs(p->currentTime() - expected) > 1e-6)
            ++reordered_;
        ++nodes_;
    }
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>&) override {
        std::lock_guard lock(m_);
        ++hills_;
    }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {
        std::lock_guard lock(m_);
        done_ = true;
    }
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
    bool getTargettedFrequencyRangeForSampleRate(double, std::int64_t, std::uint32_t& minBin,
                                                 std::uint32_t& maxBin) override {
        minBin = 6;
        maxBin = 43;
        return true;
    }
    bool done() {
        std::lock_guard lock(m_);
        return done_;
    }
    std::int64_t nodes() {
        std::lock_guard lock(m_);
        return nodes_;
    }
    std::int64_t hills() {
        std::lock_guard lock(m_);
        return hills_;
    }
    std::int64_t reordered() {
        std::lock_guard lock(m_);
        return reordered_;
    }

private:
    std::mutex m_;
    double interval_;
    std::int64_t nodes_ = 0;
    std::int64_t hills_ = 0;
    std::int64_t reordered_ = 0;
    bool done_ = false;
};

void BM_LivePath(benchmark::State& state) {
    const bool slowProcessor = state.range(0) != 0;
    platform::dispatch::setMainThread();
    platform::Log::setQuiet(true);
    const std::string source = tenMinutes();
    const double ioBaseline = ioThreadBaseline();
    auto& store = platform::UserDefaults::standard();
    const std::string slowKey(settings_keys::kIsFastProcessorOverrideSetting);
    double cpu = 0, queueCpu = 0, processCpu = 0, audioSeconds = 0;
    std::int64_t dropped = 0, ringFull = 0, reordered = 0, hills = 0;
    for (auto _ : state) {
        if (slowProcessor)
            store.setBool(slowKey, true);
        else
            store.removeObject(slowKey);
        std::string error;
        auto file = platform::audio::FileAudioDevice::make(source, "", &error);
        if (!file) {
            state.SkipWithError(error.c_str());
            return;
        }
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(file);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        audio::RozeAudioSession::ActivationRequest r;
        r.inputEnabled = true;
        r.outputEnabled = true;
        r.createAudioUnits = true;
        if (audio::RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r) !=
            audio::RozeAudioSession::audioSessionStatus_OK) {
            state.SkipWithError("the audio session did not activate");
            return;
        }
        Counter counter(1024 / kRate);
        auto manager = std::make_unique<audio::RozeManager>();
        manager->setDelegate(&counter);
        manager->setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);

        platform::Clock::setSpeed(kSpeed);
        double queueStart = 0;
        manager->backgroundQueue()->sync([&] { queueStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID); });
        const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto threadsBefore = threadCpu();
        if (!manager->startMonitoringAudioWithRecording(workDir() + "/live.m4a", 16000)) {
            state.SkipWithError("monitoring did not start");
            return;
        }
        // Nothing needs the main queue while the recording plays: wait without spinning.
        while (!file->inputFinished())
            platform::Clock::sleepFor(1.0);
        while (manager->backgroundThreadQueueCount() != 0)
            platform::Clock::sleepFor(0.1);
        platform::dispatch::drainMain();
        // Where the time went, thread by thread (before the encoder's thread ends with the file).
        double pipeline = 0;
        for (const auto& [name, seconds] : threadCpu()) {
            const double used = seconds - (threadsBefore.count(name) ? threadsBefore.at(name) : 0.0);
            if (used > 0.005)
                std::fprintf(stderr, "  %-16s %6.2f s CPU\n", name.c_str(), used);
            if (name == "roze.feeder" || name == "tessivon.encode" || name.find("roze.bgqueue") != std::string::npos)
                pipeline += used;
            if (name == "tessivon.audio")
                pipeline += std::max(0.0, used - ioBaseline);
        }
        cpu += pipeline;
        manager->ceaseMonitoringAudio();
        platform::dispatch::RunLoop::runUntil([&] { return counter.done(); }, 60);
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
        manager->backgroundQueue()->sync([&] { queueCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - queueStart; });
        platform::Clock::reset();

        const auto blocks = static_cast<std::int64_t>(kSeconds * kRate / 1024);
        dropped += std::max<std::int64_t>(0, blocks - counter.nodes());
        ringFull += static_cast<std::int64_t>(manager->liveBlocksDroppedForRoom());
        reordered += counter.reordered();
        hills += counter.hills();
        audioSeconds += double(counter.nodes()) * 1024 / kRate;
        manager.reset();
        audio::Novocaine::resetSharedInstance();
        platform::dispatch::drainMain();
    }
    const double hours = audioSeconds / 3600.0;
    state.counters["cpu_s_per_audio_hour"] = hours > 0 ? cpu / hours : 0;
    state.counters["queue_s_per_audio_hour"] = hours > 0 ? queueCpu / hours : 0;
    state.counters["process_s_per_audio_hour"] = hours > 0 ? processCpu / hours : 0;
    state.counters["dropped"] = double(dropped);
    state.counters["ring_full"] = double(ringFull);
    state.counters["reordered"] = double(reordered);
    state.counters["hills"] = double(hills);
}

} // namespace

BENCHMARK(BM_LivePath)->Arg(0)->ArgName("slow_processor")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LivePath)->Arg(1)->ArgName("slow_processor")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
