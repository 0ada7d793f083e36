#include "platform/dsp/Biquad.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform::dsp;

TEST(BiquadTest, DifferenceEquationWithCarriedState) {
    const BiquadCoefficients c{0.5f, 0.25f, 0.125f, -0.5f, 0.25f};
    std::vector<float> x = {1, 0, 0, 2, -1, 0, 3, 0.5f};
    // Reference: the equation written out, from rest.
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto xi = [&](std::ptrdiff_t k) { return k < 0 ? 0.0 : double(x[std::size_t(k)]); };
        auto yi = [&](std::ptrdiff_t k) { return k < 0 ? 0.0 : y[std::size_t(k)]; };
        const auto n = std::ptrdiff_t(i);
        y[i] = c.b0 * xi(n) + c.b1 * xi(n - 1) + c.b2 * xi(n - 2) - c.a1 * yi(n - 1) - c.a2 * yi(n - 2);
    }
    // In two blocks, the state carried between them.
    std::vector<float> data = x;
    float xk[2] = {0, 0}, yk[2] = {0, 0};
    biquadFilter(data.data(), 3, 1, c, xk, yk);
    biquadFilter(data.data() + 3, 5, 1, c, xk, yk);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(data[i], y[i], 1e-5) << i;
    // Every second float (one channel of a stereo buffer) gives the same numbers.
    std::vector<float> stereo(2 * x.size(), 9.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
        stereo[2 * i] = x[i];
    float xs[2] = {0, 0}, ys[2] = {0, 0};
    biquadFilter(stereo.data(), x.size(), 2, c, xs, ys);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(stereo[2 * i], data[i]);
        EXPECT_EQ(stereo[2 * i + 1], 9.0f);
    }
}
