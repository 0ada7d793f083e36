#pragma once
// The session model's tests: a scripted engine that records what the model asks of it, a
// delegate that records what the model tells it, and packets made to order.

#include "audio/RozeSamplePacket.h"
#include "platform/NotificationCenter.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel.h"
#include "session/SessionTestSupport.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace model_test {

class ScriptedEngine : public session::AudioModel::Engine {
public:
    std::atomic<std::int64_t> primary{1};
    std::atomic<std::int64_t> secondary{1};
    std::atomic<double> recordingDuration{0.0};
    std::atomic<double> playbackDuration{0.0};
    std::atomic<double> playbackTime{0.0};
    std::atomic<double> sensitivity{1.0};
    std::atomic<bool> autoOn{false};
    std::atomic<std::uint32_t> speed{1};
    std::atomic<bool> commandPlaying{false};
    bool startSucceeds = true;
    bool playbackFileExists = true;
    mutable std::mutex m;
    std::vector<std::string> calls; // "tone 900", "command /path 1.0", "start", "cease" ...
    std::string lastRecordingPath;

    void note(const std::string& s) {
        std::lock_guard lock(m);
        calls.push_back(s);
    }
    std::vector<std::string> callList() const {
        std::lock_guard lock(m);
        return calls;
    }

    std::int64_t primaryState() const override { return primary.load(); }
    std::int64_t secondaryState() const override { return secondary.load(); }
    double durationOfRecordingFile() const override { return recordingDuration.load(); }
    double durationOfPlaybackFile() const override { return playbackDuration.load(); }
    double playbackCurrentTime() const override { return playbackTime.load(); }
    double timeLostToInteruptionsWhileMonitoring() const override { return 0.0; }
    double monitoringSampleRate() const override { return 48000.0; }
    double audioSensitivityFactor() const override { return sensitivity.load(); }
    void setAudioSensitivityFactor(double f) override { sensitivity.store(f); }
    void setIsAutoAudioSensitivityOn(bool on) override { autoOn.store(on); }
    void setDurationOfMagMeanOfFrequencyBinsForInterval(float) override {}
    std::uint32_t playbackSpeed() const override { return speed.load(); }
    void setPlaybackSpeed(std::uint32_t s) override { speed.store(s); }
    bool isRecordedCommandPlaying() const override { return commandPlaying.load(); }
    void setIsRecordedCommandPlaying(bool p) override { commandPlaying.store(p); }
    void setIsBackground(bool) override {}
    bool startMonitoringAudioWithRecording(const std::string& path, double) override {
        note("start");
        if (!startSucceeds) {
            std::ofstream{path}; // as a writer that could make its file but not start (a full disk)
            return false;
        }
        lastRecordingPath = path;
        std::ofstream(path) << "recording";
        primary.store(2);
        return true;
    }
    void ceaseMonitoringAudio() override {
        note("cease");
        primary.store(1);
    }
    void abandonRecording() override { note("abandon"); }
    // Runs in the engine reset, the finalisation's last step (on the finalisation's thread).
    std::function<void()> onReset;
    void resetNovocaine() override {
        note("resetNovocaine");
        if (onReset) onReset();
    }
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) override {
        frame::AdxCallOutcome o;
        o.isOK = playbackFileExists && std::ifstream(path).good();
        if (!o.isOK) o.message = "Cannot open " + path;
        lastPlaybackPath = path;
        return o;
    }
    bool playbackAudioFileWithStartingDateStamp(const platform::Date&) override {
        primary.store(3);
        return true;
    }
    void setIsAnalyseAudioPlaybackRequired(bool) override {}
    void seekAudioPosition(double s) override {
        playbackTime.store(s);
        note("seek");
    }
    void pausePlayback() override { note("pause"); }
    void resumePlayback() override { note("resume"); }
    void ceasePlayback() override {
        note("ceasePlayback");
        primary.store(1);
    }
    bool playFrequency(double hertz, double, double, bool) override {
        note("tone " + std::to_string(static_cast<int>(hertz)));
        return soundsPlay.load();
    }
    bool playbackVoiceCommandWithLevelling(float level) override {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(level));
        note("command " + std::filesystem::path(lastPlaybackPath).filename().string() + " " + text);
        return soundsPlay.load();
    }
    // False: the engine refuses every tone and command (no speaker), so no completion comes.
    std::atomic<bool> soundsPlay{true};

    std::string lastPlaybackPath;
};

// A model on a scripted engine; the engine is the one the model made last.
struct ModelWithEngine {
    std::shared_ptr<ScriptedEngine> engine;
    std::unique_ptr<session::AudioModel> model;

    ModelWithEngine() { make(); }
    ModelWithEngine(const ModelWithEngine&) = delete;
    ModelWithEngine& operator=(const ModelWithEngine&) = delete;
    // A new model (and engine), for a test that destroyed the one it had.
    void make() {
        model = std::make_unique<session::AudioModel>([this](audio::RozeManagerDelegate&) {
            engine = std::make_shared<ScriptedEngine>();
            return engine;
        });
    }
};

// A model on a scripted engine with the folders, manual clock and managers of a session, as the
// graph tests feed it; declared in the order a test built them by hand, so that they go in the
// reverse of it.
struct ModelWithManagers {
    session_test::FolderHub hub;
    session_test::ManualClock clock;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    ModelWithEngine m;
    session::AudioModel& model = *m.model;

    ModelWithManagers() {
        model.setReprimandManager(&reprimands);
        model.setStatusObjectManager(&statuses);
    }
    ModelWithManagers(const ModelWithManagers&) = delete;
    ModelWithManagers& operator=(const ModelWithManagers&) = delete;
};

// A quiet packet of `interval` seconds at time `t`; the per-bin mean holds a small spectrum with
// one peak near `peakHz` (0: flat).
inline std::shared_ptr<audio::RozeSamplePacket> makePacket(double t, double interval = 0.064, double peakHz = 0.0) {
    auto p = std::make_shared<audio::RozeSamplePacket>(48000.0, 1024);
    p->setTimestamp(platform::Date::fromSecondsSince1970(1.7e9 + t));
    p->setCurrentTime(t);
    p->setInterval(interval);
    p->setFrequencyPerBin(46.875);
    p->setPeakDecibels(-60.0);
    p->setMeanDecibels(-70.0);
    p->setTfrBackgroundNoiseLevelDecibels(-75.0);
    p->setTfrMeanOfMagnitudes(0.01);
    p->setTfrStandardDeviationOfMagnitudes(0.001);
    p->setTfrPeakOfMagnitudes(0.011);
    p->setMagMeanOfFrequencyBinsAccumulationInterval(static_cast<float>(interval));
    std::vector<float> bins(512, 0.0001f);
    if (peakHz > 0) {
        auto centre = static_cast<std::size_t>(peakHz / 46.875);
        if (centre >= 1 && centre + 1 < bins.size()) {
            bins[centre - 1] = 0.02f;
            bins[centre] = 0.1f;
            bins[centre + 1] = 0.02f;
        }
    }
    p->setMagMeanOfFrequencyBinsForInterval(bins.data());
    return p;
}

// Counts the notifications of one name (observed on the posting thread).
class NotificationCounter {
public:
    explicit NotificationCounter(std::string_view name)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              std::string(name), [this](const platform::Notification& n) {
                  std::lock_guard lock(m_);
                  objects_.push_back(n.object);
              })) {}
    std::size_t count() const {
        std::lock_guard lock(m_);
        return objects_.size();
    }
    std::vector<std::any> objects() const {
        std::lock_guard lock(m_);
        return objects_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::any> objects_;
    platform::ObserverToken token_;
};

} // namespace model_test
