#pragma once
// The peaks found by the peak counter, with their count and magnitude statistics. A value
// type: copying it copies every peak (a copy shares nothing with its original).

#include "audio/RozeHillPeak.h"

#include <string>
#include <vector>

namespace audio {

struct RozeHillPeaks {
    float numberOfPeaks = 0;
    float maximumPeakMag = 0;
    float meanPeakMag = 0;
    float stddevOfPeakMagnitudes = 0;
    std::vector<RozeHillPeak> peakData;

    std::string description() const;
    bool operator==(const RozeHillPeaks&) const = default;
};

} // namespace audio
