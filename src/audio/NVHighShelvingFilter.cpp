/*
 * Derives high-shelf coefficients from a centre frequency, a Q and a gain in dB: the gain is 1 at
 * 0 Hz and A squared at half the sampling rate. Each setter stores its value and recalculates.
 */
#include "audio/NVHighShelvingFilter.h"

#include <cmath>

namespace audio {

void NVHighShelvingFilter::setQ(float q) {
    Q_ = q;
    calculateCoefficients();
}

void NVHighShelvingFilter::setCenterFrequency(float hz) {
    centerFrequency_ = hz;
    calculateCoefficients();
}

void NVHighShelvingFilter::setG(float g) {
    G_ = g;
    calculateCoefficients();
}

void NVHighShelvingFilter::calculateCoefficients() {
    if (centerFrequency_ == 0.0f || Q_ == 0.0f)
        return;
    intermediateVariables(centerFrequency_, Q_);
    // A is the square root of the linear gain: 20 dB is a gain of 10, so A is about 3.16. At 0 dB
    // A is 1, both halves of the filter match and the signal passes unchanged.
    const float A = std::sqrt(std::pow(10.0f, G_ / 20.0f));
    // The shelf's slope term: sqrt(A / Q) sin(omega) where the textbook form has 2 sqrt(A) alpha.
    const float s = std::sqrt(A / Q_) * omegaS_;
    b0_ = A * ((A + 1.0f) + (A - 1.0f) * omegaC_ + s);
    b1_ = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * omegaC_);
    b2_ = A * ((A + 1.0f) + (A - 1.0f) * omegaC_ - s);
    a0_ = (A + 1.0f) - (A - 1.0f) * omegaC_ + s;
    a1_ = 2.0f * ((A - 1.0f) - (A + 1.0f) * omegaC_);
    a2_ = (A + 1.0f) - (A - 1.0f) * omegaC_ - s;
    b0_ /= a0_;
    b1_ /= a0_;
    b2_ /= a0_;
    a1_ /= a0_;
    a2_ /= a0_;
    setCoefficients();
}

} // namespace audio
