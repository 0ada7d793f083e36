/*
 * Renders a set of peaks as text: a statistics line that opens with its own line break, then one
 * tab-indented line per peak in stored order.
 */
#include "audio/RozeHillPeaks.h"

#include "audio/TextFormat.h"

namespace audio {

std::string RozeHillPeaks::description() const {
    std::string text =
        textFormat("\nHILL STATS\tNumber of Peaks: %.1f\tMax Peak Mag: %f\tMean Peak Mag: %f\tStddev of Peaks: %f",
                   numberOfPeaks, maximumPeakMag, meanPeakMag, stddevOfPeakMagnitudes);
    for (const RozeHillPeak& peak : peakData)
        text += "\n\t" + peak.description();
    return text;
}

} // namespace audio
