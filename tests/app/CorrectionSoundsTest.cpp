// The correction sounds as the owner hears them: a whole headless session of the packaged sample,
// with a whistle before the recorded reprimand and the three-tone whistle after it, played by the
// engine into a WAV file. The file is then split into its sounding stretches, each one named by
// its pitch, so the order, the pitch and the length of every sound can be checked.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "platform/dsp/RealFFT.h"
#include "platform/media/MediaWriter.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

using launch_test::field;
using launch_test::kSpeed;
using launch_test::Launched;

launch_test::Launched launch(std::vector<std::string> args) {
    return launch_test::launch(launch_test::programJob(), std::move(args));
}

struct Sound {
    double rate = 0;
    std::vector<float> samples; // the first channel
};

// The first channel of a 32-bit float WAV file (no samples when it cannot be read).
Sound readFloatWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Sound sound;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return sound;
    auto u16 = [&bytes](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    auto u32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::uint16_t format = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            format = u16(at + 8);
            channels = u16(at + 10);
            sound.rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (id == "data" && format == 3 && bits == 32 && channels > 0) {
            const std::size_t frameBytes = 4u * channels;
            for (std::size_t f = at + 8; f + frameBytes <= at + 8 + size; f += frameBytes) {
                float v = 0;
                std::memcpy(&v, bytes.data() + f, 4);
                sound.samples.push_back(v);
            }
        }
        at += 8 + size + (size & 1);
    }
    return sound;
}

// The frequency of the strongest component of samples[from, to), to a fraction of a hertz:
// a Hann-windowed, zero-padded transform with the peak placed between its bins.
double dominantFrequency(const Sound& sound, std::size_t from, std::size_t to) {
    const std::size_t n = to - from;
    const unsigned order = std::min(platform::dsp::RealFFT::kMaximumLog2n, platform::dsp::RealFFT::orderFor(n) + 2);
    platform::dsp::RealFFT fft(order);
    std::vector<float> block(fft.size(), 0.0f), re(fft.size() / 2), im(fft.size() / 2);
    const std::size_t used = std::min(n, fft.size());
    for (std::size_t i = 0; i < used; ++i)
        block[i] = sound.samples[from + i] *
                   static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(used - 1)));
    fft.forward(block.data(), {re.data(), im.data()});
    std::vector<double> magnitude(re.size());
    for (std::size_t k = 1; k < re.size(); ++k)
        magnitude[k] = std::log(std::hypot(double(re[k]), double(im[k])) + 1e-12);
    magnitude[0] = -1e300;
    const std::size_t peak = std::size_t(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
    double offset = 0;
    if (peak > 0 && peak + 1 < magnitude.size()) {
        const double a = magnitude[peak - 1], b = magnitude[peak], c = magnitude[peak + 1];
        const double curve = a - 2 * b + c;
        offset = curve < 0 ? 0.5 * (a - c) / curve : 0.0;
    }
    return (double(peak) + offset) * sound.rate / double(fft.size());
}

struct Stretch {
    double start = 0, seconds = 0, hertz = 0;
};

// The sounding stretches of a recording, in order. Frames of about 10 ms are named by their
// strongest component; a run of frames with one pitch is one stretch, so two sounds that follow
// each other without a pause are still told apart.
std::vector<Stretch> soundingStretches(const Sound& sound) {
    const auto hop = static_cast<std::size_t>(sound.rate / 100);
    const auto window = std::size_t(1) << platform::dsp::RealFFT::orderFor(static_cast<std::size_t>(sound.rate * 0.04));
    std::vector<double> pitch; // per hop; 0 for a quiet one
    for (std::size_t at = 0; at + window <= sound.samples.size(); at += hop) {
        double energy = 0;
        for (std::size_t i = at; i < at + window; ++i)
            energy += double(sound.samples[i]) * sound.samples[i];
        pitch.push_back(std::sqrt(energy / double(window)) > 0.02 ? dominantFrequency(sound, at, at + window) : 0.0);
    }
    auto samePitch = [](double a, double b) { return a > 0 && b > 0 && std::fabs(a - b) < 0.03 * a; };
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < pitch.size();) {
        std::size_t j = i + 1;
        while (j < pitch.size() && samePitch(pitch[i], pitch[j]))
            ++j;
        // A frame is loud when its window reaches into a sound at all, so the sound starts before
        // the end of the run's first window and ends after the start of its last one: between
        // the two lies only this sound, a little shorter than it (by two steps at most).
        const std::size_t from = i * hop + window, to = (j - 1) * hop;
        if (pitch[i] > 0 && to >= from + static_cast<std::size_t>(0.05 * sound.rate)) {
            Stretch s;
            s.start = double(from) / sound.rate;
            s.seconds = double(to - from) / sound.rate;
            s.hertz = dominantFrequency(sound, from, to);
            stretches.push_back(s);
        }
        i = j;
    }
    return stretches;
}

} // namespace

