// Levels and spectrum of one block, the refusals of bad input, and the numeric helpers.

#include "AnalysisHarness.h"

#include "audio/RozeAnalysisMath.h"
#include "frame/SettingsKeys.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

using namespace analysis_test;
using audio::RozeManager;
using platform::dsp::SplitComplex;

namespace {

// Given as a bit pattern because bins are compared with it exactly; a value one last bit away
// would fail.
const float kFloor = std::bit_cast<float>(0x2A3271A2u);

// Keeps the log quiet for a scope, including when an ASSERT returns early. The destructor sets
// quiet to false rather than to its earlier value, so an inner QuietLog would end the outer one's
// silence.
struct QuietLog {
    QuietLog() { platform::Log::setQuiet(true); }
    ~QuietLog() { platform::Log::setQuiet(false); }
};

} // namespace

TEST(BlockAnalysisTest, SilenceGivesTheFloorInEveryBinAndItsLevel) {
    for (double sensitivity : {1.0, 2.5}) {
        Harness h;
        h.engine.setAudioSensitivityFactor(sensitivity);
        std::vector<float> silence(kFrames, 0.0f);
        QuietLog quiet;
        h.block(silence.data());
        ASSERT_EQ(h.delegate.nodes.size(), 1u);
        // All bins are equal, so the mean and peak levels coincide. A sensitivity of 2.5 raises
        // both by 20 * log10(2.5), about 7.96 dB.
        const double expected = 20.0 * std::log10(double(kFloor * float(sensitivity)));
        EXPECT_NEAR(h.delegate.nodes[0].meanDecibels(), expected, 1e-3) << sensitivity;
        EXPECT_NEAR(h.delegate.nodes[0].peakDecibels(), expected, 1e-3) << sensitivity;
        std::vector<float> work(kFrames), re(512), im(512), mags(512);
        float meanDb = 0, peakDb = 0;
        // The transform is repeated by hand to see the raw bins: the sensitivity factor moves the
        // levels but must leave the magnitudes at the exact floor.
        h.engine.simpleFFT(silence.data(), work.data(), h.fft, SplitComplex{re.data(), im.data()}, kFrames,
                           RozeManager::kWindowHamming);
        h.engine.getFFTMagnitudesFromSplitComplex(SplitComplex{re.data(), im.data()}, kFrames,
                                                  RozeManager::kWindowHamming, mags.data(), meanDb, peakDb);
        for (float m : mags)
            EXPECT_EQ(m, kFloor);
    }
}

// A microphone that stays silent leaves the background without a level worth the name; that
// is reported when it happens (and again in a new session), not on every block the silence
// lasts, which would bury the log under one long line per block.
TEST(BlockAnalysisTest, ALastingSilenceIsReportedOnceNotOnEveryBlock) {
    Harness h;
    QuietLog quiet;
    std::mutex m;
    int reports = 0;
    // The sink receives lines even while the log is quiet, which is what lets this test count
    // them.
    platform::Log::setSink([&](const std::string& line) {
        if (line.find("backgroundSamples") == std::string::npos)
            return;
        std::lock_guard lock(m);
        ++reports;
    });
    const std::vector<float> silence(static_cast<std::size_t>(3 * kRate));
    // Three seconds give 140 full blocks, so a report on each block would show up as a count in
    // the hundreds.
    h.feed(silence);
    h.newSession();
    h.feed(silence);
    // The sink holds references to `m` and `reports`, so it has to be removed before they go out
    // of scope.
    platform::Log::setSink(nullptr);
    std::lock_guard lock(m);
    EXPECT_EQ(reports, 2);
}

TEST(BlockAnalysisTest, SpectrumEdgesCarryOnlyTheFloor) {
    Harness h;
    // 0 Hz, half the rate and the bin just below it all carry energy in the input.
    std::vector<float> x(kFrames);
    // The alternating sign is the highest frequency the block can hold. The cosine makes exactly
    // 510 turns in 1,024 samples, so with no window its energy stays in bin 510 and does not leak
    // into its neighbours.
    for (std::size_t i = 0; i < kFrames; ++i)
        x[i] = 0.3f + 0.2f * float(i % 2 ? -1 : 1) +
               0.1f * float(std::cos(2.0 * std::numbers::pi * 510.0 * double(i) / 1024.0));
    std::vector<float> work(kFrames), re(512), im(512), mags(512);
    h.engine.simpleFFT(x.data(), work.data(), h.fft, SplitComplex{re.data(), im.data()}, kFrames,
                       RozeManager::kWindowNone);
    float meanDb = 0, peakDb = 0;
    h.engine.getFFTMagnitudesFromSplitComplex(SplitComplex{re.data(), im.data()}, kFrames, 0, mags.data(), meanDb,
                                              peakDb);
    EXPECT_EQ(mags[0], kFloor);
    EXPECT_EQ(mags[511], kFloor);
    EXPECT_GT(mags[510], 0.01f); // the energy next to the cleared bin is still there
    // Window type 0 left the block as it was.
    EXPECT_EQ(work, x);
}

