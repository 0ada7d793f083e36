#pragma once
// Frequency statistics of one side (ascent or descent) of a hill's frequency analysis. Carried
// as a value type; nothing in the running system makes one.

#include "audio/RozeHillPeaks.h"

#include <string>

namespace session {

struct AdxFrequencyStats {
    float meanFrequency = 0.0f;     // Hz
    float stddevOfFrequency = 0.0f; // Hz
    float sumOfMag = 0.0f;
    audio::RozeHillPeaks frequencyPeaks;

    // "Freq: %f\tFreqSDev: %f\tSum: %f", a line end, then the peaks' description.
    std::string description() const;
};

} // namespace session
