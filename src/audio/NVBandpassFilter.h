#pragma once
// Biquad band-pass with a constant 0 dB peak gain.
// Setting any property recomputes the coefficients at once.

#include "audio/NVDSP.h"

namespace audio {

class NVBandpassFilter : public NVDSP {
public:
    explicit NVBandpassFilter(float samplingRate) : NVDSP(samplingRate) {}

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