TEST(BlockAnalysisTest, WindowsAreAppliedByType) {
    RozeManager engine;
    std::vector<float> ones(kFrames, 1.0f), out(kFrames);
    struct Case {
        int type;
        std::size_t index;
        float expected;
    };
    // Hamming starts at 0.54 - 0.46 = 0.08 and Blackman at 0.42 - 0.5 + 0.08 = 0. A peak of 1 at
    // index 512 means the windows have a period of 1,024; spread over 1,023 steps they would peak
    // at 511.5 and miss the tolerance. Hann reads 0.8164966 there, the square root of 2/3, and not
    // 1.
    const Case cases[] = {
        {RozeManager::kWindowNone, 0, 1.0f},      {RozeManager::kWindowHamming, 0, 0.08f},
        {RozeManager::kWindowHamming, 512, 1.0f}, {RozeManager::kWindowHann, 512, 0.8164966f},
        {RozeManager::kWindowBlackman, 0, 0.0f},  {RozeManager::kWindowBlackman, 512, 1.0f},
    };
    for (const Case& c : cases) {
        engine.applyWindow(c.type, ones.data(), out.data(), kFrames);
        EXPECT_NEAR(out[c.index], c.expected, 1e-6) << "type " << c.type << " at " << c.index;
    }
}

// Bins 1..512 in a shuffled order: the 6 strongest (made huge here) are left out and the next
// 102 averaged, whatever their order.
TEST(BlockAnalysisTest, PeakLevelDropsTheSixStrongestAndAveragesTheNext102) {
    std::vector<float> values(512);
    std::iota(values.begin(), values.end(), 1.0f);
    for (std::size_t i = 506; i < 512; ++i)
        values[i] = 1e6f;
    std::vector<std::size_t> order(512);
    std::iota(order.begin(), order.end(), 0);
    // A small generator of its own, wrapping at 32 bits, gives the same order everywhere; the
    // result of std::shuffle depends on the library.
    std::uint32_t s = 3;
    for (std::size_t i = 511; i > 0; --i) {
        s = s * 1664525u + 1013904223u;
        std::swap(order[i], order[s % (i + 1)]);
    }
    std::vector<float> re(512), im(512, 0.0f), mags(512);
    for (std::size_t k = 0; k < 512; ++k)
        re[order[k]] = values[k] * 512.0f; // |X| / 512 gives the value
    for (double sensitivity : {1.0, 0.5}) {
        RozeManager engine;
        engine.setAudioSensitivityFactor(sensitivity);
        float meanDb = 0, peakDb = 0;
        engine.getFFTMagnitudesFromSplitComplex(SplitComplex{re.data(), im.data()}, kFrames,
                                                RozeManager::kWindowHamming, mags.data(), meanDb, peakDb);
        // The mean of 405 to 506 is 455.5. Letting in just one of the 1e6 values would lift it
        // above 10,000, so a cut that is off by one cannot pass.
        const double next102 = (405.0 + 506.0) / 2.0; // sorted positions 404..505 hold 405..506
        EXPECT_NEAR(peakDb, 20.0 * std::log10(next102 * sensitivity), 1e-3) << sensitivity;
        // The mean level, unlike the peak level, keeps the six strongest: (128,271 + 6,000,000) /
        // 512, about 11,969. The magnitudes are averaged first and only then turned into dB.
        const double mean = (std::accumulate(values.begin(), values.end(), 0.0) / 512.0) * sensitivity;
        EXPECT_NEAR(meanDb, 20.0 * std::log10(mean), 1e-3) << sensitivity;
        // The output magnitudes are the unscaled ones.
        EXPECT_FLOAT_EQ(mags[order[0]], 1.0f);
    }
}

