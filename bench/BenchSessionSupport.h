#pragma once
// What the session benches share: the application folders under one root, a session-model
// engine that records and plays nothing, and a figure of the process's /proc status.

#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "session/AudioModel.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace benchsupport {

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

} // namespace benchsupport
