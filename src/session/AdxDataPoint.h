#pragma once
// One point of the live amplitude graph: the packet's level, its state, the six colours of
// its frequency peaks and the magnitude statistics at the point. Made per plotted packet (or
// filled from a stored analysis result during replay) and handed to the screens in a
// notification. A value: a copy holds its own colour list.

#include "frame/Colour.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session {

struct AdxDataPoint {
    double startTimeIntoRecording = 0.0;                   // seconds from the start of the recording
    std::optional<std::vector<frame::Colour>> colourCodes; // the six peak colours; none on a new point
    double plotValue = 0.0;                                // the level drawn, dB
    std::int64_t state = 2;                                // the packet's monitoring state code
    double movingAverageMagnitude = 0.0;
    double movingStddevOfMagnitude = 0.0;
    double tfrPeakOfMagnitudes = 0.0; // peak magnitude over the targeted frequency range

    // The first six colours, one line each, then the state, level and magnitude statistics.
    std::string description() const;
};

} // namespace session