// A tone inside the 300..2,000 Hz band lifts the band's peak and draws its mean frequency;
// the same tone outside the band leaves the band at the noise floor.
TEST(BlockAnalysisTest, TonesInsideAndOutsideTheBand) {
    struct Case {
        double hz;
        bool inside;
    };
    // Bins are 46.875 Hz wide, so bins 6 to 42 are centred on 281.25 to 1,968.75 Hz. 1,000 Hz
    // falls near bin 21 and 450 Hz near bin 10, while 150 Hz (bin 3) and 5,000 Hz (bin 107) fall
    // outside.
    const Case cases[] = {{1000.0, true}, {450.0, true}, {5000.0, false}, {150.0, false}};
    Harness quiet;
    // The same default seed as in the loop below, so each run has identical noise and the
    // difference in level comes from the tone alone.
    quiet.feed(noise(kFrames * 20, 0.001f));
    for (const Case& c : cases) {
        Harness h;
        auto x = noise(kFrames * 20, 0.001f);
        addTone(x, c.hz, 0.2f);
        h.feed(x);
        const auto& last = h.delegate.nodes.back();
        if (c.inside) {
            EXPECT_GT(last.tfrPeakOfMagnitudes(), 0.05) << c.hz;
            const auto& nodes = h.engine.detectorState().nodes;
            // The tolerance is about one bin width, as a tone between two bins shares its energy
            // among them.
            EXPECT_NEAR(nodes.back().meanFrequency, c.hz, 47.0) << c.hz;
        } else {
            EXPECT_LT(last.tfrPeakOfMagnitudes(), 0.005) << c.hz; // only the window's skirts reach the band
        }
        // The block level sees the tone wherever it is.
        EXPECT_GT(last.meanDecibels(), quiet.delegate.nodes.back().meanDecibels() + 10.0) << c.hz;
        EXPECT_EQ(last.frequencyPerBin(), 46.875);
        EXPECT_EQ(last.interval(), kInterval);
    }
}

// Bad blocks are refused before they touch the detector: after them a good block is
// analysed exactly as if they had never come.
TEST(BlockAnalysisTest, BadInputIsRefusedAndLeavesNoTrace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float sample; // put at index 100
        std::uint32_t frames;
        std::uint32_t minBin, maxBin;
        double rate;
    };
    // Each row breaks one rule and keeps the other arguments usable. A 1,024-sample block has bins
    // 0 to 511, so a top bin of 512 is already one too many, and 2,048 is refused for its length
    // although it is a power of two.
    const Case cases[] = {
        {"NaN sample", nan, kFrames, kMinBin, kMaxBin, kRate},
        {"infinite sample", -inf, kFrames, kMinBin, kMaxBin, kRate},
        {"sample far out of range", 1e6f, kFrames, kMinBin, kMaxBin, kRate},
        {"block longer than 1,024", 0.1f, 2048, kMinBin, kMaxBin, kRate},
        {"block not a power of two", 0.1f, 1000, kMinBin, kMaxBin, kRate},
        {"band beyond the spectrum", 0.1f, kFrames, 6, 512, kRate},
        {"band reversed", 0.1f, kFrames, 42, 6, kRate},
        {"band of a too-short block", 0.1f, kFrames, 0xFFFFFFFFu, 0, kRate},
        {"sample rate 0", 0.1f, kFrames, kMinBin, kMaxBin, 0.0},
        {"sample rate NaN", 0.1f, kFrames, kMinBin, kMaxBin, double(nan)},
    };
    const auto good = noise(kFrames * 3, 0.01f, 11);
    Harness reference;
    reference.feed(good);

    for (const Case& c : cases) {
        Harness h;
        h.feed(std::vector<float>(good.begin(), good.begin() + 2 * kFrames));
        // Never shorter than a full block, so index 100 exists, and long enough for block() to
        // copy all the frames of the 2,048 case.
        std::vector<float> bad(std::max<std::uint32_t>(c.frames, kFrames), 0.01f);
        bad[100] = c.sample;
        {
            QuietLog quiet;
            h.block(bad.data(), c.frames, c.minBin, c.maxBin, c.rate);
            EXPECT_NE(platform::Log::lastLine().find("Analysis refused"), std::string::npos) << c.name;
        }
        EXPECT_EQ(h.delegate.nodes.size(), 2u) << c.name;
        h.packetCount -= 1; // the refused block does not count
        h.timeIntoRecording -= c.frames / (c.rate > 0 ? c.rate : kRate);
        h.block(good.data() + 2 * kFrames);
        ASSERT_EQ(h.delegate.nodes.size(), 3u) << c.name;
        const auto& a = h.delegate.nodes[2];
        const auto& b = reference.delegate.nodes[2];
        // Exact equality is the point: a refused block that had slipped into the running averages
        // would shift these values, if only in the last bits.
        EXPECT_EQ(a.tfrPeakOfMagnitudes(), b.tfrPeakOfMagnitudes()) << c.name;
        EXPECT_EQ(a.tfrBackgroundNoiseLevelMag(), b.tfrBackgroundNoiseLevelMag()) << c.name;
        EXPECT_EQ(a.tfrStandardDeviationOfMagnitudes(), b.tfrStandardDeviationOfMagnitudes()) << c.name;
        EXPECT_EQ(a.magMeanOfFrequencyBinsForInterval()[20], b.magMeanOfFrequencyBinsForInterval()[20]) << c.name;
    }
}

