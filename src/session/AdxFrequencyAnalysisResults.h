#pragma once
// A frequency-ratio result with the frequency statistics of a rise and of a fall. A value
// record; nothing in the running system makes one. (It sits beside AdxFrequencyStats, which
// it carries.)

#include "session/AdxFrequencyStats.h"

#include <string>

namespace session {

struct AdxFrequencyAnalysisResults {
    float meanFrequencyRatio = 0.0f;
    float stddevOfFrequencyRatio = 0.0f;
    float sumOfMagRatio = 0.0f;
    float MaximumOfMagRatio = 0.0f;
    float numberOfPeaksInBinsRatio = 0.0f;
    AdxFrequencyStats ascentStats;
    AdxFrequencyStats descentStats;

    // "FreqRatio: %f\tFreqStdRatio: %f\tSumRatio: %f\tMaxRatio: %f\tPeaksRatio: %f", then the
    // rise and the fall statistics' descriptions, one per line.
    std::string description() const;
};

} // namespace session
