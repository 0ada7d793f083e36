/*
 * Fills the caller's arrays with raised-cosine window samples, each computed in double and
 * narrowed to float only when stored.
 */
#include "platform/dsp/Window.h"

#include <cmath>
#include <numbers>

namespace platform::dsp {

void hannWindow(float* out, std::size_t n, bool normalised) {
    // Squared, the factor is 2/3, which takes the mean square from 3/8 to 1/4.
    const double scale = normalised ? std::sqrt(2.0 / 3.0) : 1.0;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(scale * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(i) / double(n))));
}

void hammingWindow(float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * double(i) / double(n)));
}

void blackmanWindow(float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * double(i) / double(n);
        // For n = 4, i = 2: 0.42 + 0.5 + 0.08 = 1, the peak.
        out[i] = static_cast<float>(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
}

} // namespace platform::dsp
