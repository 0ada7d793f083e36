// The per-block analysis against the bare transform it is built around.
//
// BM_BlockAnalysis: everything one 1,024-sample block at 48,000 Hz goes through on the engine
// queue: the requested filter chain, the window, the transform, magnitudes and levels, the
// band statistics and the hill detector, with the packet handed to a delegate. The blocks are
// a room's noise and hum with a bark-like burst every two seconds, so the detector runs
// through idle stretches, hill starts, false starts and finished hills.
// BM_FFT1024: the packed real transform of one block, alone.

#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeManager.h"
#include "audio/RozeManagerDelegate.h"
#include "platform/dsp/RealFFT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 1024;

class CountingDelegate : public audio::RozeManagerDelegate {
public:
    std::int64_t nodes = 0;
    std::int64_t hills = 0;
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        ++nodes;
        benchmark::DoNotOptimize(p->tfrHillState());
    }
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>&) override { ++hills; }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {}
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
};

// Twenty seconds of a room (noise and a hum in the band) with a 0.3 s bark-like burst every
// two seconds.
std::vector<float> roomWithBarks() {
    const std::size_t n = static_cast<std::size_t>(kRate * 20);
    std::vector<float> x(n);
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const double white = double(s >> 11) / double(1ull << 53) * 2.0 - 1.0;
        x[i] = static_cast<float>(0.003 * white + 0.004 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
    }
    for (double at = 1.0; at < 20.0; at += 2.0) {
        const std::size_t start = static_cast<std::size_t>(at * kRate);
        for (std::size_t j = 0; j < static_cast<std::size_t>(0.3 * kRate) && start + j < n; ++j) {
            const double t = double(j) / kRate;
            const double envelope = std::min(1.0, t / 0.02) * std::exp(-10.0 * t);
            double v = 0;
            for (int h = 1; h <= 3; ++h)
                v += std::sin(2.0 * std::numbers::pi * 550.0 * h * t) / h;
            x[start + j] += static_cast<float>(0.2 * envelope * v);
        }
    }
    return x;
}

void BM_BlockAnalysis(benchmark::State& state) {
    const std::vector<float> signal = roomWithBarks();
    const std::size_t blocks = signal.size() / kFrames;
    audio::RozeManager engine;
    CountingDelegate delegate;
    engine.setDelegate(&delegate);
    engine.setIsAutoAudioSensitivityOn(true);
    engine.setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    platform::dsp::RealFFT fft(10);
    audio::RozeAnalysisPacket packet(kFrames);
    std::vector<float> working(kFrames);
    std::size_t block = 0;
    double packetCount = 0;
    for (auto _ : state) {
        std::copy_n(signal.data() + block * kFrames, kFrames, packet.audioData());
        packet.setNumFrames(kFrames);
        packetCount += 1;
        packet.setPacketCount(packetCount);
        packet.setTimeIntoRecording((packetCount - 1) * kFrames / kRate);
        engine.audioAnalysisControlRoutineForPacket(packet, kFrames / kRate, 6, 42, working.data(), fft, kRate);
        block = (block + 1) % blocks;
    }
    state.counters["hills"] = double(delegate.hills);
    state.counters["realtime_x"] =
        benchmark::Counter(double(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockAnalysis);

void BM_FFT1024(benchmark::State& state) {
    const std::vector<float> signal = roomWithBarks();
    platform::dsp::RealFFT fft(10);
    std::vector<float> re(kFrames / 2), im(kFrames / 2);
    std::size_t block = 0;
    for (auto _ : state) {
        fft.forward(signal.data() + block * kFrames, platform::dsp::SplitComplex{re.data(), im.data()});
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
        block = (block + 1) % 900;
    }
}
BENCHMARK(BM_FFT1024);

} // namespace

BENCHMARK_MAIN();
