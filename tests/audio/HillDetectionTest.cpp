// The detector over many blocks: background tracking, the interval and baseline means, the
// sensitivity rules, and the hill state machine from start to features.

#include "AnalysisHarness.h"

#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace analysis_test;

namespace {

struct QuietLog {
    QuietLog() { platform::Log::setQuiet(true); }
    ~QuietLog() { platform::Log::setQuiet(false); }
};

// A burst whose level grows by `growth` per block over `riseBlocks` blocks, then dies away
// over `decaySeconds`: a 700 Hz voice with two harmonics.
void addSwell(std::vector<float>& x, double at, float top, int riseBlocks, double growth, double decaySeconds) {
    const std::size_t start = static_cast<std::size_t>(at * kRate);
    const double rise = riseBlocks * double(kFrames);
    const std::size_t total = static_cast<std::size_t>(rise + decaySeconds * kRate);
    for (std::size_t j = 0; j < total && start + j < x.size(); ++j) {
        const double envelope = double(j) < rise ? std::pow(growth, (double(j) - rise) / kFrames)
                                                 : std::exp(-(double(j) - rise) / kRate / (decaySeconds / 4));
        double v = 0;
        for (int h = 1; h <= 3; ++h)
            v += std::sin(2.0 * std::numbers::pi * 700.0 * h * double(j) / kRate) / h;
        x[start + j] += static_cast<float>(top * envelope * v);
    }
}

// A room: white noise with a steady hum in the band, so the band's spectrum is not flat.
std::vector<float> room(double seconds, float level = 0.01f) {
    auto x = noise(static_cast<std::size_t>(kRate * seconds), level);
    addTone(x, 440, 2 * level);
    addTone(x, 1250, level);
    return x;
}

// 16-bit PCM mono WAV samples as floats.
std::vector<float> readWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> out;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + pos + 4, 4);
        if (std::string(bytes.data() + pos, 4) == "data") {
            for (std::size_t i = 0; i + 1 < length && pos + 8 + i + 1 < bytes.size(); i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + pos + 8 + i, 2);
                out.push_back(float(v) / 32768.0f);
            }
            break;
        }
        pos += 8 + length + (length & 1);
    }
    return out;
}

std::size_t countState(const std::vector<audio::RozeSamplePacket>& packets, std::int64_t state) {
    return std::size_t(
        std::count_if(packets.begin(), packets.end(), [&](const auto& p) { return p.tfrHillState() == state; }));
}

} // namespace

TEST(HillDetectionTest, BackgroundStartsAtDefaultsThenTracksTheQuietestRecentBlocks) {
    Harness h;
    h.feed(noise(kFrames * 10, 0.01f));
    for (const auto& p : h.delegate.nodes) {
        EXPECT_EQ(p.tfrBackgroundNoiseLevelMag(), 0.01);
        EXPECT_EQ(p.tfrBackgroundNoiseLevelMagStandardDeviation(), 0.001);
        EXPECT_NEAR(p.tfrBackgroundNoiseLevelDecibels(), -40.0, 1e-4);
    }
    h.feed(noise(kFrames * 35, 0.001f, 3)); // 45 blocks so far: 35 quiet
    const auto& d = h.engine.detectorState();
    const float quietMinimum = d.recentRing[d.recentRingCount - 1];
    EXPECT_NE(h.delegate.nodes.back().tfrBackgroundNoiseLevelMag(), 0.01);
    h.feed(noise(kFrames * 39, 0.01f, 5)); // the quietest of the last 40 is still a quiet one
    EXPECT_LT(*std::min_element(d.recentRing.begin(), d.recentRing.end()), 2 * quietMinimum);
    h.feed(noise(kFrames * 1, 0.01f, 6)); // now all 40 are loud
    EXPECT_GT(*std::min_element(d.recentRing.begin(), d.recentRing.end()), 5 * quietMinimum);

    // The window keeps 20 seconds: 937 blocks at 1,024 frames and 48,000 Hz.
    EXPECT_EQ(d.backgroundWindowCapacity, 937u);
    h.engine.setDelegate(nullptr);
    h.feed(noise(kFrames * 900, 0.01f, 8));
    EXPECT_EQ(d.backgroundWindowCount, 937u);
}

