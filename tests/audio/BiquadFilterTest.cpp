/*
 * Measures the audio filters from outside: a signal goes in, the buffer is filtered in place, and
 * the result is compared with known responses or with another filter's output. Gains are read from
 * steady sine tones, while the state tests split one signal into blocks or channels and expect the
 * same samples bit for bit. Other tests cover filters that are not fully set, unsupported channel
 * counts, unstable settings, the gain and interleaving helpers, the level meter and clipping. A
 * filter and the meter both remember earlier blocks, so tests build a new one wherever history
 * would change the answer.
 */
#include "audio/NVAllpassFilter.h"
#include "audio/NVBandpassFilter.h"
#include "audio/NVBandpassQPeakGainFilter.h"
#include "audio/NVClippingDetection.h"
#include "audio/NVHighShelvingFilter.h"
#include "audio/NVHighpassFilter.h"
#include "audio/NVLowShelvingFilter.h"
#include "audio/NVLowpassFilter.h"
#include "audio/NVNotchFilter.h"
#include "audio/NVPeakingEQFilter.h"
#include "audio/NVSoundLevelMeter.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using namespace audio;

namespace {

constexpr float kRate = 48000.0f;

// Steady-state gain in dB of a filter for a sine of `hz`: one second of the tone, the level
// of the second half against the input's.
double gainAt(NVDSP& filter, double hz) {
    // The first 24,000 samples give the filter's transient time to die away. The half that is
    // measured holds a whole number of cycles of each tone used here (20 at 40 Hz), so a partial
    // cycle does not skew the level.
    const std::size_t n = 48000;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
    std::vector<float> y = x;
    filter.filterData(y.data(), std::uint32_t(n), 1);
    double in = 0, out = 0;
    for (std::size_t i = n / 2; i < n; ++i) {
        in += double(x[i]) * x[i];
        out += double(y[i]) * y[i];
    }
    // The ratio is one of energies, hence 10 and not 20 times the logarithm: half the energy gives
    // -3.01 dB.
    return 10.0 * std::log10(out / in);
}

struct Response {
    const char* name;
    // A factory rather than a filter, so each case starts with empty delay state and nothing rings
    // over from the tone before.
    std::function<std::unique_ptr<NVDSP>()> make;
    double hz;
    double expectedDb;
};

} // namespace

// Each shape at its corner or centre frequency (and one far point), against the textbook
// biquad responses: corners of a Q 0.7071 low- and high-pass at -3 dB, a band-pass at 0 dB,
// a notch deep, an all-pass flat, a peaking or shelving filter at its gain (half of it, in
// dB, at a shelf's centre).
TEST(BiquadFilterTest, ResponsesAtTheirCornerFrequencies) {
    const double q = 1.0 / std::sqrt(2.0);
    auto lowpass = [q] {
        auto f = std::make_unique<NVLowpassFilter>(kRate);
        f->setCornerFrequency(1000);
        f->setQ(float(q));
        return f;
    };
    auto highpass = [q] {
        auto f = std::make_unique<NVHighpassFilter>(kRate);
        f->setCornerFrequency(1000);
        f->setQ(float(q));
        return f;
    };
    auto bandpass = [] {
        auto f = std::make_unique<NVBandpassFilter>(kRate);
        f->setCenterFrequency(2000);
        f->setQ(2);
        return f;
    };
    // Same centre and Q as the plain band-pass, but this shape peaks at Q instead of 1: 20 *
    // log10(2) = 6.02 dB against 0 dB.
    auto bandpassQ = [] {
        auto f = std::make_unique<NVBandpassQPeakGainFilter>(kRate);
        f->setCenterFrequency(2000);
        f->setQ(2);
        return f;
    };
    auto notch = [] {
        auto f = std::make_unique<NVNotchFilter>(kRate);
        f->setCenterFrequency(1500);
        f->setQ(1);
        return f;
    };
    auto allpass = [] {
        auto f = std::make_unique<NVAllpassFilter>(kRate);
        f->setCenterFrequency(1500);
        f->setQ(1);
        return f;
    };
    auto peaking = [] {
        auto f = std::make_unique<NVPeakingEQFilter>(kRate);
        f->setCenterFrequency(3000);
        f->setQ(1);
        f->setG(6);
        return f;
    };
    auto lowShelf = [] {
        auto f = std::make_unique<NVLowShelvingFilter>(kRate);
        f->setCenterFrequency(500);
        f->setQ(1);
        f->setG(12);
        return f;
    };
    auto highShelf = [] {
        auto f = std::make_unique<NVHighShelvingFilter>(kRate);
        f->setCenterFrequency(5000);
        f->setQ(1);
        f->setG(-12);
        return f;
    };
    const Response cases[] = {
        {"low-pass corner", lowpass, 1000, -3.01},   {"low-pass stop", lowpass, 10000, -40.3},
        {"high-pass corner", highpass, 1000, -3.01}, {"high-pass stop", highpass, 100, -40.0},
        {"band-pass centre", bandpass, 2000, 0.0},   {"band-pass Q centre", bandpassQ, 2000, 6.02},
        {"notch centre", notch, 1500, -60.0},        {"all-pass centre", allpass, 1500, 0.0},
        {"all-pass far", allpass, 9000, 0.0},        {"peaking centre", peaking, 3000, 6.0},
        {"peaking far", peaking, 100, 0.0},          {"low shelf bottom", lowShelf, 40, 12.0},
        {"low shelf centre", lowShelf, 500, 6.0},    {"low shelf top", lowShelf, 12000, 0.0},
        {"high shelf top", highShelf, 20000, -12.0}, {"high shelf centre", highShelf, 5000, -6.0},
    };
    for (const Response& c : cases) {
        auto filter = c.make();
        const double g = gainAt(*filter, c.hz);
        // Deep attenuation is checked only as an upper limit, since its exact depth hangs on
        // rounding and on how the response bends towards half the rate. The notch must come out
        // below -58.5 dB; a deeper result, even minus infinity, passes.
        if (c.expectedDb <= -40.0)
            EXPECT_LT(g, c.expectedDb + 1.5) << c.name;
        else
            EXPECT_NEAR(g, c.expectedDb, 0.35) << c.name;
    }
}

