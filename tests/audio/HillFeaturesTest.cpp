// The node-list pruning, the features of a finished hill and the peak counter, on known
// sequences.

#include "audio/RozeHillAnalysis.h"
#include "audio/RozeManager.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using audio::RozeHillNode;
using audio::RozeHillPeaks;
using audio::RozeManager;

namespace {

// Seconds between neighbouring nodes. A magnitude change of 1 from one node to the next is
// therefore a slope of 50 per second, which is the scale of the slopes expected below.
constexpr double kBlock = 0.02;

// Builds a hill with one node per peak, the first at time 0. Deviation and mean frequency grow
// with the index (node 3 has 0.3 and 800), so an expected mean shows exactly which nodes were
// averaged.
std::vector<RozeHillNode> nodesOf(const std::vector<float>& peaks) {
    std::vector<RozeHillNode> nodes(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        nodes[i].peakMagnitude = peaks[i];
        nodes[i].secondsFromHillStart = double(i) * kBlock;
        nodes[i].stddevPeakMagnitude = 0.1f * float(i);
        nodes[i].meanFrequency = 500.0f + 100.0f * float(i);
    }
    return nodes;
}

// Reduces nodes to their peak magnitudes so a pruned list compares directly with the expected one.
// Pruning must leave the kept values unchanged and in order, since the comparison is exact.
std::vector<float> peaksOf(const std::vector<RozeHillNode>& nodes) {
    std::vector<float> out;
    for (const auto& n : nodes)
        out.push_back(n.peakMagnitude);
    return out;
}

} // namespace

TEST(HillFeaturesTest, PruningKeepsTheRisingRunThatEndsTheList) {
    struct Case {
        const char* name;
        std::vector<float> peaks, kept;
    };
    // The run is read back from the end of the list. In {1, 9, 9, 9, 2, 3} it starts at 2, and the
    // three 9s stay because the 1 before them is lower still. Seven 9s are too many to bridge, so
    // only {2, 3} is left. In {5, 1, 2, 3} nothing lower precedes the 5, so it goes. Equal
    // neighbours do not count as a rise: {2, 2} keeps just its last node.
    const Case cases[] = {
        {"rising from the first node", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"one higher node before the run", {5, 1, 2, 3}, {1, 2, 3}},
        {"higher nodes before the run", {5, 4, 1, 2, 3}, {1, 2, 3}},
        {"a one-node bump inside the rise", {1, 2, 3, 2.5f, 4, 5}, {1, 2, 3, 2.5f, 4, 5}},
        {"a plateau of three not-lower nodes", {1, 9, 9, 9, 2, 3}, {1, 9, 9, 9, 2, 3}},
        {"a plateau of seven not-lower nodes", {1, 9, 9, 9, 9, 9, 9, 9, 2, 3}, {2, 3}},
        {"a rise after a lower node ends the search", {1, 5, 2, 5, 3, 4}, {2, 5, 3, 4}},
        {"the search starts again from a lower node", {0, 1, 9, 2, 9, 9, 9, 3, 4}, {0, 1, 9, 2, 9, 9, 9, 3, 4}},
        {"a fall at the end leaves only the last node", {1, 2, 3, 1}, {1}},
        {"two equal nodes", {2, 2}, {2}},
        {"one node", {7}, {7}},
    };
    for (const Case& c : cases) {
        auto nodes = nodesOf(c.peaks);
        audio::roze::retainAscendingHillNodesOnly(nodes);
        EXPECT_EQ(peaksOf(nodes), c.kept) << c.name;
    }
    // An empty list has no last node to start from; it must come back empty.
    std::vector<RozeHillNode> none;
    audio::roze::retainAscendingHillNodesOnly(none);
    EXPECT_TRUE(none.empty());
    // This list only falls, so there is no earlier ascent to find and the expected result is the
    // index passed in, 1.
    EXPECT_EQ(audio::roze::checkHillNodesForPriorAscent(nodesOf({3, 2, 1}), 1, 1.0f), 1u);
}

