#pragma once
// A frequency with its magnitude, from which the colour statistics make a colour.

#include <string>

namespace session {

struct AdxFrequencyPeakObject {
    double frequency = 0.0; // Hz
    double magnitude = 0.0;

    // "<AdxFrequencyPeakObject: Freq: %f   Mag: %f>"
    std::string description() const;
};

} // namespace session
