#pragma once
// One point of a session's history: the levels, the state and two colours of one stretch of
// the recording. The live session keeps an array of them for the summary graph; at
// finalisation each becomes one "|" line of the session's ".his" file, and a replay parses
// the lines back in file order.
//
// The line has sixteen fields: start time stamp (seconds since 1970), time into the
// recording, interval, background level, largest deviation, loudest level, moving mean level
// (each "%f"), the state ("%ld"), then red, green, blue and alpha of the two colours ("%f"
// each). Two older forms are still read: twelve fields (no second colour, states numbered
// from 0) and eleven fields (no interval either; it is taken from the time stamps).
//
// Threads: a record is plain data. deserialise() keeps the previous line's time stamp in one
// process-wide value (the eleven-field form needs it): parse one file at a time, in order,
// starting with index 0. The value itself is guarded, so concurrent parsers corrupt nothing
// but each other's intervals.

#include "frame/Colour.h"
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace session {

struct AdxHistoryObject {
    std::optional<platform::Date> startTimeStamp; // wall-clock start of the stretch
    double startTimeIntoRecording = 0.0;          // seconds from the start of the recording
    double interval = 0.0;                        // length of the stretch, seconds
    double movingBackgroundDecibelLevel = 0.0;
    double maxStdDeviation = 0.0;
    double maxDecibels = 0.0;
    double movingMeanDecibels = 0.0;
    std::int64_t state = 1;
    frame::Colour stateColor1; // clear
    frame::Colour stateColor2; // clear

    // The sixteen-field line; no line end.
    std::string serialise() const;

    // A new point from one line of a history file; `intoObjectAtIndex` is the line's index in
    // its file (0 forgets the previous file's last time stamp). A line of any other field
    // count than 16, 12 or 11 is skipped (logged): nullopt.
    static std::optional<AdxHistoryObject> deserialise(std::string_view line, std::int32_t intoObjectAtIndex);

    // One line for the log.
    std::string description() const;
};

} // namespace session