TEST(HillFeaturesTest, FeaturesOfARiseTopAndFall) {
    const auto nodes = nodesOf({1, 2, 4, 8, 6, 3, 2});
    audio::RozeSamplePacket packet(48000.0, 1024);
    // The last argument equals the highest node's magnitude, here node 3.
    audio::roze::analyseHillNodes(nodes, packet, 8.0f);
    EXPECT_NEAR(packet.tfrHillTotalDuration(), 7 * kBlock, 1e-9); // seven nodes, one block each
    EXPECT_EQ(packet.tfrHillObservations(), 7);
    EXPECT_EQ(packet.tfrHillStartingMagnitude(), 1.0);
    // The ascent spans nodes 0 to 3 and the descent nodes 3 to 6. These are gaps between nodes, so
    // together they make six blocks, one fewer than the total, which counts every node as a block.
    EXPECT_NEAR(packet.tfrHillAscentDuration(), 3 * kBlock, 1e-9);
    // The slope is that of the steepest single step, not the average over the ascent: (8 - 4) /
    // 0.02 = 200, while the whole rise would give (8 - 1) / 0.06, about 117.
    EXPECT_NEAR(packet.tfrHillAscentSlope(), 200.0, 1e-3);
    EXPECT_EQ(packet.tfrHillAscentMaximumMag(), 8.0);
    EXPECT_NEAR(packet.tfrHillAscentMeanStdOverBg(), (0.1 + 0.2 + 0.3) / 3, 1e-6);
    EXPECT_NEAR(packet.tfrHillAscentMeanFrequency(), 700.0, 1e-3); // nodes 1..3: 600, 700, 800
    EXPECT_NEAR(packet.tfrHillDescentDuration(), 3 * kBlock, 1e-9);
    // Again the steepest step, from 6 to 3: -3 / 0.02 = -150. The steps on either side give -100
    // and -50.
    EXPECT_NEAR(packet.tfrHillDescentSlope(), -150.0, 1e-3);
    // The descent means cover nodes 5 and 6 only. Node 4, the first after the top, is left out:
    // with it the deviation would be 0.5 and the frequency 1000.
    EXPECT_NEAR(packet.tfrHillDescentMeanStdOverBg(), (0.5 + 0.6) / 2, 1e-6);
    EXPECT_NEAR(packet.tfrHillDescentMeanFrequency(), 1050.0, 1e-3);
    EXPECT_EQ(packet.tfrHillDescentMinimumMag(), 0.0);
    // The one turn is the top, above 80 % of the maximum.
    EXPECT_NEAR(packet.tfrHillPeakPlateauDuration(), kBlock, 1e-9);
    EXPECT_EQ(packet.tfrHillValleyPlateauDuration(), 0.0);
    EXPECT_EQ(packet.tfrHillMiddleFlipFlopping(), 0.0);
    EXPECT_EQ(packet.tfrHillLeadingFlipFlopping(), 0.0);

    const RozeHillPeaks& peaks = packet.tfrHillPeaks();
    // Fatal on a mismatch, because the lines below index the first peak.
    ASSERT_EQ(peaks.numberOfPeaks, 1.0f);
    EXPECT_EQ(peaks.peakData[0].peakIndex, 4.0f); // node 3, one place on in the table
    EXPECT_EQ(peaks.peakData[0].peakMag, 8.0f);
    EXPECT_EQ(peaks.peakData[0].peakMeanFreq, 800.0f);
    EXPECT_EQ(peaks.peakData[0].priorValleyIndex, 0.0f);
    // With the same shift of one place, position 6 is node 5.
    EXPECT_EQ(peaks.peakData[0].postValleyIndex, 6.0f);
    EXPECT_EQ(peaks.meanPeakMag, 8.0f);
    EXPECT_EQ(peaks.stddevOfPeakMagnitudes, 0.0f);
}

