#pragma once
// Biquad low shelf: G dB below the centre, 0 dB above.
// Setting any property recomputes the coefficients at once.

#include "audio/NVDSP.h"

namespace audio {

class NVLowShelvingFilter : public NVDSP {
public:
    explicit NVLowShelvingFilter(float samplingRate) : NVDSP(samplingRate) {}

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
