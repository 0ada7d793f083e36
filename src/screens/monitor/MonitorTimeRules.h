#pragma once
// The monitoring screen's time rules, free of widgets: the clock face of a time of day, the
// turning hourglass, the texts of the duration and time-of-day labels, and where the time
// markers under the summary graph go. Any thread (pure functions).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace screens::monitor_time {

// Index 0..23 of the clock face showing the half hour nearest to the time of day (index k is
// k x 30 minutes past twelve).
int clockFaceIndex(int hour, int minute, int second);
// The clock-face emoji of index k (0..23; out of range gives the twelve o'clock face).
const std::string& clockFace(int index);
// "⏳" on even two-second steps, "⌛️" on odd ones: the glass turns every two seconds.
std::string hourglass(double seconds);

struct Duration {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
// A negative or non-finite duration counts as zero.
Duration splitDuration(double seconds);

// "⏳ 01:02:05": the live duration label.
std::string liveDurationText(double seconds);
// "⏳ 1:02:05": the replay duration label (hours not padded).
std::string replayDurationText(double seconds);
// "13:04:05 🕐": the live time-of-day label.
std::string liveTimeOfDayText(int hour, int minute, int second);

// ---- time markers under the summary graph ----

// The spacing of the markers for a graph that spans `durationAcross` seconds, so that about six
// fit across; 0 for no markers (no duration).
double markerStep(double durationAcross);
// The first marker: the next multiple of the step (counted from 1970) strictly after the start.
double firstMark(double startSeconds1970, double step);
// The labels show seconds when the marks are closer than a minute apart.
bool markerLabelsShowSeconds(double durationAcross);

struct Marker {
    double time = 0.0;   // seconds since 1970
    double column = 0.0; // summary column, 0 .. intervalsAcross
};
// Looks up the history column holding a moment (seconds into the recording); may answer
// negative when no entry holds it.
using ColumnForTime = std::function<std::int64_t(double secondsIntoRecording)>;
// Every marker over the span [start, start + duration). A marker within the part already
// recorded (offset not beyond `recordedSeconds`) sits on the column `columnForTime` gives;
// later ones are spread evenly. Columns are clamped into 0 .. intervalsAcross so that a
// marker never lands left or right of the graph. No intervals or no duration: no markers.
std::vector<Marker> markers(double startSeconds1970, std::int64_t intervalsAcross, double durationAcross,
                            double recordedSeconds, const ColumnForTime& columnForTime);

} // namespace screens::monitor_time
