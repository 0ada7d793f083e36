/*
 * Turns each block's mean square into dB and smooths it into a stored level.
 */
#include "audio/NVSoundLevelMeter.h"

#include "platform/dsp/VectorMath.h"

#include <cmath>

namespace audio {

float NVSoundLevelMeter::getdBLevel(const float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
    const std::size_t n = std::size_t{numFrames} * numChannels;
    const double meanSquare = data && n > 0 ? platform::dsp::sumOfSquares(data, n) / double(n) : 0.0;
    const float level =
        platform::dsp::decibels(static_cast<float>(meanSquare), 1.0f, platform::dsp::DecibelKind::Power);
    // From -40, a block at -20 moves the level to -36. Once the level is infinite, the next step
    // is not a number, and -50 restarts it.
    dBLevel_ = dBLevel_ == 0.0f ? level : dBLevel_ + 0.2f * (level - dBLevel_);
    if (std::isnan(dBLevel_))
        dBLevel_ = -50.0f;
    return dBLevel_;
}

} // namespace audio
