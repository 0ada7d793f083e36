#pragma once
// The monitoring screen's layout arithmetic, free of widgets: the frames that depend on how
// tall the legend grew, where a frequency-legend label goes so that it overlaps no earlier
// legend view, the row of control buttons beside the feedback line, the nearest toolbar item
// to a tap, the termination progress, the graphs' capacities, the Bluetooth badge and the
// location indicator's movement circle and globe. Pure functions; any thread.

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace interface {
class Metrics;
}

namespace screens::monitor_layout {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

struct DynamicFrames {
    Rect glViewSummaryFrame;
    Rect summaryLabelFrame;
    Rect timelabelFrame;
    Rect timeOfDayFrame;
    Rect playbackStateFrame;
    Rect x2Frame;
    Rect playbackPositionIndicatorFrame;
    Rect playbackPositionSliderFrame;
};
// The frames below the legend, moved down by as much as the legend reaches below its starting
// frame. `thumbWidth` is the playback slider thumb's width.
DynamicFrames calculateDynamicLayout(const interface::Metrics& metrics, bool pad, double legendExtentMaxY,
                                     double thumbWidth);

// x of a frequency-legend label: centred on the frequency's place along the strip.
double rainbowLabelX(const Rect& strip, double frequency, double minimum, double maximum, double labelWidth);
// y of a frequency-legend label spanning [left, right]: below the strip, or 2 below the lowest
// legend view it overlaps (each widened by 2 on both sides).
double rainbowLabelY(const std::vector<Rect>& legendFrames, double left, double right, double startY);

struct ControlButtonsInput {
    Rect summaryGraph;
    Rect controlButtonFrame;  // mon_controlButtonFrame
    Rect feedbackFrame;       // the feedback line's current frame
    double hourMarkerHeight = 0;
    double buttonsGap = 0;
    double bottomParkingGap = 0;
    Rect actualScreenFrame;
    Rect landscapeScreenFrame;
    bool landscape = true;
    bool pad = false;
    int audioState = 0;
    bool emailExists = true;
    bool emailShown = false;
    bool monitorShown = false;
    bool replayShown = false;
    // Fitted sizes of the buttons (setSizeThatFits of each at the control-button frame).
    Size emailSize, monitorSize, replaySize;
    double microphoneSliderY = 0;
    Rect toolbarFrame; // mon_audioToolBarFrame: the replay transport, centred at the bottom
};
struct ControlButtonsLayout {
    Rect email, monitor, replay; // only meaningful for buttons that are placed
    Rect feedback;
    std::optional<Rect> progressBar; // when the monitor button is shown
    // The transport: where the metrics put it, or moved left (not past the summary graph's
    // left edge) when the buttons of its row would cover its right end (a narrow window).
    Rect toolbar;
};
ControlButtonsLayout layoutControlButtons(const ControlButtonsInput& in);

// x of each transport item, left to right, each after its fixed space; the closing space
// follows the last. When they do not fit `toolbarWidth` the spaces shrink alike (down to none),
// so that the last item stays inside the toolbar.
std::vector<double> toolbarItemPositions(double toolbarWidth, const std::vector<double>& itemWidths,
                                         const std::vector<double>& spacesBefore, double closingSpace);

// Index of the item view whose centre is nearest to the tap, counting only views nearer than
// the toolbar's width; nullopt when none is.
std::optional<std::size_t> nearestToolbarItem(Point tap, const std::vector<Point>& itemCentres, double toolbarWidth);

// Progress of the termination bar for the fraction still to write; hidden when done.
struct TerminationProgress {
    bool hidden = true;
    double progress = 0.0;
};
TerminationProgress terminationProgress(double fractionRemaining);

// The width a graph has in landscape, whatever the window's shape now.
double usableGraphWidth(const interface::Metrics& metrics, double graphWidth);
// One curve point per three pixels.
std::int64_t liveCurvePointCapacity(double usableWidth, double scale);
struct SummaryCapacity {
    std::int64_t maximum = 0;
    std::int64_t current = 0;
};
// Monitoring: pixels across rounded down to a multiple of 8, starting at a quarter of it.
SummaryCapacity monitoringSummaryCapacity(double usableWidth, double scale);
// Replay: the pixels across.
std::int64_t replaySummaryCapacity(double usableWidth, double scale);

// The Bluetooth badge's origin in the remembered rectangle (x, y, width).
Point bluetoothBadgeOrigin(const Rect& remembered, Size badge);

// ---- location indicator ----
// The movement circle's side for a move of `distance` metres over a graph of top `graphTop`
// and height `graphHeight`, with the indicator centred at `centreY`. Never negative.
double movementCircleSize(double distance, double graphTop, double graphHeight, double centreY);
// "55m" above 50 m, else empty.
std::string distanceText(double distance);
// The globe facing the device's time zone (offset from GMT in hours).
std::string globeImageName(double gmtOffsetHours);

} // namespace screens::monitor_layout
