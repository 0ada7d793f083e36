/*
 * Builds the text of one side's statistics and ends it with the peaks' own description().
 */
#include "session/AdxFrequencyStats.h"

#include "session/SessionText.h"

namespace session {

std::string AdxFrequencyStats::description() const {
    return "Freq: " + text::fixed(meanFrequency) + "\tFreqSDev: " + text::fixed(stddevOfFrequency) +
           "\tSum: " + text::fixed(sumOfMag) + "\n" + frequencyPeaks.description();
}

} // namespace session