TEST(HillDetectionTest, IntervalMeanRunsInCyclesOfThreeBlocks) {
    Harness h;
    h.engine.setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    std::vector<float> loud(kFrames), quiet(kFrames);
    addTone(loud, 1000, 0.5f);
    addTone(quiet, 1000, 0.1f);
    for (const auto* block : {&loud, &quiet, &quiet, &loud, &loud, &quiet, &quiet})
        h.block(block->data());
    const float accumulated[] = {1, 2, 3, 1, 2, 3, 1};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(h.delegate.nodes[i].magMeanOfFrequencyBinsAccumulationInterval(), accumulated[i] * kInterval, 1e-6)
            << i;
    // The 1,000 Hz bin (21): a new cycle starts from its own block; within a cycle the mean
    // of the blocks so far.
    auto bin = [&](std::size_t i) { return h.delegate.nodes[i].magMeanOfFrequencyBinsForInterval()[21]; };
    EXPECT_NEAR(bin(1), (bin(0) + bin(6)) / 2, 1e-6); // loud, quiet
    EXPECT_NEAR(bin(3), bin(0), 1e-6);                // a new cycle, loud again
    EXPECT_NEAR(bin(4), bin(0), 1e-6);                // loud, loud
    EXPECT_NEAR(bin(6), h.delegate.nodes[6].magMeanOfFrequencyBinsForInterval()[21], 0);
}

TEST(HillDetectionTest, BaselineIsZeroUntilAQuietBlockThenCountsAtMost200) {
    Harness h;
    QuietLog quiet;
    // Band sums far above the 0.01 default background: nothing quiet yet.
    h.feed(noise(kFrames * 5, 0.5f));
    for (const auto& p : h.delegate.nodes)
        for (std::size_t k = 0; k < 512; ++k)
            ASSERT_EQ(p.magMeanOfBaselineFrequencyBinsForInterval()[k], 0.0f);

    // A room growing quieter block by block: each block is below the recent background.
    Harness q;
    Noise n(5);
    for (int b = 0; b < 250; ++b) {
        std::vector<float> block(kFrames);
        const float level = 0.01f * std::pow(0.99f, float(b));
        for (float& s : block)
            s = level * n.next();
        q.block(block.data());
    }
    const auto& d = q.engine.detectorState();
    EXPECT_EQ(d.baselineCount, 200.0f);
    for (float v : d.baselineAccumulator) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 100.0f);
    }
    const float* baseline = q.delegate.nodes.back().magMeanOfBaselineFrequencyBinsForInterval();
    EXPECT_GT(baseline[20], 0.0f);
    EXPECT_LT(baseline[20], 0.01f);
}

// A new sensitivity moves the start threshold at once; whether the detector starts afresh
// depends on automatic sensitivity and on how far the factor moved.
TEST(HillDetectionTest, SensitivityChangesMoveTheThresholdAndResetOnlyWhenFarEnough) {
    struct Case {
        bool autoOn;
        double to;
        bool resets;
    };
    const Case cases[] = {{true, 1.05, false}, {true, 1.2, true}, {false, 1.05, true}, {true, 0.8, true}};
    for (const Case& c : cases) {
        Harness h;
        h.engine.setIsAutoAudioSensitivityOn(c.autoOn);
        h.feed(noise(kFrames * 5, 0.001f));
        EXPECT_EQ(h.engine.detectorState().perBinCount, 5.0f);
        h.engine.setAudioSensitivityFactor(c.to);
        h.feed(noise(kFrames, 0.001f, 9));
        const auto& d = h.engine.detectorState();
        EXPECT_NEAR(d.startThreshold, 15.0 / std::pow(c.to, 0.7), 1e-5) << c.to;
        EXPECT_EQ(d.perBinCount, c.resets ? 1.0f : 6.0f) << "auto " << c.autoOn << " to " << c.to;
    }
}

