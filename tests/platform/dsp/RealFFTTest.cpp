/*
 * Checks the real-input FFT against a slow, directly summed DFT, a cosine with a known spectrum,
 * and itself on two threads. A transform of order k takes 2^k floats and fills two separate arrays
 * of half that length, which the caller owns and must size. The remaining tests cover the edges:
 * orders the constructor refuses, and the rounding from a sample count to an order.
 */
#include "platform/dsp/RealFFT.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

using platform::dsp::RealFFT;
using platform::dsp::SplitComplex;

namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += double(x[j]) * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k % n) / double(n));
    return out;
}

} // namespace

// The packed result is twice the DFT, with the half-rate value in the spare imaginary slot
// of element 0, for every size the analysis may use.
TEST(RealFFTTest, PackedResultIsTwiceTheTransform) {
    for (unsigned order : {3u, 6u, 10u}) {
        const std::size_t n = std::size_t{1} << order;
        std::vector<float> x(n);
        std::uint32_t seed = 12345;
        for (float& v : x) {
            // The fixed seed and the defined wrap of unsigned arithmetic give the same samples on
            // every run. The upper 24 bits fit a float exactly and land in [-0.5, 0.5).
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1 << 24) - 0.5f;
        }
        const auto reference = naiveDft(x);
        RealFFT fft(order);
        ASSERT_TRUE(fft.valid());
        std::vector<float> re(n / 2), im(n / 2);
        fft.forward(x.data(), SplitComplex{re.data(), im.data()});
        // The allowed error grows with the length: 0.0008 for 8 samples, about 0.1 for 1024.
        const double tolerance = 1e-4 * double(n);
        EXPECT_NEAR(re[0], 2.0 * reference[0].real(), tolerance) << "n=" << n;
        // For real input, bins 0 and n/2 have no imaginary part, so both real values fit in
        // element 0 without loss.
        EXPECT_NEAR(im[0], 2.0 * reference[n / 2].real(), tolerance) << "n=" << n;
        for (std::size_t k = 1; k < n / 2; ++k) {
            EXPECT_NEAR(re[k], 2.0 * reference[k].real(), tolerance) << "n=" << n << " k=" << k;
            EXPECT_NEAR(im[k], 2.0 * reference[k].imag(), tolerance) << "n=" << n << " k=" << k;
        }
    }
}

TEST(RealFFTTest, SinusoidLandsInItsBin) {
    RealFFT fft(10);
    std::vector<float> x(1024);
    // 64 whole cycles of 16 samples each fill the buffer, so nothing leaks into the neighbouring
    // bin 63.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::cos(2.0 * std::numbers::pi * 64.0 * double(i) / 1024.0));
    std::vector<float> re(512), im(512);
    fft.forward(x.data(), SplitComplex{re.data(), im.data()});
    // A unit cosine in bin 64: the DFT there is N/2, doubled.
    EXPECT_NEAR(re[64], 1024.0f, 1e-2f);
    EXPECT_NEAR(im[64], 0.0f, 1e-2f);
    EXPECT_NEAR(std::hypot(re[63], im[63]), 0.0f, 1e-2f);
}

TEST(RealFFTTest, OrdersOutsideTheRangeGiveAnInvalidTransformThatDoesNothing) {
    for (unsigned order : {0u, RealFFT::kMaximumLog2n + 1}) {
        platform::Log::setQuiet(true);
        RealFFT fft(order);
        platform::Log::setQuiet(false);
        // The message must be readable through lastLine even while the log is quiet.
        EXPECT_NE(platform::Log::lastLine().find("FFT order"), std::string::npos);
        EXPECT_FALSE(fft.valid());
        float re[1] = {7}, im[1] = {7}, x[2] = {1, 1};
        fft.forward(x, SplitComplex{re, im});
        // The 7 is a marker: an invalid transform must return without writing its output.
        EXPECT_EQ(re[0], 7);
    }
}

TEST(RealFFTTest, OrderForRoundsUpToAPowerOfTwo) {
    // Counts 0 and 1 both give order 0, which the constructor refuses. 1000 lies between 512 and
    // 1024 and gives 10; 1025 is just past 1024 and gives 11.
    const std::pair<std::size_t, unsigned> cases[] = {{0, 0},     {1, 0},     {2, 1},    {3, 2},
                                                      {1000, 10}, {1024, 10}, {1025, 11}};
    for (auto [n, order] : cases)
        EXPECT_EQ(RealFFT::orderFor(n), order) << n;
}

// Two transforms of one size share a plan but not their buffers: run side by side on two
// threads they give the same answers as alone.
TEST(RealFFTTest, TwoTransformsOfOneSizeRunTogether) {
    std::vector<float> a(1024), b(1024);
    for (std::size_t i = 0; i < 1024; ++i) {
        a[i] = float(std::sin(0.1 * double(i)));
        b[i] = float(std::cos(0.37 * double(i)));
    }
    RealFFT lone(10);
    std::vector<float> ra(512), ia(512), rb(512), ib(512);
    lone.forward(a.data(), SplitComplex{ra.data(), ia.data()});
    lone.forward(b.data(), SplitComplex{rb.data(), ib.data()});

    auto worker = [](const std::vector<float>* in, std::vector<float>* re, std::vector<float>* im) {
        // Built inside the thread, so the two constructions may overlap as well as the transforms.
        RealFFT fft(10);
        for (int i = 0; i < 200; ++i)
            fft.forward(in->data(), SplitComplex{re->data(), im->data()});
    };
    std::vector<float> ra2(512), ia2(512), rb2(512), ib2(512);
    std::thread t1(worker, &a, &ra2, &ia2);
    std::thread t2(worker, &b, &rb2, &ib2);
    t1.join();
    t2.join();
    // Exact comparison is intended: the same arithmetic on the same input must give the same bits,
    // so any difference points to shared working memory.
    EXPECT_EQ(ra, ra2);
    EXPECT_EQ(ia, ia2);
    EXPECT_EQ(rb, rb2);
    EXPECT_EQ(ib, ib2);
}
