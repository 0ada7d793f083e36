/*
 * Checks the array helpers on small inputs whose results can be worked out by hand, plus one
 * larger generated array for the ranked mean. The helpers take raw pointers and a count, so the
 * caller provides output and scratch space of sufficient size. Where a result has no meaning, such
 * as the mean of nothing or a range outside the data, the tests expect NaN rather than an error.
 */
#include "platform/dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace platform::dsp;

TEST(VectorMathTest, SumsMeansAndExtremes) {
    const std::vector<float> x = {1, -2, 3, 4};
    EXPECT_DOUBLE_EQ(sum(x.data(), x.size()), 6.0);
    EXPECT_DOUBLE_EQ(sumOfSquares(x.data(), x.size()), 30.0);
    EXPECT_FLOAT_EQ(mean(x.data(), x.size()), 1.5f);
    EXPECT_FLOAT_EQ(minimum(x.data(), x.size()), -2.0f);
    EXPECT_FLOAT_EQ(maximum(x.data(), x.size()), 4.0f);
    EXPECT_TRUE(std::isnan(mean(x.data(), 0)));
    // 512 copies of the spectrum floor sum without losing it.
    const std::vector<float> floor(512, 1.5849e-13f);
    EXPECT_FLOAT_EQ(mean(floor.data(), floor.size()), 1.5849e-13f);
}

TEST(VectorMathTest, StandardDeviations) {
    // The arguments are sum, sum of squares and count. The divisor is n - 1: (14 - 36 / 3) / 2 =
    // 1.
    EXPECT_NEAR(standardDeviationFromSums(6.0, 14.0, 3.0), 1.0, 1e-12); // 1, 2, 3
    // Equal values whose sums round badly still have no spread, rather than NaN.
    const float v = 0.1f;
    const double n = 37;
    // The factor just below 1 pushes the computed variance slightly under zero, where a bare
    // square root would give NaN.
    EXPECT_EQ(standardDeviationFromSums(n * v, n * double(v) * v * (1 - 1e-12), n), 0.0);
    // A single value leaves n - 1 = 0 as the divisor, so there is no deviation to report.
    EXPECT_TRUE(std::isnan(standardDeviationFromSums(1.0, 1.0, 1.0)));
    const std::vector<float> x = {2, 4, 4, 4, 5, 5, 7, 9};
    double m = 0, d = 0;
    // Here the divisor is n: the squared distances from 5 add up to 32, 32 / 8 = 4, and the root
    // is 2.
    meanAndPopulationDeviation(x.data(), x.size(), m, d);
    EXPECT_DOUBLE_EQ(m, 5.0);
    EXPECT_DOUBLE_EQ(d, 2.0);
}

TEST(VectorMathTest, ElementWise) {
    const std::vector<float> a = {1, -2, 3}, b = {4, 5, -6};
    std::vector<float> out(3);
    add(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{5, 3, -3}));
    multiply(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{4, -10, -18}));
    scale(a.data(), 2, out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{2, -4, 6}));
    divide(a.data(), 2, out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -1, 1.5f}));
    absolute(a.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
    // With limits -1 and 4.5, 4 passes unchanged, 5 drops to 4.5 and -6 rises to -1.
    clip(b.data(), -1, 4.5f, out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{4, 4.5f, -1}));
    std::vector<float> re = {3, 0}, im = {4, -2};
    complexMagnitudes(SplitComplex{re.data(), im.data()}, out.data(), 2);
    EXPECT_FLOAT_EQ(out[0], 5);
    EXPECT_FLOAT_EQ(out[1], 2);
}

TEST(VectorMathTest, Decibels) {
    // A ratio of 10 is 20 dB as an amplitude and 10 dB as a power.
    EXPECT_FLOAT_EQ(decibels(10.0f, 1.0f, DecibelKind::Amplitude), 20.0f);
    EXPECT_FLOAT_EQ(decibels(10.0f, 1.0f, DecibelKind::Power), 10.0f);
    EXPECT_FLOAT_EQ(decibels(0.5f, 0.5f, DecibelKind::Amplitude), 0.0f);
    // Zero is not raised to some floor; its logarithm stays infinite, and callers must expect
    // that.
    EXPECT_TRUE(std::isinf(decibels(0.0f, 1.0f, DecibelKind::Amplitude)));
    std::vector<float> x = {1, 100}, out(2);
    decibels(x.data(), 1.0f, DecibelKind::Amplitude, out.data(), 2);
    EXPECT_EQ(out, (std::vector<float>{0, 40}));
}

TEST(VectorMathTest, IndexSortIsAscendingStableAndPutsNaNLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {3, 1, nan, 2, 1, -5};
    std::vector<std::uint32_t> idx(x.size());
    sortIndicesAscending(x.data(), idx.data(), x.size());
    // The two 1s keep their input order, index 1 before 4, and the NaN at index 2 goes last
    // although it compares false with everything.
    EXPECT_EQ(idx, (std::vector<std::uint32_t>{5, 1, 4, 3, 0, 2}));
}

// The ranked-slice mean agrees with sorting and averaging, for slices anywhere in the order.
TEST(VectorMathTest, MeanOfRankedRangeMatchesASortedSlice) {
    std::vector<float> x(512);
    std::uint32_t s = 99;
    for (float& v : x) {
        s = s * 1103515245u + 12345u;
        v = float((s >> 9) % 1000) / 7.0f; // plenty of ties
    }
    std::vector<float> sorted = x;
    std::sort(sorted.begin(), sorted.end());
    std::vector<float> scratch(x.size());
    // Both ends are inclusive, hence the + 1 in the reference: {404, 505} averages 102 values, {0,
    // 0} is the minimum and {511, 511} the maximum.
    const std::pair<std::size_t, std::size_t> slices[] = {{404, 505}, {0, 0}, {511, 511}, {0, 511}, {100, 101}};
    for (auto [first, last] : slices) {
        const double expected =
            std::accumulate(sorted.begin() + first, sorted.begin() + last + 1, 0.0) / double(last - first + 1);
        // The fixed part of the tolerance matters when the expected mean is at or near zero, where
        // the relative part vanishes.
        EXPECT_NEAR(meanOfRankedRange(x.data(), x.size(), first, last, scratch.data()), expected,
                    1e-4 * expected + 1e-6)
            << first << ".." << last;
    }
    EXPECT_TRUE(std::isnan(meanOfRankedRange(x.data(), x.size(), 10, 9, scratch.data())));
    // Index 512 is one past the last element of 512.
    EXPECT_TRUE(std::isnan(meanOfRankedRange(x.data(), x.size(), 0, 512, scratch.data())));
}
