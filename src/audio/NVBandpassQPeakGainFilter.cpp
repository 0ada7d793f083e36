/*
 * Derives band-pass coefficients whose gain at the centre is alpha * Q / alpha = Q; each setter
 * stores its value and recalculates.
 */
#include "audio/NVBandpassQPeakGainFilter.h"

#include <cmath>

namespace audio {

void NVBandpassQPeakGainFilter::setQ(float q) {
    Q_ = q;
    calculateCoefficients();
}

void NVBandpassQPeakGainFilter::setCenterFrequency(float hz) {
    centerFrequency_ = hz;
    calculateCoefficients();
}

void NVBandpassQPeakGainFilter::calculateCoefficients() {
    // Going back to 0 leaves the previous coefficients in use.
    if (centerFrequency_ == 0.0f || Q_ == 0.0f)
        return;
    intermediateVariables(centerFrequency_, Q_);
    b0_ = Q_ * alpha_;
    b1_ = 0.0f;
    b2_ = -Q_ * alpha_;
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