// A hill that never reaches 1.5 times its start spends all its turning time leading.
TEST(HillFeaturesTest, LowHillTurnsAreAllLeading) {
    // The direction turns at 1.1, 1.05 and 1.15, and each turn adds one block of leading time. The
    // top of 1.15 stays below 1.5 times the start.
    const auto nodes = nodesOf({1.0f, 1.1f, 1.05f, 1.15f, 1.0f});
    audio::RozeSamplePacket packet(48000.0, 1024);
    platform::Log::setQuiet(true);
    audio::roze::analyseHillNodes(nodes, packet, 1.15f);
    // The quiet setting is shared by the whole process, so it is put back for the tests that
    // follow.
    platform::Log::setQuiet(false);
    EXPECT_NEAR(packet.tfrHillLeadingFlipFlopping(), 3 * kBlock, 1e-9);
    EXPECT_EQ(packet.tfrHillPeakPlateauDuration() + packet.tfrHillValleyPlateauDuration() +
                  packet.tfrHillMiddleFlipFlopping(),
              0.0);
}

TEST(HillFeaturesTest, NodesAtTheSameTimeOnlyLog) {
    auto nodes = nodesOf({1, 2, 3});
    // The magnitude still rises by 1 here while the time step is zero, so the slope would divide
    // by zero. The analysis must carry on and still count all three nodes.
    nodes[2].secondsFromHillStart = nodes[1].secondsFromHillStart; // an undefined slope
    audio::RozeSamplePacket packet(48000.0, 1024);
    platform::Log::setQuiet(true);
    audio::roze::analyseHillNodes(nodes, packet, 3.0f);
    platform::Log::setQuiet(false);
    EXPECT_EQ(packet.tfrHillObservations(), 3);
}

TEST(HillFeaturesTest, PeakCountingOnKnownSequences) {
    struct Case {
        const char* name;
        std::vector<float> m; // position 0 is never walked
        std::int32_t first;
        // Compared with the rise from the valley, not with the height: in the last case 1.2 and
        // 1.3 both exceed 0.5, but they rise at most 0.3 above the starting 1, so no peak counts.
        float threshold;
        std::vector<std::vector<float>>
            peaks; // {priorValleyIndex, priorValleyMag, peakIndex, peakMag, postValleyIndex, postValleyMag}
    };
    // Before any peak has closed, the prior valley has index 0 but the magnitude of position 1, as
    // in the first case: index 0, magnitude 1. A sequence still rising at its end takes the last
    // position as the closing valley, even though it is higher than the peak.
    const Case cases[] = {
        {"a rise, a fall to a valley and a small rise", {0, 1, 3, 2, 1, 1.3f, 1.4f}, 1, 0.5f, {{0, 1, 2, 3, 4, 1}}},
        {"still rising at the end", {0, 1, 2, 3, 4}, 1, 0.5f, {{0, 1, 3, 3, 4, 4}}},
        {"a one-sample dip that jumps back does not close",
         {0, 1, 3, 2.9f, 5, 4, 3, 1, 1.5f},
         1,
         0.5f,
         {{0, 1, 4, 5, 7, 1}}},
        {"a valley that drops much further does not close",
         {0, 0.1f, 2, 1, 0.5f, 0.8f, 0.1f, 0.1f},
         1,
         0.3f,
         {{0, 0.1f, 2, 2, 7, 0.1f}}},
        {"a peak closing before the first index is not counted",
         {0, 1, 3, 1, 1.2f, 4, 1, 1.2f},
         4,
         0.5f,
         {{3, 1, 5, 4, 6, 1}}},
        {"two peaks",
         {0, 0.1f, 2, 1, 0.1f, 1, 4, 1, 0.1f, 0.1f},
         1,
         0.5f,
         {{0, 0.1f, 2, 2, 4, 0.1f}, {4, 0.1f, 6, 4, 9, 0.1f}}},
        {"nothing above the threshold", {0, 1, 1.2f, 1.1f, 1.3f}, 1, 0.5f, {}},
    };
    for (const Case& c : cases) {
        // Each position gets its own frequency, 100 times its index, so the frequency check below
        // proves that the value was read at the peak itself.
        std::vector<float> f(c.m.size());
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = 100.0f * float(i);
        // The fourth argument is the last index to walk, not a count, hence the size minus one.
        const RozeHillPeaks result =
            audio::roze::countPeaksInBins(c.m.data(), f.data(), c.first, std::uint32_t(c.m.size() - 1), c.threshold);
        // The sizes must agree before the loop indexes both lists; a mismatch ends the whole test,
        // including the remaining cases.
        ASSERT_EQ(result.peakData.size(), c.peaks.size()) << c.name;
        EXPECT_EQ(result.numberOfPeaks, float(c.peaks.size())) << c.name;
        for (std::size_t k = 0; k < c.peaks.size(); ++k) {
            const auto& p = result.peakData[k];
            const auto& e = c.peaks[k];
            EXPECT_EQ(p.priorValleyIndex, e[0]) << c.name << " peak " << k;
            EXPECT_FLOAT_EQ(p.priorValleyMag, e[1]) << c.name << " peak " << k;
            EXPECT_EQ(p.peakIndex, e[2]) << c.name << " peak " << k;
            EXPECT_FLOAT_EQ(p.peakMag, e[3]) << c.name << " peak " << k;
            EXPECT_EQ(p.postValleyIndex, e[4]) << c.name << " peak " << k;
            EXPECT_FLOAT_EQ(p.postValleyMag, e[5]) << c.name << " peak " << k;
            EXPECT_EQ(p.peakMeanFreq, 100.0f * e[2]) << c.name << " peak " << k;
        }
    }
}

