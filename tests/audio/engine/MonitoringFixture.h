#pragma once
// A fresh audio session for each test (a scripted device, or a recording that plays the
// microphone's part), the platform clock sped up, an engine facade with a delegate that keeps
// what it is told, and a recorder of the notifications the engine posts.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/RozeManagerDelegate.h"
#include "frame/AlertService.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/audio/WavFileWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace monitoringtest {

using audio::Novocaine;
using audio::RozeAudioSession;
using audio::RozeManager;
namespace pa = platform::audio;

inline constexpr double kRate = 48000.0;
inline constexpr double kInterval = 1024 / kRate;
// How much faster than real time the platform clock runs in these tests.
inline constexpr double kClockSpeed = 200;
// How long (on the platform clock) a test waits for something that must happen: twenty real
// seconds, so a busy machine does not fail it.
inline constexpr double kPatience = 20 * kClockSpeed;

// What the engine tells its delegate; called from the engine queue and the main thread.
class Delegate : public audio::RozeManagerDelegate {
public:
    struct Node {
        double currentTime;
        double timestamp;
        float meanDecibels;
        float peakDecibels;
        std::int64_t hillState;
        // Handed over on a thread that may work what it hands on itself (a live capture's feeder).
        bool onPassingThread;
    };
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        std::lock_guard lock(m);
        nodes_.push_back({p->currentTime(), p->timestamp().secondsSince1970,
                          float(p->meanDecibels()), float(p->peakDecibels()), p->tfrHillState(),
                          platform::dispatch::threadPassesWorkOn()});
    }
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        std::lock_guard lock(m);
        hills_.push_back({p->currentTime(), p->tfrHillTotalDuration()});
    }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string& activity) override {
        std::lock_guard lock(m);
        completions_.push_back(activity);
    }
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool granted) override {
        std::lock_guard lock(m);
        permissions_.push_back(granted);
    }
    void backGroundAudioInterruption() override {}
    void audioRouteChanged(const std::string& change) override {
        std::lock_guard lock(m);
        routeChanges_.push_back(change);
    }
    void audioSoundMissing(double seconds, pa::LostSoundCause cause) override {
        std::lock_guard lock(m);
        missing_.push_back({seconds, cause});
    }
    bool getTargettedFrequencyRangeForSampleRate(double rate, std::int64_t frames, std::uint32_t& minBin,
                                                 std::uint32_t& maxBin) override {
        // 300 to 2,000 Hz.
        minBin = static_cast<std::uint32_t>(std::lround(300.0 * double(frames) / rate));
        maxBin = static_cast<std::uint32_t>(std::lround(2000.0 * double(frames) / rate));
        return true;
    }

    void reset() {
        std::lock_guard lock(m);
        nodes_.clear();
        hills_.clear();
        completions_.clear();
        permissions_.clear();
        routeChanges_.clear();
        missing_.clear();
    }
    // Each stretch of sound the engine said was missing, with its cause.
    std::vector<std::pair<double, pa::LostSoundCause>> missing() const {
        std::lock_guard lock(m);
        return missing_;
    }
    std::vector<std::string> routeChanges() const {
        std::lock_guard lock(m);
        return routeChanges_;
    }
    std::vector<Node> nodes() const {
        std::lock_guard lock(m);
        return nodes_;
    }
    // (end time, duration) of every hill.
    std::vector<std::pair<double, double>> hills() const {
        std::lock_guard lock(m);
        return hills_;
    }
    std::vector<std::string> completions() const {
        std::lock_guard lock(m);
        return completions_;
    }
    std::vector<bool> permissions() const {
        std::lock_guard lock(m);
        return permissions_;
    }

private:
    mutable std::mutex m;
    std::vector<Node> nodes_;
    std::vector<std::pair<double, double>> hills_;
    std::vector<std::string> completions_;
    std::vector<bool> permissions_;
    std::vector<std::string> routeChanges_;
    std::vector<std::pair<double, pa::LostSoundCause>> missing_;
};

// Texts posted under the names it watches (no text: "<none>").
class Posted {
public:
    explicit Posted(std::vector<std::string_view> names) {
        for (auto name : names)
            tokens_.emplace_back(platform::NotificationCenter::defaultCenter().addObserver(
                std::string(name), [this](const platform::Notification& n) {
                    std::lock_guard lock(m_);
                    const auto* text = n.objectAs<std::string>();
                    posted_[n.name].push_back(text ? *text : std::string("<none>"));
                }));
    }
    std::vector<std::string> operator[](std::string_view name) const {
        std::lock_guard lock(m_);
        auto it = posted_.find(std::string(name));
        return it == posted_.end() ? std::vector<std::string>{} : it->second;
    }

private:
    mutable std::mutex m_;
    std::map<std::string, std::vector<std::string>> posted_;
    std::vector<platform::ObserverToken> tokens_;
};

