// Colour statistics: peaks merged by colour, the six colours of a packet, the stored peak
// magnitudes, the two major colours and a frequency range above the spectrum.

#include "ModelTestSupport.h"

#include "frame/UIColorProperties.h"
#include "session/AudioModel_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace model_test;
using session::AudioModel;
namespace ucp = frame::UIColorProperties;

namespace {

audio::RozeHillPeak peak(float hz, float mag) {
    audio::RozeHillPeak p;
    p.peakMeanFreq = hz;
    p.peakMag = mag;
    return p;
}

class ColourTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    ModelWithEngine m;
    void SetUp() override { ucp::reset(); }
    void TearDown() override {
        hub.setFrequencyMapping_maxFrequency(frame::AppDelegateHub::kDefaultMaxFrequency);
        ucp::reset();
    }
};

} // namespace

TEST_F(ColourTest, NeighbouringPeaksMergeAndSortByMagnitude) {
    session::AdxFrequencyStats stats;
    stats.frequencyPeaks.peakData = {peak(900, 0.04f), peak(905, 0.03f), peak(1600, 0.05f), peak(5000, 0.9f)};
    stats.frequencyPeaks.maximumPeakMag = 0.05f;
    auto out = m.model->sortAndFilterFrequencyStats(stats, 46.875f);
    ASSERT_EQ(out.frequencyPeaks.peakData.size(), 2u) << "905 Hz joins 900 Hz; 5000 Hz is out of range";
    EXPECT_FLOAT_EQ(out.frequencyPeaks.peakData[0].peakMag, 0.07f);
    EXPECT_NEAR(out.frequencyPeaks.peakData[0].peakMeanFreq, (900 * 0.04 + 905 * 0.03) / 0.07, 1e-3);
    EXPECT_FLOAT_EQ(out.frequencyPeaks.maximumPeakMag, 0.07f);
    EXPECT_FLOAT_EQ(out.frequencyPeaks.peakData[1].peakMeanFreq, 1600.0f);
}

TEST_F(ColourTest, SixColoursPerPacket) {
    auto one = session::model_colour::getColorArrayForFrequencyPeaks({{900.0, 0.1}}, 0.1f);
    ASSERT_EQ(one.size(), 6u);
    EXPECT_NEAR(one[1].brightness(), 0.8 * one[0].brightness(), 1e-9);
    EXPECT_EQ(one[1], one[2]);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(one[static_cast<std::size_t>(i)].alpha(), 0.0);

    std::vector<session::AdxFrequencyPeakObject> seven;
    for (int i = 0; i < 7; ++i) seven.push_back({400.0 + 200 * i, 0.05});
    auto six = session::model_colour::getColorArrayForFrequencyPeaks(seven, 0.1f);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_NEAR(ucp::frequency(six[5]), 1400.0, 1.0);
}

TEST_F(ColourTest, StoredMagnitudesAreOnTheScaleOfTheMaximum) {
    struct Case {
        float mag, maximum;
        std::int16_t stored;
    };
    for (auto c : {Case{0.05f, 0.1f, 4999}, Case{0.1f, 0.1f, 9999}, Case{0.3f, 0.1f, 9999}, Case{0.1f, 0.0f, 9999}}) {
        session::AdxAnalysisResultsObject r;
        r.currentMaximumPeakMag = c.maximum;
        audio::RozeHillPeaks peaks;
        peaks.peakData = {peak(1000.7f, c.mag)};
        session::model_colour::updateAnalysisResults(r, peaks, 46.875f);
        EXPECT_EQ(r.peakFrequency[0], 1000);
        EXPECT_EQ(r.peakMag[0], c.stored) << c.mag << " of " << c.maximum;
    }
}

