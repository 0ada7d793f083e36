#pragma once
// A smoothed level meter: each block's mean power in dB moves the stored level a fifth of
// the way towards it.

#include "audio/NVDSP.h"

namespace audio {

class NVSoundLevelMeter : public NVDSP {
public:
    explicit NVSoundLevelMeter(float samplingRate) : NVDSP(samplingRate) {}

    float dBLevel() const { return dBLevel_; }

    // level = 10 log10(mean of the squares of numFrames x numChannels samples). The stored
    // level becomes it when the stored level is 0, else moves 0.2 of the way to it; a result
    // that is not a number is replaced by -50. Returns the stored level.
    float getdBLevel(const float* data, std::uint32_t numFrames, std::uint32_t numChannels);

private:
    float dBLevel_ = 0;
};

} // namespace audio
