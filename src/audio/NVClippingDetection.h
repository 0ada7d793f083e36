#pragma once
// Finds samples at or above a threshold (1.0 unless changed) and scales a block down until
// none is left.

#include "audio/NVDSP.h"

namespace audio {

class NVClippingDetection : public NVDSP {
public:
    explicit NVClippingDetection(float samplingRate) : NVDSP(samplingRate) {}

    float threshold() const { return threshold_; }
    void setThreshold(float t) { threshold_ = t; }

    // Samples of the numFrames x numChannels values with |x| >= threshold.
    std::uint32_t getClippedSamples(const float* data, std::uint32_t numFrames, std::uint32_t numChannels) const;
    // That count over numFrames x numChannels; 0 when there is none.
    float getClippedPercentage(const float* data, std::uint32_t numFrames, std::uint32_t numChannels) const;
    // The largest |x| strictly above the threshold; 0 when there is none.
    float getClippingSample(const float* data, std::uint32_t numFrames, std::uint32_t numChannels) const;
    // Sets the threshold to 1.0 and multiplies every sample by 0.9 until no finite sample
    // clips. A sample that is not finite cannot be scaled below any threshold: it is logged
    // and left as it is, and does not keep the scaling going.
    void counterClipping(float* data, std::uint32_t numFrames, std::uint32_t numChannels);

private:
    float threshold_ = 1.0f;
};

} // namespace audio
