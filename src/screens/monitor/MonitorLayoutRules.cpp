/*
 * Works out positions, sizes, capacities and short texts for the monitoring screen from plain
 * values; it touches no widgets and keeps nothing between calls, so the functions can be called in
 * any order. The dynamic layout hangs its frames mainly on the summary graph, once that has been
 * shifted to follow the legend. The button layout fills its row from the right, then fits the
 * toolbar and the feedback line into what is left.
 */
#include "screens/monitor/MonitorLayoutRules.h"

#include "interface/Metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace screens::monitor_layout {

DynamicFrames calculateDynamicLayout(const interface::Metrics& m, bool pad, double legendExtentMaxY,
                                     double thumbWidth) {
    DynamicFrames f;
    // The shift is how far the legend's bottom edge has moved from its starting frame. If it moved
    // from 80 to 90, the summary graph starts 10 lower and is 10 shorter, so its own bottom edge
    // stays in place.
    const double shift = legendExtentMaxY - m.mon_legendStartingFrame.maxY();
    f.glViewSummaryFrame = m.mon_summaryMonitorGraphFrame;
    f.glViewSummaryFrame.y += shift;
    f.glViewSummaryFrame.height -= shift;
    f.summaryLabelFrame = m.mon_summaryMonitorLabelFrame;
    f.summaryLabelFrame.y += shift;

    const Rect& summary = f.glViewSummaryFrame;
    const Rect& live = m.mon_instantaneousMonitorGraphFrame;
    f.timelabelFrame = {summary.x + 5.0, summary.y, pad ? 300.0 : 250.0, 25.0};
    f.timeOfDayFrame = {live.maxX() - 100.0 - 5.0, live.y, 100.0, 25.0};
    const double stateWidth = pad ? 300.0 : 120.0;
    f.playbackStateFrame = {summary.maxX() - stateWidth - 5.0, f.timelabelFrame.y, stateWidth, f.timelabelFrame.height};
    f.x2Frame = f.playbackStateFrame;
    // Moving 35 to the left with a width of 25 leaves a gap of 10 before the playback state label.
    f.x2Frame.x -= 35.0;
    f.x2Frame.width = 25.0;
    f.playbackPositionIndicatorFrame = summary;
    f.playbackPositionIndicatorFrame.width = pad ? 1.0 : 2.0;
    // The slider reaches half a thumb beyond the graph on both sides, so the thumb's centre can
    // line up with the graph's edges. A thumb of 31 gives b = 15: x moves 15 left and the width
    // grows by 30.
    const double b = std::floor(thumbWidth / 2.0);
    f.playbackPositionSliderFrame = m.mon_playbackSliderFrame;
    f.playbackPositionSliderFrame.x = summary.x - b;
    f.playbackPositionSliderFrame.width = summary.width + 2.0 * b;
    return f;
}

// Centres the label on the frequency's linear place in the strip. For a strip at x 10, 200 wide,
// covering 100 to 500, frequency 300 gives r = 0.5 and centre 110, so a label 40 wide starts at
// 90. An empty range uses the left edge; frequencies outside the range are not clamped.
double rainbowLabelX(const Rect& strip, double frequency, double minimum, double maximum, double labelWidth) {
    float r = 0.0f;
    if (maximum > minimum)
        r = static_cast<float>((frequency - minimum) / (maximum - minimum));
    return strip.x + strip.width * r - labelWidth / 2.0;
}

double rainbowLabelY(const std::vector<Rect>& legendFrames, double left, double right, double startY) {
    const float L = static_cast<float>(left);
    const float R = static_cast<float>(right);
    double y = startY;
    bool overlapped = false;
    for (const Rect& v : legendFrames) {
        const double a = v.x - 2.0;
        const double b = v.maxX() + 2.0;
        // The label overlaps when its left or right edge falls inside the view widened by 2 on
        // each side, or when it spans the whole view. A label from 101 to 130 therefore still hits
        // a view ending at 100.
        const bool overlaps = (a < L && L < b) || (a < R && R < b) || (L < v.x && R > v.maxX());
        // The lowest overlapping view decides: a marker line ends at the top of its own label,
        // so the last view in the list would put a label over the one above it.
        if (overlaps) {
            // The first overlap replaces startY even if that moves the label up; only later
            // overlaps take the maximum. With startY 60 and one overlapping view ending at 40, the
            // result is 42.
            y = overlapped ? std::max(y, v.maxY() + 2.0) : v.maxY() + 2.0;
            overlapped = true;
        }
    }
    return y;
}

