/*
 * Derives peaking coefficients from a centre frequency, a Q and a gain in dB, recalculating after
 * each setter.
 */
#include "audio/NVPeakingEQFilter.h"

#include <cmath>

namespace audio {

void NVPeakingEQFilter::setQ(float q) {
    Q_ = q;
    calculateCoefficients();
}

void NVPeakingEQFilter::setCenterFrequency(float hz) {
    centerFrequency_ = hz;
    calculateCoefficients();
}

void NVPeakingEQFilter::setG(float g) {
    G_ = g;
    calculateCoefficients();
}

void NVPeakingEQFilter::calculateCoefficients() {
    if (centerFrequency_ == 0.0f || Q_ == 0.0f)
        return;
    intermediateVariables(centerFrequency_, Q_);
    // The gain at the centre is (alpha * A) / (alpha / A) = A squared, hence the square root: 20
    // dB gives A of about 3.16 and a gain of 10.
    const float A = std::sqrt(std::pow(10.0f, G_ / 20.0f));
    b0_ = 1.0f + alpha_ * A;
    b1_ = -2.0f * omegaC_;
    b2_ = 1.0f - alpha_ * A;
    a0_ = 1.0f + alpha_ / A;
    a1_ = -2.0f * omegaC_;
    a2_ = 1.0f - alpha_ / A;
    b0_ /= a0_;
    b1_ /= a0_;
    b2_ /= a0_;
    a1_ /= a0_;
    a2_ /= a0_;
    setCoefficients();
}

} // namespace audio
