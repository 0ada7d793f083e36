#pragma once
// Biquad band-pass with a constant skirt gain (the peak gain is Q).
// Setting any property recomputes the coefficients at once.

#include "audio/NVDSP.h"

namespace audio {

class NVBandpassQPeakGainFilter : public NVDSP {
public:
    explicit NVBandpassQPeakGainFilter(float samplingRate) : NVDSP(samplingRate) {}

    float Q() const { return Q_; }
    void setQ(float q);
    float centerFrequency() const { return centerFrequency_; }
    void setCenterFrequency(float hz);

protected:
    void calculateCoefficients() override;

private:
    float Q_ = 0;
    float centerFrequency_ = 0;
};

} // namespace audio
