#pragma once
// One peak found along a sequence of magnitudes (a finished hill's block peaks, or a
// spectrum): the valley before it, its top and the valley that closed it. Indices are
// positions in the examined sequence, kept as floats like every other field.

#include <string>

namespace audio {

struct RozeHillPeak {
    float priorValleyIndex = 0;
    float priorValleyMag = 0;
    float peakIndex = 0;
    float peakMag = 0;
    float peakAscentRatio = 0;
    float peakDescentRatio = 0;
    float peakMeanFreq = 0;
    float postValleyIndex = 0;
    float postValleyMag = 0;

    std::string description() const;
    bool operator==(const RozeHillPeak&) const = default;
};

} // namespace audio