TEST(BlockAnalysisTest, PacketClaimingMoreFramesThanItHoldsIsRefused) {
    Harness h;
    audio::RozeAnalysisPacket packet(512);
    packet.setNumFrames(1024);
    QuietLog quiet;
    // Band, rate and interval are all valid, so the refusal can only come from the claimed 1,024
    // frames against room for 512; going on would read past the samples.
    h.engine.audioAnalysisControlRoutineForPacket(packet, kInterval, kMinBin, kMaxBin, nullptr, h.fft, kRate);
    EXPECT_TRUE(h.delegate.nodes.empty());
}

// A shorter block (and a transform set-up of another size) is analysed with a transform of
// its own size.
TEST(BlockAnalysisTest, ShorterBlocksUseATransformOfTheirSize) {
    Harness h;
    auto x = noise(512, 0.001f);
    addTone(x, 1500.0, 0.2f);
    // Bins are twice as wide at 512 samples, so 3 to 21 covers the same frequencies as 6 to 42
    // does at 1,024. The 1,500 Hz tone sits exactly on bin 16, while the harness still hands over
    // its 1,024-point transform.
    h.block(x.data(), 512, 3, 21, kRate);
    ASSERT_EQ(h.delegate.nodes.size(), 1u);
    EXPECT_EQ(h.delegate.nodes[0].frequencyPerBin(), 93.75);
    EXPECT_EQ(h.delegate.nodes[0].binCount(), 256u);
    EXPECT_GT(h.delegate.nodes[0].tfrPeakOfMagnitudes(), 0.05);
}

TEST(BlockAnalysisTest, NoDelegateMeansAnalysedButNotDelivered) {
    Harness h;
    h.engine.setDelegate(nullptr);
    h.feed(noise(kFrames * 2, 0.01f));
    EXPECT_TRUE(h.delegate.nodes.empty());
    // Both blocks reached the detector's history, so a missing delegate stops only the delivery.
    EXPECT_EQ(h.engine.detectorState().recentRingCount, 2u);
}

TEST(BlockAnalysisTest, ConvertToMonoAveragesPairsOnlyForTwoChannels) {
    struct Case {
        std::uint32_t channels;
        std::vector<float> in, out;
    };
    // The work is done in place: the pairs (1, 3), (-2, 2) and (0.5, 0.5) become 2, 0, 0.5 at the
    // front, and the old values 2, 0.5, 0.5 stay behind them. Only the first 3 values are valid
    // mono afterwards.
    const Case cases[] = {
        {2, {1, 3, -2, 2, 0.5f, 0.5f}, {2, 0, 0.5f, 2, 0.5f, 0.5f}},
        {1, {1, 3, -2, 2}, {1, 3, -2, 2}},
        {3, {1, 3, -2, 2, 4, 4}, {1, 3, -2, 2, 4, 4}},
    };
    for (const Case& c : cases) {
        std::vector<float> data = c.in;
        audio::roze::convertToMono(data.data(), 3, c.channels);
        EXPECT_EQ(data, c.out) << c.channels;
    }
}