TEST(BiquadFilterTest, UnsetFilterOutputsSilence) {
    NVLowpassFilter f(kRate);
    // A half-configured filter mutes its input instead of passing it through, so both the corner
    // and Q must be set before any signal is expected.
    f.setCornerFrequency(1000); // Q still 0: nothing computed
    std::vector<float> x(64, 0.7f);
    f.filterData(x.data(), 64, 1);
    for (float v : x)
        EXPECT_EQ(v, 0.0f);
}

TEST(BiquadFilterTest, LowpassPassesAConstantUnchangedOnceSettled) {
    NVLowpassFilter f(kRate);
    f.setCornerFrequency(8000);
    f.setQ(0.8f);
    std::vector<float> x(4800, 0.25f);
    f.filterData(x.data(), 4800, 1);
    // A constant is 0 Hz, where a low-pass has a gain of 1. Only the last of the 4,800 samples is
    // checked because the first ones still carry the step from silence to 0.25.
    EXPECT_NEAR(x.back(), 0.25f, 1e-6f);
}

TEST(BiquadFilterTest, BlockByBlockEqualsWholeAndChannelsKeepTheirOwnState) {
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::sin(0.05 * double(i)) + 0.3 * std::cos(0.9 * double(i)));
    NVPeakingEQFilter whole(kRate), halves(kRate), stereo(kRate);
    for (NVPeakingEQFilter* f : {&whole, &halves, &stereo}) {
        f->setCenterFrequency(2500);
        f->setQ(0.9f);
        f->setG(9);
    }
    std::vector<float> a = x, b = x;
    whole.filterData(a.data(), 1000, 1);
    halves.filterData(b.data(), 500, 1);
    // The second half goes through the other entry point, as channel 0. Exact equality with the
    // whole run needs the delay state to outlive the call and both entry points to share it.
    halves.filterContiguousData(b.data() + 500, 500, 0);
    EXPECT_EQ(a, b);

    // Left carries the signal, right its negative: each channel filtered on its own.
    std::vector<float> lr(2000);
    for (std::size_t i = 0; i < 1000; ++i) {
        lr[2 * i] = x[i];
        lr[2 * i + 1] = -x[i];
    }
    platform::Log::setQuiet(true);
    stereo.filterData(lr.data(), 1000, 2);
    platform::Log::setQuiet(false);
    for (std::size_t i = 0; i < 1000; ++i) {
        // Exact comparison works because negating the input negates every rounded step of a linear
        // filter. If the channels shared state, the opposite signals would disturb each other.
        EXPECT_EQ(lr[2 * i], a[i]);
        EXPECT_EQ(lr[2 * i + 1], -a[i]);
    }
}

TEST(BiquadFilterTest, UnsupportedChannelsAreLoggedAndLeftAlone) {
    NVLowpassFilter f(kRate);
    f.setCornerFrequency(1000);
    f.setQ(0.7f);
    std::vector<float> x(30, 0.5f);
    platform::Log::setQuiet(true);
    f.filterData(x.data(), 10, 3);
    EXPECT_NE(platform::Log::lastLine().find("Unsupported number of channels 3"), std::string::npos);
    // The last argument here is a channel index counted from 0, so 2 means a third channel.
    f.filterContiguousData(x.data(), 10, 2);
    platform::Log::setQuiet(false);
    for (float v : x)
        EXPECT_EQ(v, 0.5f);
}