// A session's first block resets the detector unless automatic sensitivity carries what was
// learnt over; either way the block geometry is known from the very first block.
TEST(HillDetectionTest, SessionStartResetsUnlessAutomaticSensitivityCarriesOver) {
    for (bool autoOn : {false, true}) {
        Harness h;
        h.engine.setIsAutoAudioSensitivityOn(autoOn);
        h.engine.setAudioSensitivityFactor(1.05); // within 0.1 of the first factor: no reset
        h.feed(noise(kFrames * 4, 0.001f));
        const auto& d = h.engine.detectorState();
        EXPECT_EQ(d.frequencyPerBin, 46.875f);
        EXPECT_FLOAT_EQ(d.secondsPerBlock, float(kInterval));
        EXPECT_EQ(d.bandLength, 37);
        EXPECT_EQ(h.delegate.nodes[0].frequencyPerBin(), 46.875);
        h.newSession();
        h.feed(noise(kFrames * 2, 0.001f, 4));
        EXPECT_EQ(d.perBinCount, autoOn ? 6.0f : 2.0f) << autoOn;
    }
}

TEST(HillDetectionTest, SynthesisedBurstRunsThroughAHillToItsFeatures) {
    Harness h;
    h.engine.setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    auto x = room(5.0);
    addSwell(x, 3.0, 0.3f, 8, 1.6, 0.4);
    h.feed(x);

    ASSERT_EQ(h.delegate.hills.size(), 1u);
    const auto& hill = h.delegate.hills[0];
    // The hill's packet comes just before the same block's node packet, which reads state 0.
    const auto& calls = h.delegate.calls;
    const auto at = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.first; });
    ASSERT_NE(at + 1, calls.end());
    EXPECT_FALSE((at + 1)->first);
    const auto& sameBlock = h.delegate.nodes[(at + 1)->second];
    EXPECT_EQ(sameBlock.currentTime(), hill.currentTime());
    EXPECT_EQ(sameBlock.tfrHillState(), 0);
    EXPECT_EQ(sameBlock.tfrHillTotalDuration(), hill.tfrHillTotalDuration());

    // The hill began at the burst and ended after it.
    double started = -1;
    float highest = 0;
    const double firstNode = hill.currentTime() - hill.tfrHillTotalDuration() + kInterval / 2;
    for (const auto& p : h.delegate.nodes) {
        if (p.tfrHillState() == 1 && started < 0)
            started = p.currentTime();
        if (p.currentTime() > firstNode && p.currentTime() <= hill.currentTime())
            highest = std::max(highest, float(p.tfrPeakOfMagnitudes()));
    }
    EXPECT_GT(started, 2.9);
    EXPECT_LT(started, 3.0 + 10 * kInterval);
    EXPECT_GT(hill.currentTime(), 3.0 + 8 * kInterval);

    // Its nodes are one block apart: the duration is the node count in blocks.
    EXPECT_NEAR(hill.tfrHillTotalDuration(), double(hill.tfrHillObservations()) * kInterval, 1e-5);
    EXPECT_GT(hill.tfrHillAscentDuration(), 0.0);
    EXPECT_GT(hill.tfrHillDescentDuration(), 0.0);
    EXPECT_LE(hill.tfrHillAscentDuration() + hill.tfrHillDescentDuration(), hill.tfrHillTotalDuration() + 1e-9);
    EXPECT_GT(hill.tfrHillAscentSlope(), 0.0);
    EXPECT_LT(hill.tfrHillDescentSlope(), 0.0);
    EXPECT_FLOAT_EQ(float(hill.tfrHillAscentMaximumMag()), highest);
    EXPECT_LT(hill.tfrHillStartingMagnitude(), 0.1 * highest);
    EXPECT_GT(hill.tfrHillAscentMeanFrequency(), 600.0);
    EXPECT_LT(hill.tfrHillAscentMeanFrequency(), 1500.0);
    ASSERT_GE(hill.tfrHillPeaks().numberOfPeaks, 1.0f);
    EXPECT_LE(hill.tfrHillPeaks().maximumPeakMag, float(hill.tfrHillAscentMaximumMag()));
    // The rising blocks' spectrum shows the burst's 700 Hz voice (bin 15) well above the room.
    EXPECT_GT(hill.hillAscentMagMeanOfBins()[15], 10 * hill.magMeanOfBaselineFrequencyBinsForInterval()[15]);
    EXPECT_EQ(countState(h.delegate.nodes, 2), 0u);
}

