#pragma once
// What the session benches share: the application folders under one root, a session-model
// engine that records and plays nothing, a figure of the process's /proc status, and a room
// recording to play as the microphone.

#include "audio/RozeSamplePacket.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/audio/WavFileWriter.h"
#include "session/AudioModel.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace benchsupport {

// The root is held open as the data folder while the hub lives, as the program's start holds
// its own: a session opens its folders through it.
class BenchHub : public frame::AppDelegateHub {
public:
    explicit BenchHub(std::string root) : root_(std::move(root)), before_(platform::DataFolder::shared()) {
        for (const char* d : {"samples", "Documents", "recordings", "summaries", "commands"})
            std::filesystem::create_directories(std::filesystem::path(root_) / d);
        if (auto opened = platform::DataFolder::open(root_))
            platform::DataFolder::setShared(std::make_shared<const platform::DataFolder>(std::move(*opened)));
    }
    ~BenchHub() override { platform::DataFolder::setShared(before_); }
    BenchHub(const BenchHub&) = delete;
    BenchHub& operator=(const BenchHub&) = delete;
    std::string appDirSamples() const override { return root_ + "/samples"; }
    std::string appDirDocuments() const override { return root_ + "/Documents"; }
    std::string appDirRecordedCommands() const override { return root_ + "/commands"; }
    std::string appDirSessionRecordings() const override { return root_ + "/recordings"; }
    std::string appDirHiddenSessionRecordings() const override { return root_ + "/recordings"; }
    std::string appDirSessionSummaries() const override { return root_ + "/summaries"; }

private:
    std::string root_;
    std::shared_ptr<const platform::DataFolder> before_;
};

// The engine's side of a monitoring session: it records nothing and plays nothing.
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

// A "kB" line of /proc/self/status ("VmRSS:", "VmHWM:") in megabytes; -1 when absent.
inline double statusMb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1000.0;
    return -1;
}

// The packets a monitoring session of a quiet room hands the model, 1,024 frames at 48,000 Hz,
// with a bark (a loud hill at 560-750 Hz) every four minutes.
class SyntheticPackets {
public:
    explicit SyntheticPackets(double interval) : interval_(interval), quiet_(512, 0.0002f), bark_(512, 0.0002f) {
        for (std::size_t b = 12; b < 16; ++b)
            bark_[b] = 0.2f;
        packet_.setFrequencyPerBin(46.875);
        packet_.setInterval(interval);
        packet_.setTfrStandardDeviationOfMagnitudes(0.001);
    }
    // The packet of the moment `t` seconds into the session.
    audio::RozeSamplePacket& at(double t) {
        const bool barking = std::fmod(t, 240.0) < 0.4;
        accumulated_ += static_cast<float>(interval_);
        packet_.setTimestamp(platform::Date::fromSecondsSince1970(1.7e9 + t));
        packet_.setCurrentTime(t);
        packet_.setPeakDecibels(barking ? -20.0 : -60.0);
        packet_.setMeanDecibels(barking ? -30.0 : -70.0);
        packet_.setTfrBackgroundNoiseLevelDecibels(-75.0);
        packet_.setTfrMeanOfMagnitudes(0.01);
        packet_.setTfrPeakOfMagnitudes(barking ? 0.5 : 0.011);
        packet_.setTfrHillState(barking ? 1 : 0);
        packet_.setMagMeanOfFrequencyBinsAccumulationInterval(accumulated_);
        packet_.setMagMeanOfFrequencyBinsForInterval(barking ? bark_.data() : quiet_.data());
        if (accumulated_ >= 0.064f - 1e-5f)
            accumulated_ = 0;
        return packet_;
    }

private:
    double interval_;
    std::vector<float> quiet_;
    std::vector<float> bark_;
    audio::RozeSamplePacket packet_{48000.0, 1024};
    float accumulated_ = 0;
};

// A room at `rate` Hz, one channel (faint noise, a hum) with a bark-like burst every 3.7
// seconds, always the same; false when it cannot be written.
inline bool writeRoomRecording(const std::string& path, double seconds, int rate = 48000) {
    auto w = platform::audio::WavFileWriter::create(path, rate, 1);
    if (!w)
        return false;
    std::vector<float> block(static_cast<std::size_t>(rate));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto total = static_cast<std::size_t>(seconds * rate);
    for (std::size_t at = 0; at < total; at += block.size()) {
        for (std::size_t j = 0; j < block.size(); ++j) {
            const double t = double(at + j) / rate;
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const double noise = (double(state >> 11) / double(1ull << 53) - 0.5) * 0.01;
            const double hum = 0.008 * std::sin(2 * std::numbers::pi * 440 * t);
            const double inBurst = std::fmod(t, 3.7);
            const double burst = inBurst < 0.3 ? 0.4 * std::sin(std::numbers::pi * inBurst / 0.3) *
                                                     std::sin(2 * std::numbers::pi * 700 * t)
                                               : 0.0;
            block[j] = float(noise + hum + burst);
        }
        if (!w->write(block.data(), std::uint32_t(block.size())))
            return false;
    }
    return w->close();
}

} // namespace benchsupport
