#pragma once
// Biquad low-pass.
// Setting any property recomputes the coefficients at once.

#include "audio/NVDSP.h"

namespace audio {

class NVLowpassFilter : public NVDSP {
public:
    explicit NVLowpassFilter(float samplingRate) : NVDSP(samplingRate) {}

    float Q() const { return Q_; }
    void setQ(float q);
    float cornerFrequency() const { return cornerFrequency_; }
    void setCornerFrequency(float hz);

protected:
    void calculateCoefficients() override;

private:
    float Q_ = 0;
    float cornerFrequency_ = 0;
};

} // namespace audio