TEST(CorrectionSounds, WhistlesRecordedCommandsAndPraiseAreHeardInOrderAtTheirPitch) {
    // The sounds of one correction, each with its own pitch, and the praise after it.
    struct Expected {
        const char* name;
        double hertz;
        double seconds; // how long it was asked to sound
    };
    const Expected whistle{"whistle", 2000, 0.4}, reprimand{"reprimand", 600, 0.6}, tone1{"tone 1", 1000, 0.25},
        tone2{"tone 2", 1500, 0.3}, tone3{"tone 3", 1800, 0.2}, praise{"praise", 400, 0.6};
    const std::vector<const Expected*> correction{&whistle, &reprimand, &tone1, &tone2, &tone3};

    const std::string data = testsupport::makeTempDir("data");
    {
        platform::UserDefaults store((fs::path(data) / "settings" / "settings.sqlite").string());
        namespace k = settings_keys;
        auto set = [&store](std::string_view key, auto value) {
            if constexpr (std::is_same_v<decltype(value), bool>)
                store.setBool(std::string(key), value);
            else if constexpr (std::is_integral_v<decltype(value)>)
                store.setInteger(std::string(key), value);
            else
                store.setFloat(std::string(key), static_cast<float>(value));
        };
        set(k::kSetting_BeforeWhistleEnabled, true);
        set(k::kSetting_BeforeTritoneWhistleEnabled, false);
        set(k::kSetting_ReprimandEnabled, true);
        set(k::kSetting_AfterWhistleEnabled, false);
        set(k::kSetting_AfterTritoneWhistleEnabled, true);
        set(k::kSetting_PraiseEnabled, true);
        set(k::kWhistleFrequency, 2000);
        set(k::kWhistleDuration, whistle.seconds);
        set(k::kWhistleVolume, 0.2);
        const std::tuple<std::string_view, std::string_view, std::string_view, const Expected*> tones[] = {
            {k::kTriWhistleFrequency1, k::kTriWhistleDuration1, k::kTriWhistleVolume1, &tone1},
            {k::kTriWhistleFrequency2, k::kTriWhistleDuration2, k::kTriWhistleVolume2, &tone2},
            {k::kTriWhistleFrequency3, k::kTriWhistleDuration3, k::kTriWhistleVolume3, &tone3},
        };
        for (const auto& [frequency, duration, volume, tone] : tones) {
            set(frequency, static_cast<int>(tone->hertz));
            set(duration, tone->seconds);
            set(volume, 0.2);
        }
        ASSERT_TRUE(store.synchronize());
    }
    // The owner's commands, recorded at rates other than the session's: the playback converts them.
    const fs::path commands = fs::path(data) / "Private Documents" / "Recorded Commands";
    fs::create_directories(commands);
    ASSERT_TRUE(testsupport::writeToneRecording((commands / "ReprimandRecording.m4a").string(), reprimand.hertz,
                                                reprimand.seconds, 44100));
    ASSERT_TRUE(testsupport::writeToneRecording((commands / "PraiseRecording.m4a").string(), praise.hertz,
                                                praise.seconds, 22050));
    ASSERT_FALSE(HasFatalFailure());

    const std::string output = data + "/out.wav";
    const Launched run =
        launch({"--headless", "--monitor", "--data-dir", data, "--audio-input",
                "file:" + app::Launcher::packagedSamplePath(), "--audio-output", "file:" + output, "--speed", kSpeed});
    ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    ASSERT_GE(std::stol(field(run.out, "reprimands")), 1) << run.out;
    ASSERT_GE(std::stol(field(run.out, "praises")), 1) << run.out;

    Sound sound = readFloatWav(output);
    ASSERT_GT(sound.rate, 0) << output;
    // The file ends with the last sound played: the measure, which looks a window ahead, hears
    // silence after it.
    sound.samples.resize(sound.samples.size() + static_cast<std::size_t>(sound.rate * 0.1), 0.0f);
    const auto stretches = soundingStretches(sound);
    std::ostringstream heard;
    for (const auto& s : stretches)
        heard << "  at " << s.start << " s: " << s.hertz << " Hz for " << s.seconds << " s\n";
    SCOPED_TRACE("heard:\n" + heard.str());

    // Every stretch is one of the sounds, within 1 % of its pitch and at least as long as asked,
    // to the measure's two steps (a tone ends at the first output block after its duration and
    // may run over).
    const std::vector<const Expected*> all{&whistle, &reprimand, &tone1, &tone2, &tone3, &praise};
    std::vector<const Expected*> names;
    for (const auto& s : stretches) {
        const Expected* match = nullptr;
        for (const Expected* e : all)
            if (std::fabs(s.hertz - e->hertz) <= 0.01 * e->hertz)
                match = e;
        ASSERT_NE(match, nullptr) << "a sound at " << s.hertz << " Hz is none of the correction sounds";
        EXPECT_GE(s.seconds, match->seconds - 0.03) << match->name << " at " << s.start << " s is cut short";
        names.push_back(match);
    }

    // Whole corrections, in order, each possibly followed by the praise; at least one praise.
    std::size_t at = 0, praises = 0;
    while (at < names.size()) {
        if (names[at] == &praise) {
            ASSERT_GT(at, 0u) << "a praise before any correction";
            ASSERT_NE(names[at - 1], &praise) << "two praises after one correction";
            ++praises, ++at;
            continue;
        }
        for (const Expected* step : correction) {
            ASSERT_LT(at, names.size()) << "the correction ends before its " << step->name;
            ASSERT_EQ(names[at], step) << "sound " << at << ": expected the " << step->name << ", heard the "
                                       << names[at]->name;
            ++at;
        }
    }
    EXPECT_GE(praises, 1u) << "the praise was never heard";
}
