/*
 * Derives notch coefficients from a centre frequency and a Q, recalculating after each setter once
 * both are non-zero.
 */
#include "audio/NVNotchFilter.h"

#include <cmath>

namespace audio {

void NVNotchFilter::setQ(float q) {
    Q_ = q;
    calculateCoefficients();
}

void NVNotchFilter::setCenterFrequency(float hz) {
    centerFrequency_ = hz;
    calculateCoefficients();
}

void NVNotchFilter::calculateCoefficients() {
    if (centerFrequency_ == 0.0f || Q_ == 0.0f)
        return;
    intermediateVariables(centerFrequency_, Q_);
    // These b terms put zeros on the unit circle at the centre frequency, which cancels it
    // completely.
    b0_ = 1.0f;
    b1_ = -2.0f * omegaC_;
    b2_ = 1.0f;
    a0_ = 1.0f + alpha_;
    a1_ = -2.0f * omegaC_;
    a2_ = 1.0f - alpha_;
    b0_ /= a0_;
    b1_ /= a0_;
    b2_ /= a0_;
    a1_ /= a0_;
    a2_ /= a0_;
    setCoefficients();
}

} // namespace audio