// A recorded dog barking twice, played twice into a quiet room: every hill closes within a
// playing.
TEST(HillDetectionTest, RecordedBarksEachCloseAHill) {
    const auto barks = readWav(testsupport::soundPath("gcompris_farm_dog.wav"));
    ASSERT_GT(barks.size(), 40000u);
    const double plays[] = {3.0, 5.5};
    for (bool autoOn : {false, true}) {
        Harness h;
        h.engine.setIsAutoAudioSensitivityOn(autoOn);
        auto x = room(8.0, 0.002f);
        for (double at : plays)
            for (std::size_t i = 0; i < barks.size(); ++i)
                x[std::size_t(at * kRate) + i] += 0.1f * barks[i];
        h.feed(x);
        int perPlay[2] = {0, 0};
        for (const auto& hill : h.delegate.hills) {
            const double end = hill.currentTime();
            const double start = end - hill.tfrHillTotalDuration();
            bool inside = false;
            for (int k = 0; k < 2; ++k)
                if (start > plays[k] - 0.3 && end < plays[k] + 1.5) {
                    inside = true;
                    ++perPlay[k];
                }
            EXPECT_TRUE(inside) << "auto " << autoOn << ": a hill from " << start << " to " << end;
        }
        // With automatic sensitivity (the mode bark scoring runs in) every playing is heard;
        // the fixed threshold hears at least the first.
        EXPECT_GE(perPlay[0], 1) << "auto " << autoOn;
        if (autoOn) {
            EXPECT_GE(perPlay[1], 1);
        }
    }
}

// Steady sounds that start abruptly (a siren's wail, an idling engine) start hills that never
// rise the way a hill must: once such a hill has run longer than a run of barks it is dropped
// as a false start, instead of completing with every peak it has gathered as many barks.
TEST(HillDetectionTest, SteadySoundsEndAsFalseStartsNotAsLongHills) {
    struct Case {
        const char* name;
        bool sweep;
    } cases[] = {{"siren", true}, {"engine", false}};
    for (const auto& c : cases) {
        for (bool autoOn : {false, true}) {
            Harness h;
            h.engine.setIsAutoAudioSensitivityOn(autoOn);
            auto x = room(14.0, 0.002f);
            const std::size_t from = static_cast<std::size_t>(3.0 * kRate);
            const std::size_t to = static_cast<std::size_t>(11.0 * kRate);
            double phase = 0;
            for (std::size_t i = from; i < to; ++i) {
                const double t = double(i - from) / kRate;
                const double hz = c.sweep ? 900.0 + 300.0 * std::sin(2.0 * std::numbers::pi * 0.8 * t) : 620.0;
                phase += 2.0 * std::numbers::pi * hz / kRate;
                const double wobble = c.sweep ? 1.0 : 1.0 + 0.3 * std::sin(2.0 * std::numbers::pi * 6.0 * t);
                x[i] += static_cast<float>(0.2 * wobble * (std::sin(phase) + 0.4 * std::sin(2.0 * phase)));
            }
            h.feed(x);
            for (const auto& hill : h.delegate.hills)
                EXPECT_LE(hill.tfrHillTotalDuration(), 1.2) << c.name << " auto " << autoOn;
            EXPECT_GE(countState(h.delegate.nodes, 1), 1u) << c.name << " auto " << autoOn;
        }
    }
}

// A faint blip in a very quiet room starts a hill that never rises properly: it is dropped as
// a false start, reported with state 2 and without features.
TEST(HillDetectionTest, FaintBlipIsAFalseStart) {
    Harness h;
    h.engine.setIsAutoAudioSensitivityOn(true);
    auto x = noise(static_cast<std::size_t>(kRate * 4), 1e-5f);
    addBark(x, 2.0, 1e-4f, 0.05);
    h.feed(x);
    EXPECT_TRUE(h.delegate.hills.empty());
    const auto& nodes = h.delegate.nodes;
    const auto falseStart =
        std::find_if(nodes.begin(), nodes.end(), [](const auto& p) { return p.tfrHillState() == 2; });
    ASSERT_NE(falseStart, nodes.end());
    EXPECT_EQ((falseStart - 1)->tfrHillState(), 1);
    EXPECT_EQ(falseStart->tfrHillTotalDuration(), 0.0);
    EXPECT_EQ(falseStart->tfrHillPeaks().numberOfPeaks, 0.0f);
    EXPECT_EQ(h.engine.detectorState().hillState, 0);
}

