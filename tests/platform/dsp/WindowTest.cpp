/*
 * Compares the Hann, Hamming and Blackman windows, 16 points each, with their cosine formulas.
 */
#include "platform/dsp/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace platform::dsp;

TEST(WindowTest, PeriodicFormulas) {
    const std::size_t n = 16;
    std::vector<float> hann(n), hannNorm(n), hamming(n), blackman(n);
    hannWindow(hann.data(), n, false);
    hannWindow(hannNorm.data(), n, true);
    hammingWindow(hamming.data(), n);
    blackmanWindow(blackman.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, makes the window periodic: the top falls at i = 8, where x is
        // pi.
        const double x = 2.0 * std::numbers::pi * double(i) / double(n);
        EXPECT_NEAR(hann[i], 0.5 * (1 - std::cos(x)), 1e-6);
        // The normalised form peaks at about 0.816 instead of 1.
        EXPECT_NEAR(hannNorm[i], 0.816496580927726 * 0.5 * (1 - std::cos(x)), 1e-6);
        EXPECT_NEAR(hamming[i], 0.54 - 0.46 * std::cos(x), 1e-6);
        EXPECT_NEAR(blackman[i], 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x), 1e-6);
    }
    // Periodic: the first sample is the window's foot, the middle one its top.
    EXPECT_NEAR(hamming[0], 0.08f, 1e-6);
    EXPECT_NEAR(hamming[n / 2], 1.0f, 1e-6);
}