TEST(BlockAnalysisTest, StridedChecksumShiftsByPosition) {
    const std::vector<float> stereo = {1.0f, 0.0f, 1.0f, -1.0f, 2.0f, 0.0f};
    // Left channel: 1.0, 1.0, 2.0 shifted by 0, 1, 2.
    const std::uint32_t left = 0x3F800000u + (0x3F800000u << 1) + (0x40000000u << 2);
    EXPECT_EQ(audio::roze::calculateChecksumOfFloatArray(stereo.data(), 3, 2), left);
    // Starting one sample in picks the right channel: 0, -1, 0. The shift drops the sign bit,
    // giving 0x7F000000, where the packet's own checksum rotates it back in; the two sums are not
    // interchangeable.
    EXPECT_EQ(audio::roze::calculateChecksumOfFloatArray(stereo.data() + 1, 3, 2), 0xBF800000u << 1);
    EXPECT_EQ(audio::roze::calculateChecksumOfFloatArray(stereo.data(), 3, 0), 0u);
    std::vector<float> ones(40, 1.0f);
    std::uint32_t wrapped = 0;
    // The shift starts again from 0 at position 32, since shifting a 32-bit value by 32 or more is
    // undefined in C++.
    for (std::uint32_t i = 0; i < 40; ++i)
        wrapped += 0x3F800000u << (i % 32);
    EXPECT_EQ(audio::roze::calculateChecksumOfFloatArray(ones.data(), 40, 1), wrapped);
}

TEST(BlockAnalysisTest, LargestTimeIntervalNamesTheSlowestStep) {
    // Times are running totals, so a step's cost is its time less the one before: 1, 3, 0.5 and 3
    // ms. The earlier of the two 3 ms steps is named. The first entry is measured from 0, which is
    // why a single entry reports its whole time.
    const audio::roze::TimingList steps = {{"Start of Block.", 0.001},
                                           {"After writeAudioDataToFile", 0.004},
                                           {"After RozeAnalysisPacket Creation", 0.0045},
                                           {"After audioAnalysisControlRoutineForPacket", 0.0075}};
    EXPECT_EQ(audio::roze::getLargestTimeInterval(steps), "'After writeAudioDataToFile': 0.003000");
    EXPECT_EQ(audio::roze::getLargestTimeInterval({{"only", 0.25}}), "'only': 0.250000");
}

TEST(BlockAnalysisTest, RunningLevelOfARecordingOverTwoBlocks) {
    const std::vector<float> a = {1, -1, 1, -1}, b = {3, -3, 3, -3};
    std::vector<float> work(4);
    double sum = 0, squares = 0;
    float mean = 0, deviation = 0;
    audio::roze::meanAndStandardDeviationOfInput(a.data(), work.data(), 4, 1, sum, squares, mean, deviation);
    EXPECT_FLOAT_EQ(mean, 1.0f);
    EXPECT_FLOAT_EQ(deviation, 0.0f);
    // `sum` and `squares` carry over from the first call, and the 2 is the block's number counted
    // from 1, making 2 * 4 = 8 samples. Magnitudes are averaged, not signed values, which would
    // cancel to 0.
    audio::roze::meanAndStandardDeviationOfInput(b.data(), work.data(), 4, 2, sum, squares, mean, deviation);
    EXPECT_FLOAT_EQ(mean, 2.0f);
    EXPECT_NEAR(deviation, std::sqrt(8.0 / 7.0), 1e-6); // 1,1,1,1,3,3,3,3
    float m = 0, d = 0;
    audio::roze::standardDeviationAndMeanOfVector(b.data(), 4, m, d);
    EXPECT_FLOAT_EQ(m, 0.0f);
    // Here signs count: the mean is 0, and the squares sum to 36, divided by n - 1 = 3.
    EXPECT_NEAR(d, std::sqrt(12.0), 1e-5);
}

TEST(BlockAnalysisTest, FastProcessorAnswerFollowsTheOverrideAndIsCachedPerSession) {
    auto& store = platform::UserDefaults::standard();
    const std::string key(settings_keys::kIsFastProcessorOverrideSetting);
    // The settings store is shared, so a value left by an earlier run would change the first
    // answer; the key is removed again before the test ends.
    store.removeObject(key);
    const std::string machine = platform::Device::machine();
    // Only 64-bit ARM is fast; an x86-64 desktop is not.
    const bool armSixtyFour = machine == "aarch64" || machine == "arm64";
    RozeManager engine;
    EXPECT_EQ(engine.isFastProcessor(1.0), armSixtyFour);
    // Any stored value means slow, even YES; a running session keeps its first answer.
    store.setBool(key, true);
    // An argument of 1 works the answer out afresh; 50, and 2 further down, return the cached one
    // even though the setting has changed. On a machine that is not 64-bit ARM every answer is
    // false, so only ARM shows the override at work.
    EXPECT_EQ(engine.isFastProcessor(50.0), armSixtyFour);
    EXPECT_FALSE(engine.isFastProcessor(1.0));
    store.removeObject(key);
    EXPECT_FALSE(engine.isFastProcessor(2.0));
    EXPECT_EQ(engine.isFastProcessor(1.0), armSixtyFour);
}
