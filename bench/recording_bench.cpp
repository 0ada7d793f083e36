// The recording files, an hour at a time.
//
// BM_WriteHourMono16k: an hour of mono 16,000 Hz audio handed to the recording writer in
// 1,024-sample float blocks from a serial queue (as the engine queue hands them), until the
// file is closed: conversion, AAC encoding and the fragmented file, on the writer's encoder
// thread.
// BM_ReadHourAt48k: that hour read back as replay reads it: decoded ahead into the reader's
// ring buffer and converted to 48,000 Hz output with libresample, 1,024 output frames per call.
//
// "realtime_x" is how many times faster than real time the hour went (the goal is 200).

#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/RingBuffer.h"
#include "audio/RozeManager.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kSeconds = 3600.0;
constexpr std::uint32_t kBlock = 1024;

// Ten seconds of a room: low noise, a hum, and a bark-like burst every two seconds; the hour
// loops over it.
const std::vector<float>& roomSound() {
    static const std::vector<float> sound = [] {
        std::vector<float> s(size_t(kRate) * 10);
        std::uint32_t seed = 12345;
        for (size_t i = 0; i < s.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
            double t = double(i) / kRate;
            double hum = 0.01 * std::sin(2 * std::numbers::pi * 50 * t);
            double inBark = std::fmod(t, 2.0);
            double bark = inBark < 0.25 ? 0.5 * std::sin(2 * std::numbers::pi * 700 * t) *
                                              std::sin(std::numbers::pi * inBark / 0.25)
                                        : 0.0;
            s[i] = float(noise + hum + bark);
        }
        return s;
    }();
    return sound;
}

const std::string& workDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "recording-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return dir;
}

const std::string& hourFile() {
    static const std::string path = workDir() + "/hour.m4a";
    return path;
}

// Writes the hour; returns false when the writer refused something.
bool writeHour(const std::string& path) {
    auto queue = platform::dispatch::Queue::createSerial("bench.recording");
    bool ok = true;
    queue->sync([&] {
        auto writer = audio::AudioFileWriter::initWithAudioFileURL(path, float(kRate), 1);
        if (!writer) {
            ok = false;
            return;
        }
        const auto& sound = roomSound();
        const std::int64_t blocks = std::int64_t(kSeconds * kRate / kBlock);
        size_t at = 0;
        for (std::int64_t b = 0; b < blocks; ++b) {
            if (at + kBlock > sound.size())
                at = 0;
            ok = writer->writeNewAudio(sound.data() + at, kBlock, 1) && ok;
            at += kBlock;
        }
        writer->stop();
    });
    return ok;
}

void BM_WriteHourMono16k(benchmark::State& state) {
    platform::Log::setQuiet(true);
    roomSound();
    for (auto _ : state) {
        if (!writeHour(hourFile()))
            state.SkipWithError("the writer refused a block");
    }
    state.counters["realtime_x"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadHourAt48k(benchmark::State& state) {
    platform::Log::setQuiet(true);
    if (!std::filesystem::exists(hourFile()) && !writeHour(hourFile())) {
        state.SkipWithError("no recording to read");
        return;
    }
    std::vector<float> block(kBlock * 2);
    std::int64_t frames = 0;
    for (auto _ : state) {
        audio::RozeManager engine;
        auto reader = std::make_unique<audio::AudioFileReader>();
        if (!reader->openAudioFileURL(hourFile()).isOK) {
            state.SkipWithError("the recording does not open");
            return;
        }
        engine.setFileReader(std::move(reader));
        audio::AudioFileReader* r = engine.fileReader();
        // Refills come from this loop rather than the reader's timer, so the figure is the
        // cost of decoding and converting, not of waiting for ticks.
        r->pause();
        bool final = false;
        for (double packet = 1; !final; ++packet) {
            if (std::uint32_t(r->ringBuffer()->NumUnreadFrames()) < r->desiredPrebufferedSamples() / 2)
                r->bufferNewAudio();
            std::uint32_t channels = 0;
            double time = 0;
            engine.readAudioDataFromFile(block.data(), packet, kBlock, 48000.0f, &channels, &time, &final, false);
            frames += kBlock;
        }
        engine.readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output_frames"] = double(frames) / double(state.iterations());
}

BENCHMARK(BM_WriteHourMono16k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadHourAt48k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(workDir(), ec);
    return 0;
}
