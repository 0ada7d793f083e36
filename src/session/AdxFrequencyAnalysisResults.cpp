/*
 * Turns the five ratios into one tab-separated line and leaves the rise and the fall to their own
 * description().
 */
#include "session/AdxFrequencyAnalysisResults.h"

#include <cstdio>

namespace session {

std::string AdxFrequencyAnalysisResults::description() const {
    char line[256];
    // Values too long for the buffer are cut at 255 characters.
    std::snprintf(line, sizeof line, "FreqRatio: %f\tFreqStdRatio: %f\tSumRatio: %f\tMaxRatio: %f\tPeaksRatio: %f",
                  double(meanFrequencyRatio), double(stddevOfFrequencyRatio), double(sumOfMagRatio),
                  double(MaximumOfMagRatio), double(numberOfPeaksInBinsRatio));
    return std::string(line) + "\n" + ascentStats.description() + "\n" + descentStats.description();
}

} // namespace session