ControlButtonsLayout layoutControlButtons(const ControlButtonsInput& in) {
    ControlButtonsLayout out;
    const Rect& F = in.controlButtonFrame;
    const bool allHidden = !in.emailShown && !in.monitorShown && !in.replayShown;
    const bool ownRow = (in.replayShown && in.monitorShown) || allHidden;
    double y;
    if (ownRow)
        y = F.y + 2.0 * in.hourMarkerHeight;
    else if (in.audioState == 3 && !in.pad && !in.landscape)
        y = in.actualScreenFrame.height - 2.5 * in.replaySize.height - in.bottomParkingGap;
    else
        y = in.feedbackFrame.y + (in.feedbackFrame.height - F.height) / 2.0;
    // Our buttons are drawn with a border, and a fitted button is often taller than the row it
    // is centred on: near the window's bottom edge it would be cut off, so the row is lifted to
    // keep the tallest shown button inside the window.
    double tallest = 0;
    if (in.replayShown)
        tallest = std::max(tallest, in.replaySize.height);
    if (in.monitorShown)
        tallest = std::max(tallest, in.monitorSize.height);
    // The email button counts by existing, not by being shown, both here and when placed, so a
    // hidden one keeps its space in the row.
    if (in.emailExists)
        tallest = std::max(tallest, in.emailSize.height);
    if (tallest > 0)
        y = std::min(y, in.actualScreenFrame.maxY() - tallest - in.bottomParkingGap);

    double x = in.summaryGraph.maxX();
    std::optional<Rect> leftmost;
    // Each button ends at x, which then moves left by its width and the gap. With the graph ending
    // at 600, a button 80 wide and a gap of 10, the button starts at 520 and the next one ends at
    // 510.
    const auto place = [&](Rect& frame, Size size) {
        frame = {x - size.width, y, size.width, size.height};
        x -= size.width + in.buttonsGap;
        leftmost = frame;
    };
    if (in.replayShown)
        place(out.replay, in.replaySize);
    if (in.monitorShown)
        place(out.monitor, in.monitorSize);
    if (in.emailExists)
        place(out.email, in.emailSize);
    out.toolbar = in.toolbarFrame;
    if (leftmost && in.toolbarFrame.width > 0) {
        const Rect& t = in.toolbarFrame;
        // The toolbar moves only if it shares some height with the buttons and would come closer
        // than the gap. It is never pushed left of the summary graph's left edge.
        const bool sameRow = t.y < leftmost->maxY() && leftmost->y < t.maxY();
        if (sameRow && t.maxX() + in.buttonsGap > leftmost->x)
            out.toolbar.x = std::max(in.summaryGraph.x, leftmost->x - in.buttonsGap - t.width);
    }
    if (in.monitorShown) {
        const double width = in.landscapeScreenFrame.height / 2.0;
        out.progressBar = Rect{(in.actualScreenFrame.width - width) / 2.0, in.microphoneSliderY, width, 9.0};
    }
    out.feedback = in.feedbackFrame;
    // A row of its own may still come down onto the line (a tall, narrow window): the line
    // then ends before the buttons, as on a shared row, and its text never runs under them.
    const bool rowOnTheLine = leftmost && leftmost->y < in.feedbackFrame.maxY() && in.feedbackFrame.y < leftmost->maxY();
    // By now x lies one gap to the left of the leftmost button, so the shortened line already
    // keeps its distance.
    out.feedback.width = ownRow && !rowOnTheLine ? in.summaryGraph.width : x - in.feedbackFrame.x;
    // Beside a row that came down onto it, the line has the row's height too: a text too long
    // for the width left (a finished session's summary) goes onto a second line there instead
    // of being shrunk and cut before the buttons.
    if (ownRow && rowOnTheLine) {
        const double top = std::min(in.feedbackFrame.y, y);
        const double bottom = std::max(in.feedbackFrame.maxY(), y + tallest);
        out.feedback.y = top;
        out.feedback.height = bottom - top;
    }
    return out;
}

// Gives the left edge of each item, shrinking the spaces but never the items. With a width of 300,
// items totalling 200 and spaces totalling 150, the scale is 100 / 150, so a space of 30 becomes
// 20. Missing entries in spacesBefore count as 0.
std::vector<double> toolbarItemPositions(double toolbarWidth, const std::vector<double>& itemWidths,
                                         const std::vector<double>& spacesBefore, double closingSpace) {
    double items = 0, spaces = closingSpace;
    for (std::size_t i = 0; i < itemWidths.size(); ++i) {
        items += itemWidths[i];
        spaces += i < spacesBefore.size() ? spacesBefore[i] : 0.0;
    }
    double scale = 1.0;
    // If the items alone are wider than the toolbar, the clamp brings the spaces to 0 instead of
    // making them negative, and the last items run past the end.
    if (items + spaces > toolbarWidth && spaces > 0)
        scale = std::clamp((toolbarWidth - items) / spaces, 0.0, 1.0);
    std::vector<double> xs;
    double x = 0;
    for (std::size_t i = 0; i < itemWidths.size(); ++i) {
        x += (i < spacesBefore.size() ? spacesBefore[i] : 0.0) * scale;
        // Only the stored position is rounded down; x keeps its fraction, so rounding errors do
        // not add up along the row.
        xs.push_back(std::floor(x));
        x += itemWidths[i];
    }
    return xs;
}

