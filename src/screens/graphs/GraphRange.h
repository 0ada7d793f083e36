#pragma once
// The vertical range rules the graphs share: a little headroom above the loudest level and a
// floor under the quietest, with the sign of the level taken into account. Each graph passes
// its own factors (the GL graphs and the replicas differ slightly, by design).

namespace screens::GraphRange {

// The level value of -120 dB: quieter than any room sounds through a microphone, whose own
// noise lies above it. What lies below is no sound at all, a source that delivers zeros.
inline constexpr double kQuietestSound = 9.0;

// The least level of a range with one more level seen. No sound at all is left out: a stretch
// of it would pull the floor of a range that only widens down to nothing, and every quiet
// level drawn before and after it would stand tall as if it were loud.
inline double foldedMinimum(double minValue, double level) {
    return level >= kQuietestSound && level < minValue ? level : minValue;
}

// Top of the plotted range from the greatest value: `headroom` times it when positive,
// 0.95 times it when negative.
inline double top(double maxValue, double headroom) {
    return maxValue < 0.0 ? maxValue * 0.95 : maxValue * headroom;
}

// Bottom of the plotted range from the least value: 0 when it is exactly 1 (the level of
// silence), 1.2 times it when negative, else `floorFactor` times it, not below 0.
inline double bottom(double minValue, double floorFactor) {
    if (minValue == 1.0)
        return 0.0;
    if (minValue < 0.0)
        return minValue * 1.2;
    double b = minValue * floorFactor;
    return b < 0.0 ? 0.0 : b;
}

} // namespace screens::GraphRange
