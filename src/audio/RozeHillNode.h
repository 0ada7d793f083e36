#pragma once
// One analysed block's summary while a sound hill may be forming: the detector keeps a list
// of these and decides from their peaks when a hill starts and ends.

#include <string>

namespace audio {

struct RozeHillNode {
    float peakMagnitude = 0;              // the block's tfrPeakOfMagnitudes
    float sumOfBinsMag = 0;               // sum of the block's scaled target-band magnitudes
    float stddevPeakMagnitude = 0;        // deviation of the block peaks over the last 20 s
    float stddevBaselineMagnitude = 0;    // the block's tfrStandardDeviationOfMagnitudes
    float stddevRunningHillMagnitude = 0; // deviation of the node peaks from the first node to this one
    float stddevRunningHillStddev = 0;    // deviation of the values above from this node to the last
    float meanFrequency = 0;              // magnitude-weighted mean frequency of the strong bins, Hz
    double secondsFromHillStart = 0;      // time of this node from the hill's first node

    std::string description() const;
};

} // namespace audio
