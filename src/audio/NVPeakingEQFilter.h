#pragma once
// Biquad peaking equaliser: G dB at the centre, 0 dB far from it.
// Setting any property recomputes the coefficients at once.

#include "audio/NVDSP.h"

namespace audio {

class NVPeakingEQFilter : public NVDSP {
public:
    explicit NVPeakingEQFilter(float samplingRate) : NVDSP(samplingRate) {}

    float Q() const { return Q_; }
    void setQ(float q);
    float centerFrequency() const { return centerFrequency_; }
    void setCenterFrequency(float hz);
    // Gain in dB.
    float G() const { return G_; }
    void setG(float g);

protected:
    void calculateCoefficients() override;

private:
    float Q_ = 0;
    float centerFrequency_ = 0;
    float G_ = 0;
};

} // namespace audio