// Alerts the engine shows.
class Alerts : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override {
        std::lock_guard lock(m);
        shown.push_back(request.title + " | " + request.message);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(m);
        return shown;
    }

private:
    std::mutex m;
    std::vector<std::string> shown;
};

class MonitoringFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSpeed(kClockSpeed);
        scripted = pa::ScriptedAudioDevice::make();
        installDevice(scripted);
        auto& store = platform::UserDefaults::standard();
        for (auto key : {settings_keys::kActivityInProgressTransientState, settings_keys::kActivityInProgressLastState,
                         settings_keys::kSettingName_AppHasExperienced4096IssuesA,
                         settings_keys::kIsFastProcessorOverrideSetting})
            store.removeObject(std::string(key));
        directory = testsupport::makeTempDir("monitoring");
    }

    void TearDown() override {
        manager.reset();
        Novocaine::resetSharedInstance();
        platform::dispatch::drainMain();
        frame::AlertService::install(nullptr);
        platform::Clock::reset();
    }

    void installDevice(std::shared_ptr<pa::AudioDevice> device) {
        manager.reset();
        pa::AudioSessionPlatform::sharedInstance().installDevice(std::move(device));
        Novocaine::resetSharedInstance();
        RozeAudioSession::resetSharedInstance();
    }

    // A new scripted device in place of the current one (a device installed twice would lose
    // the session as the listener of its events).
    void freshScripted() {
        scripted = pa::ScriptedAudioDevice::make();
        installDevice(scripted);
    }

    // As the monitoring screen does before it starts: the session for capture and playback at
    // 48,000 Hz in 1,024-frame periods, with the units made; then a fresh engine facade.
    void activateAndMakeEngine() {
        RozeAudioSession::ActivationRequest r;
        r.inputEnabled = true;
        r.outputEnabled = true;
        r.createAudioUnits = true;
        ASSERT_EQ(RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r),
                  RozeAudioSession::audioSessionStatus_OK)
            << RozeAudioSession::sharedInstance().errorMessage().value_or("");
        manager = std::make_unique<RozeManager>();
        manager->setDelegate(&delegate);
        manager->setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    }

    // The I/O engine's first callback after a start only resets its statistics: the scripted
    // device's first slice is not handed on.
    void primeScripted() { ASSERT_TRUE(scripted->deliverSlice(1024)); }

    // Waits (pumping the main queue) until the engine queue has worked through every block.
    bool queueDrained(double seconds = kPatience) {
        return platform::dispatch::RunLoop::runUntil(
            [&] { return manager->backgroundThreadQueueCount() == 0; }, seconds);
    }

    bool completed(double seconds = kPatience) {
        return platform::dispatch::RunLoop::runUntil([&] { return !delegate.completions().empty(); }, seconds);
    }

    // Writes `samples` (48,000 Hz mono) as a WAV file and returns its path.
    std::string writeWav(const std::vector<float>& samples, const std::string& name) {
        const std::string path = directory + "/" + name;
        auto w = pa::WavFileWriter::create(path, int(kRate), 1);
        EXPECT_TRUE(w);
        if (!w)
            return path;
        EXPECT_TRUE(w->write(samples.data(), std::uint32_t(samples.size())));
        EXPECT_TRUE(w->close());
        return path;
    }

    std::shared_ptr<pa::ScriptedAudioDevice> scripted;
    std::string directory;
    Delegate delegate;
    std::unique_ptr<RozeManager> manager;
};

// A deterministic room: faint white noise and a hum in the band.
inline std::vector<float> room(double seconds, float level = 0.004f) {
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < x.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double white = double(state >> 11) / double(1ull << 53) * 2.0 - 1.0;
        x[i] = static_cast<float>(level * white +
                                  2 * level * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
    }
    return x;
}

// A burst that swells over eight blocks and dies away: a 700 Hz voice with two harmonics.
inline void addBurst(std::vector<float>& x, double at, float top = 0.3f) {
    const std::size_t start = static_cast<std::size_t>(at * kRate);
    const double rise = 8 * 1024.0;
    const double decay = 0.4;
    const std::size_t total = static_cast<std::size_t>(rise + decay * kRate);
    for (std::size_t j = 0; j < total && start + j < x.size(); ++j) {
        const double envelope = double(j) < rise ? std::pow(1.6, (double(j) - rise) / 1024.0)
                                                 : std::exp(-(double(j) - rise) / kRate / (decay / 4));
        double v = 0;
        for (int h = 1; h <= 3; ++h)
            v += std::sin(2.0 * std::numbers::pi * 700.0 * h * double(j) / kRate) / h;
        x[start + j] += static_cast<float>(top * envelope * v);
    }
}

// Root-mean-square level of consecutive windows of `window` samples.
inline std::vector<double> envelope(const std::vector<float>& x, std::size_t window) {
    std::vector<double> out;
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i)
            sum += double(x[i]) * x[i];
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

} // namespace monitoringtest
