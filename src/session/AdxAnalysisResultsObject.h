#pragma once
// One analysis result of a monitoring session: the level, activity state, magnitude
// statistics and up to six spectral peaks of one analysis interval, stamped with its
// wall-clock time and its time into the recording. Each is one "|" line of an ".arl"
// segment file (a property-list array of such lines, in the order the results were made).
//
// The line: "V1.1", the time stamp (seconds since 1970, "%f"), the time into the recording
// ("%.3f"), the state and the level in tenths of a decibel ("%hd"), the moving mean and the
// largest deviation of the magnitude and the peak-magnitude scale ("%.2e"), then one
// frequency/magnitude pair per filled peak slot ("%d", "%hd"). Older files had no version
// field, or a version other than "V1.1" without the scale field; both are still read.
//
// A record is plain data and takes no lock.

#include "platform/Clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace session {

struct AdxAnalysisResultsObject {
    static constexpr int kPeakSlots = 6;
    static constexpr std::int16_t kPeakMagnitudeScale = 9999;
    static constexpr std::string_view kVersion = "V1.1";

    std::int16_t state = 0;    // activity state code of the interval
    std::int16_t decibels = 0; // level in tenths of a decibel
    // Slot N of the design's peakFrequencyN / peakMagN is index N-1. A slot with frequency 0 is
    // empty and ends the list. Magnitudes are min(magnitude / currentMaximumPeakMag, 1) x 9999.
    std::array<std::int16_t, kPeakSlots> peakFrequency{};
    std::array<std::int16_t, kPeakSlots> peakMag{};
    float movingAverageMagnitude = 0.0f;
    float movingStddevOfMagnitude = 0.0f;
    // The reference of the stored peak magnitudes; -1 on a record read from a line without it.
    float currentMaximumPeakMag = 0.0f;
    std::optional<platform::Date> actualTime; // wall-clock time of the interval's first packet
    double startTimeIntoRecording = 0.0;

    // The record's line. A record without a time stamp is an assertion failure ("Time stamp
    // should be set"); the line then carries a zero time.
    std::string serialise() const;

    // Reads a line of any of the three layouts. A line with fewer fields than its layout needs
    // is refused (logged, nullopt): a file with such lines is damaged, not a reason to stop.
    static std::optional<AdxAnalysisResultsObject> deserialise(std::string_view line);

    // For the log.
    std::string description() const;
};

} // namespace session
