/*
 * Renders one hill node as a line of labelled values for text output, leaving out the two
 * running-hill deviations the struct also holds.
 */
#include "audio/RozeHillNode.h"

#include "audio/TextFormat.h"

namespace audio {

std::string RozeHillNode::description() const {
    return textFormat("<RozeHillNode: secondsFromHillStart: %f   peakMagnitude: %f   sumOfBinsMag: %f   "
                      "stddevPeakMagnitude: %f   stddevBaselineMagnitude: %f   meanFrequency: %f",
                      secondsFromHillStart, peakMagnitude, sumOfBinsMag, stddevPeakMagnitude, stddevBaselineMagnitude,
                      meanFrequency);
}

} // namespace audio