TEST_F(ColourTest, MajorColoursPreferDistinctHues) {
    const auto a = ucp::getColorFromFrequency(900, 0.1, 0.1);
    const auto b = ucp::getColorFromFrequency(905, 0.1, 0.1);
    const auto c = ucp::getColorFromFrequency(1800, 0.05, 0.1);
    std::optional<frame::Colour> m1, m2;
    session::model_colour::getColourMajor1(m1, m2, a, b, c, std::nullopt);
    ASSERT_TRUE(m1 && m2);
    EXPECT_GT(std::fabs(ucp::getHueFromFrequency(ucp::frequency(*m1)) -
                        ucp::getHueFromFrequency(ucp::frequency(*m2))),
              0.073);
    session::model_colour::getColourMajor1(m1, m2, a, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(m1);
    EXPECT_FALSE(m2);
}

TEST_F(ColourTest, RangeAboveTheSpectrumStopsAtItsLastBin) {
    // 8,000 Hz recordings analysed at 46.875 Hz per bin end at 24,000 Hz; a range up to 30,000 Hz
    // must not read past the 512 magnitudes.
    hub.setFrequencyMapping_maxFrequency(30000.0);
    ucp::reset();
    std::vector<float> bins(512, 0.0001f);
    bins[509] = 0.2f;
    auto stats = m.model->generateFrequencyPatternStatistics(bins.data(), bins.size(), 46.875f);
    EXPECT_GT(stats.sumOfMag, 0.0f);
    EXPECT_GT(stats.meanFrequency, 300.0f);
}

// The hill filter's cutoff follows the stored peak magnitudes: the weighted mean of the 20
// places up to three quarters down the magnitudes sorted largest first (equal ones the older
// first), each weighted by the log of its position + 1, held within 0.0001 ... 0.015. The
// model keeps the magnitudes in order as they come and go instead of sorting the whole
// history; the figure must be exactly the one the whole sort gives after every magnitude, for
// histories filling and full (the oldest leaving), with values distinct and with many equal.
TEST_F(ColourTest, HillCutoffFollowsTheQuarterPlacesOfTheSortedMagnitudes) {
    struct Case {
        const char* name;
        int count;     // magnitudes handed over
        int distinct;  // 0: all distinct; else values take this many levels
    };
    const Case cases[] = {{"filling, distinct", 400, 0}, {"full, distinct", 1500, 0},
                          {"filling, few levels", 600, 5}, {"full, few levels", 2600, 3},
                          {"full, two levels", 1200, 2}};
    // The figure of the whole sort, for a history oldest first.
    const auto sortedFigure = [](const std::vector<float>& history) {
        const int n = static_cast<int>(history.size());
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&history](int a, int b) {
            return history[static_cast<size_t>(a)] > history[static_cast<size_t>(b)];
        });
        const int k0 = static_cast<int>(n * 0.75);
        double weighted = 0.0, weights = 0.0;
        for (int k = k0; k > k0 - 20 && k >= 0; --k) {
            const int p = order[static_cast<size_t>(k)];
            weighted += history[static_cast<size_t>(p)] * std::log(p + 1.0);
            weights += std::log(p + 1.0);
        }
        return static_cast<float>(std::clamp(weighted / weights, 0.0001, 0.015));
    };
    for (const Case& c : cases) {
        ModelWithEngine fresh;
        std::vector<float> history;
        std::uint64_t state = 12345;
        int mismatches = 0;
        for (int i = 0; i < c.count; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double unit = static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
            // Between 0.0005 and 0.012: the cutoff is the weighted mean itself, not a limit.
            const float v = c.distinct ? static_cast<float>(0.0005 + 0.0115 * std::floor(unit * c.distinct) / c.distinct)
                                       : static_cast<float>(0.0005 + 0.0115 * unit);
            fresh.model->maintainPeakMagnitude(v);
            history.push_back(v);
            if (history.size() > static_cast<size_t>(AudioModel::kPeakMagnitudeHistory))
                history.erase(history.begin());
            // The scale adapts from the 26th magnitude on.
            if (history.size() >= 26 && fresh.model->minimumMagnitudeHillFilterCutoff() != sortedFigure(history) &&
                ++mismatches == 1)
                ADD_FAILURE() << c.name << ": after magnitude " << i + 1 << " the cutoff is "
                              << fresh.model->minimumMagnitudeHillFilterCutoff() << ", the whole sort gives "
                              << sortedFigure(history);
        }
        EXPECT_EQ(mismatches, 0) << c.name;
        EXPECT_FLOAT_EQ(fresh.model->minimumMagnitudeHillFilterCutoff(), sortedFigure(history)) << c.name;
    }
}
