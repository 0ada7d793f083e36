/*
 * Renders one peak as a single bracketed line; the indices are floats, so %3.0f prints them as
 * whole numbers, and the two ratios carry the shorter labels peakAscent and peakDescent.
 */
#include "audio/RozeHillPeak.h"

#include "audio/TextFormat.h"

namespace audio {

std::string RozeHillPeak::description() const {
    return textFormat("<RozeHillPeak - priorValleyIndex: %3.0f    priorValleyMag: %0.5f    peakIndex: %3.0f    "
                      "peakMag: %.5f    peakAscent: %2.5f    peakDescent: %2.5f    peakMeanFreq: %5.0f    "
                      "postValleyIndex: %3.0f    postValleyMag: %.5f>",
                      priorValleyIndex, priorValleyMag, peakIndex, peakMag, peakAscentRatio, peakDescentRatio,
                      peakMeanFreq, postValleyIndex, postValleyMag);
}

} // namespace audio
