#pragma once
// The engine facade on a scripted sound card (or a recording as the microphone), with a
// delegate that also keeps the level advice, and the measurements the tone and voice tests
// make on what the speaker was given: the frequency of the strongest spectral peak in a band
// and the amplitude of one frequency.

#include "audio/engine/MonitoringFixture.h"
#include "audio/Novocaine/AudioFileReader.h"
#include "platform/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace voicetest {

using namespace monitoringtest;
using Op = pa::ScriptedAudioDevice::Operation;

class VoiceDelegate : public Delegate {
public:
    void levelAdjustmentForVoiceMessage(float factor) override {
        std::lock_guard lock(m_);
        advice_.push_back(factor);
    }
    std::vector<float> advice() const {
        std::lock_guard lock(m_);
        return advice_;
    }
    void clearAdvice() {
        std::lock_guard lock(m_);
        advice_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<float> advice_;
};

class VoiceFixture : public MonitoringFixture {
protected:
    void makeEngine() {
        manager = std::make_unique<RozeManager>();
        manager->setDelegate(&voice);
    }

    // As the settings screen does before it records a command: the session for capture with
    // its units made.
    void activateForRecording() {
        RozeAudioSession::ActivationRequest r;
        r.category = std::string(pa::kCategoryRecord);
        r.inputEnabled = true;
        r.createAudioUnits = true;
        ASSERT_EQ(RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r),
                  RozeAudioSession::audioSessionStatus_OK)
            << RozeAudioSession::sharedInstance().errorMessage().value_or("");
    }

    // Opens `path` as the file to be played, as the playback set-up does.
    void openForPlayback(const std::string& path) {
        auto reader = std::make_unique<audio::AudioFileReader>();
        const frame::AdxCallOutcome opened = reader->openAudioFileURL(path);
        ASSERT_TRUE(opened.isOK) << opened.message.value_or("");
        manager->setFileReader(std::move(reader));
    }

    bool completedWith(const std::string& action, double seconds = kPatience) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                const auto all = voice.completions();
                return std::find(all.begin(), all.end(), action) != all.end();
            },
            seconds);
    }

    // Slices through the running unit, one per block interval of the platform clock (so the
    // file reader's refills keep pace), until `action` completes; keeps the first output
    // channel of each.
    std::vector<float> playUntil(const std::string& action) {
        std::vector<float> out;
        auto done = [&] {
            const auto all = voice.completions();
            return std::find(all.begin(), all.end(), action) != all.end();
        };
        const double deadline = platform::Clock::mediaTime() + kPatience;
        while (!done() && platform::Clock::mediaTime() < deadline) {
            if (scripted->deliverSlice(1024))
                appendFirstChannel(out);
            platform::dispatch::RunLoop::runFor(kInterval);
        }
        EXPECT_TRUE(done()) << action;
        return out;
    }

    void appendFirstChannel(std::vector<float>& out) const {
        const std::vector<float> last = scripted->lastOutput();
        const std::size_t channels = std::max<std::size_t>(1, last.size() / 1024);
        for (std::size_t i = 0; i < last.size(); i += channels)
            out.push_back(last[i]);
    }

    VoiceDelegate voice;
};

// The frequency of the strongest peak between `low` and `high` Hz in the first 16,384 samples
// (Hann window, peak position refined on the logarithms of the three top bins).
inline double peakFrequency(const std::vector<float>& x, double rate, double low, double high) {
    constexpr unsigned kOrder = 14;
    constexpr std::size_t n = std::size_t(1) << kOrder;
    if (x.size() < n)
        return 0;
    std::vector<float> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] = static_cast<float>(x[i] * 0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(n))));
    platform::dsp::RealFFT fft(kOrder);
    std::vector<float> re(n / 2), im(n / 2);
    fft.forward(windowed.data(), {re.data(), im.data()});
    auto magnitude = [&](std::size_t k) { return std::hypot(double(re[k]), double(im[k])) + 1e-12; };
    const std::size_t from = std::max<std::size_t>(2, std::size_t(low * double(n) / rate));
    const std::size_t to = std::min<std::size_t>(n / 2 - 2, std::size_t(high * double(n) / rate));
    std::size_t best = from;
    for (std::size_t k = from; k <= to; ++k)
        if (magnitude(k) > magnitude(best))
            best = k;
    const double a = std::log(magnitude(best - 1)), b = std::log(magnitude(best)), c = std::log(magnitude(best + 1));
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(best) + offset) * rate / double(n);
}

// Amplitude of the sine at `hertz` in x[from, from + count).
inline double amplitudeAt(const std::vector<float>& x, double rate, double hertz, std::size_t from, std::size_t count) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count && from + i < x.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hertz * double(i) / rate;
        re += x[from + i] * std::cos(phase);
        im += x[from + i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(count);
}

// A sum of sines (frequency, amplitude) at 48,000 Hz.
inline std::vector<float> sines(double seconds, std::vector<std::pair<double, double>> parts) {
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (auto [hz, amplitude] : parts)
            v += amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate);
        x[i] = static_cast<float>(v);
    }
    return x;
}

} // namespace voicetest