TEST(BiquadFilterTest, UnstableCoefficientsAreReported) {
    NVLowpassFilter f(kRate);
    platform::Log::setQuiet(true);
    f.setCornerFrequency(1000);
    // In the textbook low-pass the product of the poles is (1 - a) / (1 + a) with a = sin(w) /
    // (2Q). Here a is about -0.13 and the product about 1.3, so a pole must lie outside. Setting Q
    // alone triggers the report; no samples are filtered.
    f.setQ(-0.5f); // a negative Q puts the poles outside the unit circle
    platform::Log::setQuiet(false);
    EXPECT_NE(platform::Log::lastLine().find("unstable"), std::string::npos);
}

TEST(BiquadFilterTest, ThreeUtilityHelpers) {
    std::vector<float> x = {1, 2, 3, 4};
    NVDSP::applyGain(x.data(), 4, 0.5f);
    EXPECT_EQ(x, (std::vector<float>{0.5f, 1, 1.5f, 2}));
    std::vector<float> l(2), r(2), back(4);
    // The count is in frames, not samples: 2 for these four values. The interleaved buffer comes
    // first in both helpers, as source here and as destination in interleave().
    NVDSP::deinterleave(x.data(), l.data(), r.data(), 2);
    EXPECT_EQ(l, (std::vector<float>{0.5f, 1.5f}));
    EXPECT_EQ(r, (std::vector<float>{1, 2}));
    NVDSP::interleave(back.data(), l.data(), r.data(), 2);
    EXPECT_EQ(back, x);
}

TEST(BiquadFilterTest, LevelMeterSmoothsAndReplacesNaN) {
    NVSoundLevelMeter meter(kRate);
    std::vector<float> loud(100, 0.1f); // mean square 0.01: -20 dB
    EXPECT_NEAR(meter.getdBLevel(loud.data(), 100, 1), -20.0f, 1e-4f);
    std::vector<float> quiet(100, 0.01f); // -40 dB: a fifth of the way there
    // The first reading was taken as it stood; from then on the old level weighs 0.8: 0.8 * -20 +
    // 0.2 * -40 = -24.
    EXPECT_NEAR(meter.getdBLevel(quiet.data(), 100, 1), -24.0f, 1e-4f);

    NVSoundLevelMeter silent(kRate);
    std::vector<float> zeros(100, 0.0f);
    EXPECT_TRUE(std::isinf(silent.getdBLevel(zeros.data(), 100, 1)));
    // Silence has a level of minus infinity, and smoothing one infinity towards another has no
    // usable answer, so the second reading is replaced by -50.
    EXPECT_EQ(silent.getdBLevel(zeros.data(), 100, 1), -50.0f);
}

TEST(BiquadFilterTest, ClippingCountsAndCounterClipping) {
    NVClippingDetection clip(kRate);
    std::vector<float> x = {0.5f, -1.0f, 1.5f, 0.2f};
    // Two frames of two channels make four samples. A magnitude equal to the threshold counts, so
    // -1.0 and 1.5 are both clipped; the "percentage" is the fraction 2 / 4 = 0.5.
    EXPECT_EQ(clip.getClippedSamples(x.data(), 2, 2), 2u);
    EXPECT_FLOAT_EQ(clip.getClippedPercentage(x.data(), 2, 2), 0.5f);
    EXPECT_FLOAT_EQ(clip.getClippingSample(x.data(), 2, 2), 1.5f);
    std::vector<float> quiet = {0.1f, 0.2f};
    EXPECT_EQ(clip.getClippedPercentage(quiet.data(), 2, 1), 0.0f);
    EXPECT_EQ(clip.getClippingSample(quiet.data(), 2, 1), 0.0f);

    clip.setThreshold(0.1f);
    clip.counterClipping(x.data(), 4, 1);
    // The 0.1 set beforehand does not survive the call: samples are brought below 1.0, not below
    // 0.1.
    EXPECT_EQ(clip.threshold(), 1.0f);
    for (float v : x)
        EXPECT_LT(std::fabs(v), 1.0f);
    EXPECT_GE(std::fabs(x[2]), 0.9f); // scaled just enough

    // An infinite sample cannot be scaled below the threshold: the call still returns, the
    // finite samples are brought below it, and the bad sample is reported.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> bad = {3.0f, inf, -0.5f, std::numeric_limits<float>::quiet_NaN()};
    platform::Log::setQuiet(true);
    clip.counterClipping(bad.data(), 4, 1);
    platform::Log::setQuiet(false);
    EXPECT_NE(platform::Log::lastLine().find("not finite"), std::string::npos);
    EXPECT_LT(std::fabs(bad[0]), 1.0f);
    EXPECT_TRUE(std::isinf(bad[1]));
}
