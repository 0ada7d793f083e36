/*
 * Derives low-pass coefficients from a corner frequency and a Q, recalculating after each setter
 * once both are non-zero.
 */
#include "audio/NVLowpassFilter.h"

#include <cmath>

namespace audio {

void NVLowpassFilter::setQ(float q) {
    Q_ = q;
    calculateCoefficients();
}

void NVLowpassFilter::setCornerFrequency(float hz) {
    cornerFrequency_ = hz;
    calculateCoefficients();
}

void NVLowpassFilter::calculateCoefficients() {
    if (cornerFrequency_ == 0.0f || Q_ == 0.0f)
        return;
    intermediateVariables(cornerFrequency_, Q_);
    // The 1 : 2 : 1 ratio of the b terms gives a gain of 1 at 0 Hz and silence at half the
    // sampling rate.
    b0_ = (1.0f - omegaC_) / 2.0f;
    b1_ = 1.0f - omegaC_;
    b2_ = (1.0f - omegaC_) / 2.0f;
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