std::optional<std::size_t> nearestToolbarItem(Point tap, const std::vector<Point>& centres, double toolbarWidth) {
    std::optional<std::size_t> best;
    // Starting from the toolbar's width makes that the limit: a tap at least that far from every
    // centre gives no item, as does an empty list. On a tie the earlier item wins.
    double bestDistance = toolbarWidth;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double d = std::hypot(centres[i].x - tap.x, centres[i].y - tap.y);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

TerminationProgress terminationProgress(double fraction) {
    const double p = 1.0 - fraction;
    // A fraction of 0 and one that is not finite both give the true flag with zero progress, so
    // NaN does not reach the caller.
    if (p == 1.0 || !std::isfinite(p))
        return {true, 0.0};
    return {false, p};
}

double usableGraphWidth(const interface::Metrics& m, double graphWidth) {
    if (m.isLandscape)
        return graphWidth;
    // In portrait the side margins are taken from the landscape width instead. A graph 380 wide on
    // a screen 400 wide has margins of 20, so a landscape width of 800 gives 780.
    return m.landscapeScreenFrame.width - (m.actualScreenFrame.width - graphWidth);
}

std::int64_t liveCurvePointCapacity(double usableWidth, double scale) {
    // One point is allowed for every three pixels: a width of 500 at scale 2 gives 333.
    const double points = std::floor(usableWidth * scale / 3.0);
    return points > 0 ? static_cast<std::int64_t>(points) : 0;
}

SummaryCapacity monitoringSummaryCapacity(double usableWidth, double scale) {
    SummaryCapacity c;
    const double pixels = usableWidth * scale;
    const auto whole = pixels > 0 ? static_cast<std::int64_t>(pixels) : 0;
    // Rounding down to a multiple of 8 makes the current capacity exactly a quarter of the
    // maximum, and even: 1001 pixels give 1000 and 250. A NaN width fails the test above and gives
    // 0 for both.
    c.maximum = whole / 8 * 8;
    c.current = c.maximum / 4;
    return c;
}

std::int64_t replaySummaryCapacity(double usableWidth, double scale) {
    const double pixels = usableWidth * scale;
    return pixels > 0 ? static_cast<std::int64_t>(pixels) : 0;
}

Point bluetoothBadgeOrigin(const Rect& remembered, Size badge) {
    return {remembered.x + remembered.width - badge.width - 5.0, remembered.y + badge.height};
}

double movementCircleSize(double distance, double graphTop, double graphHeight, double centreY) {
    // This is the diameter of a circle around centreY that stops 5 above the graph's bottom edge.
    // For a graph at 0, 300 high, with centre 150, it is 290.
    const double full = std::max(0.0, 2.0 * (graphTop + graphHeight - centreY - 5.0));
    double s;
    // Written as a negation so that NaN also gets the small size. In the same graph a distance of
    // 55 gives 60 + 230 * 0.45 = 163.5. At exactly 100 the result is 267, and anything beyond
    // jumps to the full 290.
    if (!(distance >= 10.0))
        s = graphHeight / 6.0;
    else if (distance > 100.0)
        s = full;
    else
        s = graphHeight / 5.0 + (full - graphHeight / 5.0) * (distance - 10.0) / 100.0;
    return std::max(0.0, s);
}

std::string distanceText(double distance) {
    // Distances up to and including 50 give no text, nor does NaN or infinity, which could not be
    // converted to int. The fraction is cut off, not rounded: 72.9 becomes "72m".
    if (!(distance > 50.0) || !std::isfinite(distance))
        return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%dm", static_cast<int>(distance));
    return buffer;
}

// The limits are uneven: 6.0 itself already gives Oceania, while -1.5 still gives Africa. NaN
// fails both tests and ends at Africa too.
std::string globeImageName(double hours) {
    if (hours >= 6.0)
        return "Globe-Oceania";
    if (hours < -1.5)
        return "Globe-Americas";
    return "Globe-Africa";
}

} // namespace screens::monitor_layout
