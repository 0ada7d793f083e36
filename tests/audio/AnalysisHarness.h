#pragma once
// Drives RozeManager's block analysis the way the engine queue does: 1,024-sample blocks at
// 48,000 Hz, the default 300 to 2,000 Hz band (bins 6 to 42), and a delegate that keeps a
// copy of every packet it is handed.

#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeManager.h"
#include "audio/RozeManagerDelegate.h"
#include "platform/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace analysis_test {

inline constexpr double kRate = 48000.0;
inline constexpr std::uint32_t kFrames = 1024;
inline constexpr double kInterval = kFrames / kRate;
inline constexpr std::uint32_t kMinBin = 6;
inline constexpr std::uint32_t kMaxBin = 42;

class RecordingDelegate : public audio::RozeManagerDelegate {
public:
    std::vector<audio::RozeSamplePacket> nodes; // every packetForAudioNode, in order
    std::vector<audio::RozeSamplePacket> hills; // every packetForAudioHill, in order
    // Both kinds of call in the order they came: a hill call, and the index into `hills` or
    // `nodes`.
    std::vector<std::pair<bool, std::size_t>> calls;

    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        calls.emplace_back(false, nodes.size());
        nodes.push_back(*p);
    }
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        calls.emplace_back(true, hills.size());
        hills.push_back(*p);
    }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {}
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
};

// A deterministic noise source (the same numbers on every platform): uniform in [-1, 1).
class Noise {
public:
    explicit Noise(std::uint64_t seed = 0x9E3779B97F4A7C15ull) : state_(seed ? seed : 1) {}
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<float>(double(state_ >> 11) / double(1ull << 53) * 2.0 - 1.0);
    }

private:
    std::uint64_t state_;
};

inline std::vector<float> noise(std::size_t samples, float amplitude, std::uint64_t seed = 7) {
    Noise n(seed);
    std::vector<float> out(samples);
    for (float& s : out)
        s = amplitude * n.next();
    return out;
}

inline void addTone(std::vector<float>& x, double hz, float amplitude, std::size_t from = 0,
                    std::size_t length = SIZE_MAX) {
    const std::size_t end = std::min(x.size(), length == SIZE_MAX ? x.size() : from + length);
    for (std::size_t i = from; i < end; ++i)
        x[i] += amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
}

// A bark-like burst: a 550 Hz voice with three harmonics, rising in 20 ms and dying away over
// `seconds`, added at `at` seconds.
inline void addBark(std::vector<float>& x, double at, float amplitude, double seconds = 0.3) {
    const std::size_t start = static_cast<std::size_t>(at * kRate);
    const std::size_t length = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t j = 0; j < length && start + j < x.size(); ++j) {
        const double t = double(j) / kRate;
        const double envelope = std::min(1.0, t / 0.02) * std::exp(-3.0 * t / seconds);
        double v = 0;
        for (int h = 1; h <= 3; ++h)
            v += std::sin(2.0 * std::numbers::pi * 550.0 * h * t) / h;
        x[start + j] += static_cast<float>(amplitude * envelope * v);
    }
}

class Harness {
public:
    Harness() : fft(10) { engine.setDelegate(&delegate); }

    // Analyses one block of kFrames samples (or `frames` of them) as the next packet.
    void block(const float* samples, std::uint32_t frames = kFrames, std::uint32_t minBin = kMinBin,
               std::uint32_t maxBin = kMaxBin, double rate = kRate) {
        audio::RozeAnalysisPacket packet(static_cast<std::int32_t>(std::max<std::uint32_t>(frames, 1)));
        std::copy(samples, samples + frames, packet.audioData());
        packet.setNumFrames(frames);
        packetCount += 1;
        packet.setPacketCount(packetCount);
        packet.setTimeIntoRecording(timeIntoRecording);
        packet.setDateTimeStamp(platform::Date::fromSecondsSince1970(1.7e9 + timeIntoRecording));
        engine.audioAnalysisControlRoutineForPacket(packet, frames / rate, minBin, maxBin, nullptr, fft, rate);
        timeIntoRecording += frames / rate;
    }
    // Analyses a whole signal block by block (a last partial block is dropped).
    void feed(const std::vector<float>& signal) {
        for (std::size_t at = 0; at + kFrames <= signal.size(); at += kFrames)
            block(signal.data() + at);
    }
    // A new session on the same engine: the next block is the session's first.
    void newSession() {
        packetCount = 0;
        timeIntoRecording = 0;
    }

    audio::RozeManager engine;
    RecordingDelegate delegate;
    platform::dsp::RealFFT fft;
    double packetCount = 0;
    double timeIntoRecording = 0;
};

} // namespace analysis_test