// An interruption or a block-size restart marks the next delivered packet with state 7 and is
// taken once; an interruption also drops a running hill without features.
TEST(HillDetectionTest, InterruptionAndRestartMarkTheNextPacket) {
    struct Case {
        bool interruption;
        bool duringHill;
    };
    auto x = room(4.0);
    addSwell(x, 3.0, 0.3f, 8, 1.6, 0.4);
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        Harness h;
        const std::size_t flagBlock = c.duringHill ? std::size_t((3.0 + 10 * kInterval) * kRate) / kFrames : 50;
        h.feed(std::vector<float>(x.begin(), x.begin() + flagBlock * kFrames));
        ASSERT_EQ(h.engine.detectorState().hillState, c.duringHill ? 1 : 0);
        if (c.interruption)
            h.engine.setBHasBeenAnAudioInterruption(true);
        else
            h.engine.setBHasBeenAnAudioRestartFor4096PktChange(true);
        h.feed(std::vector<float>(x.begin() + flagBlock * kFrames, x.end()));

        const auto& marked = h.delegate.nodes[flagBlock];
        EXPECT_EQ(marked.tfrHillState(), 7);
        EXPECT_EQ(countState(h.delegate.nodes, 7), 1u);
        EXPECT_FALSE(h.engine.bHasBeenAnAudioInterruption());
        EXPECT_FALSE(h.engine.bHasBeenAnAudioRestartFor4096PktChange());
        // Dropped by the interruption, the burst's hill never reports features; a restart
        // leaves the hill to finish.
        if (c.duringHill) {
            EXPECT_EQ(h.delegate.hills.empty(), c.interruption);
        }
    }
}

TEST(HillDetectionTest, UndeliveredPacketLeavesTheInterruptionToTheNextOne) {
    Harness h;
    h.feed(noise(kFrames * 3, 0.01f));
    h.engine.setBHasBeenAnAudioInterruption(true);
    h.engine.setDelegate(nullptr);
    h.feed(noise(kFrames, 0.01f, 2));
    EXPECT_TRUE(h.engine.bHasBeenAnAudioInterruption());
    h.engine.setDelegate(&h.delegate);
    h.feed(noise(kFrames * 2, 0.01f, 3));
    ASSERT_EQ(h.delegate.nodes.size(), 5u);
    EXPECT_EQ(h.delegate.nodes[3].tfrHillState(), 7);
    EXPECT_NE(h.delegate.nodes[4].tfrHillState(), 7);
}

// A dog barking on and on: its recording (two barks a playing) played back to back with short
// breaths. Barks in a row make a hill longer than one bark, and one hill may hold the barks of
// two playings; but every playing must end in a completed hill, none dropped as a false start.
TEST(HillDetectionTest, BarksInARowCompleteTheirHills) {
    for (const char* fixture : {"tuxpaint_dog.wav", "gcompris_farm_dog.wav"}) {
        const auto barks = readWav(testsupport::soundPath(fixture));
        ASSERT_GT(barks.size(), 40000u) << fixture;
        const double length = double(barks.size()) / kRate;
        Harness h;
        h.engine.setIsAutoAudioSensitivityOn(true);
        auto x = room(16.0, 0.002f);
        std::vector<double> plays;
        for (double at = 3.0; at + length < 14.0; at += length + 0.4) {
            plays.push_back(at);
            for (std::size_t i = 0; i < barks.size(); ++i)
                x[std::size_t(at * kRate) + i] += 0.1f * barks[i];
        }
        h.feed(x);
        EXPECT_EQ(countState(h.delegate.nodes, 2), 0u) << fixture;
        for (double at : plays) {
            const bool heard = std::any_of(h.delegate.hills.begin(), h.delegate.hills.end(), [&](const auto& hill) {
                const double end = hill.currentTime();
                return end - hill.tfrHillTotalDuration() < at + length && end > at;
            });
            EXPECT_TRUE(heard) << fixture << ": the playing at " << at << " s";
        }
    }
}
