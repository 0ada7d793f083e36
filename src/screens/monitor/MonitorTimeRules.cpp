/*
 * Turns seconds and times of day into label texts, and spaces the time markers along a graph. The
 * label functions share one duration split and one hourglass rule, both of which treat negative
 * and non-finite input as zero. For the markers, the span gives a step, the step gives the first
 * mark, and each mark is then mapped to a column. The only shared state is a table of clock faces,
 * built once and read-only afterwards.
 */
#include "screens/monitor/MonitorTimeRules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace screens::monitor_time {

namespace {

const std::array<std::string, 24>& clockFaces() {
    // Split at commas because each emoji takes several bytes. Whole and half hours alternate from
    // twelve, and that order is what makes an index a count of half hours.
    static const std::array<std::string, 24> faces = [] {
        std::array<std::string, 24> out;
        const std::string all = "🕛,🕧,🕐,🕜,🕑,🕝,🕒,🕞,🕓,🕟,🕔,🕠,🕕,🕡,🕖,🕢,🕗,🕣,🕘,🕤,🕙,🕥,🕚,🕦";
        std::size_t start = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t comma = all.find(',', start);
            out[i] = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            start = comma + 1;
        }
        return out;
    }();
    return faces;
}

std::string format(const char* pattern, const std::string& glyph, int a, int b, int c) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return glyph + " " + buffer;
}

} // namespace

int clockFaceIndex(int hour, int minute, int second) {
    float t = static_cast<float>(hour * 3600 + minute * 60 + second);
    if (t > 43200.0f)
        t -= 43200.0f;
    // 13:04:05 is 47045 s, less 12 hours 3845 s, which is 2.14 half hours and so index 2, one
    // o'clock. From 11:45 the rounding reaches 24, which wraps to twelve below.
    int k = static_cast<int>(std::lround(t / 1800.0f));
    if (k >= 24 || k < 0)
        k = 0;
    return k;
}

const std::string& clockFace(int index) {
    const auto& faces = clockFaces();
    return faces[index >= 0 && index < 24 ? index : 0];
}

std::string hourglass(double seconds) {
    const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0LL;
    return (whole / 2) % 2 == 0 ? "⏳" : "⌛️";
}

// Each part is floored from what the larger ones leave: 3725.9 gives 1 h, 2 min, 5 s.
Duration splitDuration(double d) {
    if (!std::isfinite(d) || d < 0)
        d = 0;
    Duration out;
    out.hours = static_cast<int>(std::floor(d / 3600.0));
    out.minutes = static_cast<int>(std::floor((d - 3600.0 * out.hours) / 60.0));
    out.seconds = static_cast<int>(std::floor(d - 3600.0 * out.hours - 60.0 * out.minutes));
    return out;
}

std::string liveDurationText(double seconds) {
    const auto d = splitDuration(seconds);
    return format("%02d:%02d:%02d", hourglass(seconds), d.hours, d.minutes, d.seconds);
}

std::string replayDurationText(double seconds) {
    const auto d = splitDuration(seconds);
    return format("%d:%02d:%02d", hourglass(seconds), d.hours, d.minutes, d.seconds);
}

std::string liveTimeOfDayText(int hour, int minute, int second) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d ", hour, minute, second);
    return buffer + clockFace(clockFaceIndex(hour, minute, second));
}

double markerStep(double durationAcross) {
    if (!std::isfinite(durationAcross) || durationAcross <= 0)
        return 0.0;
    const double d = durationAcross / 6.0;
    static constexpr double kUnits[] = {3600, 1800, 900, 600, 300, 240, 120, 60, 30, 20, 10};
    double unit = 5.0;
    // The units run from large to small, so the first that fits is the largest; reordering them
    // would change the spacing.
    for (double u : kUnits)
        if (d >= u) {
            unit = u;
            break;
        }
    // An 8 hour span has a sixth of 4800 s, so the unit is 3600 and the step rounds up to 7200.
    // The cast to float drops tiny division errors that ceil would otherwise turn into a whole
    // extra unit.
    return std::ceil(static_cast<float>(d / unit)) * unit;
}

double firstMark(double start, double step) {
    if (step <= 0)
        return start;
    // With step 60, a start of 100 gives 120, and a start of 120 gives 180, never the start
    // itself.
    return std::floor((start + step) / step) * step;
}

bool markerLabelsShowSeconds(double durationAcross) {
    return durationAcross / 6.0 < 60.0;
}

std::vector<Marker> markers(double start, std::int64_t intervalsAcross, double durationAcross, double recordedSeconds,
                            const ColumnForTime& columnForTime) {
    std::vector<Marker> out;
    const double step = markerStep(durationAcross);
    if (step <= 0 || intervalsAcross <= 0)
        return out;
    const double n = static_cast<double>(intervalsAcross);
    for (double mark = firstMark(start, step); mark < start + durationAcross; mark += step) {
        const double offset = mark - start;
        double column;
        // Without a lookup function, recorded marks are spread evenly too: offset 150 of 600 s
        // over 240 columns is column 60.
        if (offset <= recordedSeconds && columnForTime)
            column = static_cast<double>(columnForTime(offset));
        else
            column = std::trunc(offset / durationAcross * n);
        // The clamp also turns a negative lookup answer into column 0.
        out.push_back({mark, std::clamp(column, 0.0, n)});
    }
    return out;
}

} // namespace screens::monitor_time