TEST(HillFeaturesTest, PeakStatistics) {
    // Two peaks of 2 and 4: mean 3, deviation sqrt(2).
    const std::vector<float> two = {0, 0.1f, 2, 1, 0.1f, 1, 4, 1, 0.1f, 0.1f};
    // The statistics depend on magnitudes alone, so zeros serve as frequencies. At ten entries the
    // list also covers the shorter sequences below.
    const std::vector<float> f(two.size(), 0.0f);
    RozeHillPeaks r = audio::roze::countPeaksInBins(two.data(), f.data(), 1, 9, 0.5f);
    EXPECT_FLOAT_EQ(r.meanPeakMag, 3.0f);
    // The squared distances from the mean, 1 and 1, are divided by the count less one: 2 / 1 = 2.
    // Dividing by the count would give a deviation of 1.
    EXPECT_FLOAT_EQ(r.stddevOfPeakMagnitudes, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(r.maximumPeakMag, 4.0f);
    // One peak: the mean of one value is that value, with no spread.
    const std::vector<float> one = {0, 1, 3, 2, 1, 1.3f, 1.4f};
    r = audio::roze::countPeaksInBins(one.data(), f.data(), 1, 6, 0.5f);
    EXPECT_FLOAT_EQ(r.meanPeakMag, 3.0f);
    // With one peak the count less one is zero, so the deviation has to come out as 0 rather than
    // as an undefined quotient.
    EXPECT_EQ(r.stddevOfPeakMagnitudes, 0.0f);
    // No walk below index 1; the maximum of an empty or non-positive range is 0.
    const std::vector<float> neg = {-1, -2, -3};
    r = audio::roze::countPeaksInBins(neg.data(), f.data(), 0, 0, 0.5f);
    EXPECT_EQ(r.numberOfPeaks, 0.0f);
    EXPECT_EQ(r.maximumPeakMag, 0.0f);
    EXPECT_EQ(r.meanPeakMag, 0.0f);
}
