#include "screens/monitor/MonitorLayoutRules.h"

#include "interface/Metrics.h"

#include <gtest/gtest.h>

namespace ml = screens::monitor_layout;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

namespace {

interface::Metrics metricsFor(Size size) {
    interface::Metrics m;
    m.initDimensions(size, false, nullptr);
    return m;
}

} // namespace

TEST(MonitorLayoutRules, DynamicLayoutFollowsTheLegendOnPadAndPhone) {
    struct Case {
        Size screen;
        bool pad;
    };
    for (const Case& c : {Case{{1024, 768}, true}, Case{{812, 375}, false}, Case{{1366, 1024}, true}}) {
        const auto m = metricsFor(c.screen);
        const double legendBottom = m.mon_legendStartingFrame.maxY() + 30;
        const auto f = ml::calculateDynamicLayout(m, c.pad, legendBottom, 20);
        SCOPED_TRACE(c.screen);
        EXPECT_DOUBLE_EQ(f.glViewSummaryFrame.y, m.mon_summaryMonitorGraphFrame.y + 30);
        EXPECT_DOUBLE_EQ(f.glViewSummaryFrame.maxY(), m.mon_summaryMonitorGraphFrame.maxY()); // shorter by the shift
        EXPECT_DOUBLE_EQ(f.summaryLabelFrame.y, m.mon_summaryMonitorLabelFrame.y + 30);
        EXPECT_EQ(f.timelabelFrame, (Rect{f.glViewSummaryFrame.x + 5, f.glViewSummaryFrame.y, c.pad ? 300.0 : 250.0, 25}));
        EXPECT_EQ(f.timeOfDayFrame, (Rect{m.mon_instantaneousMonitorGraphFrame.maxX() - 105,
                                          m.mon_instantaneousMonitorGraphFrame.y, 100, 25}));
        EXPECT_DOUBLE_EQ(f.playbackStateFrame.maxX(), f.glViewSummaryFrame.maxX() - 5);
        EXPECT_DOUBLE_EQ(f.x2Frame.x, f.playbackStateFrame.x - 35);
        EXPECT_DOUBLE_EQ(f.playbackPositionIndicatorFrame.width, c.pad ? 1.0 : 2.0);
        // The thumb's centre spans exactly the summary graph.
        EXPECT_DOUBLE_EQ(f.playbackPositionSliderFrame.x, f.glViewSummaryFrame.x - 10);
        EXPECT_DOUBLE_EQ(f.playbackPositionSliderFrame.width, f.glViewSummaryFrame.width + 20);
    }
}

TEST(MonitorLayoutRules, RainbowLabelsStepBelowWhatTheyOverlap) {
    const Rect strip{100, 50, 400, 20};
    EXPECT_DOUBLE_EQ(ml::rainbowLabelX(strip, 300, 300, 2000, 40), 80);
    EXPECT_DOUBLE_EQ(ml::rainbowLabelX(strip, 2000, 300, 2000, 40), 480);
    EXPECT_DOUBLE_EQ(ml::rainbowLabelX(strip, 700, 700, 700, 40), 80); // empty range: the start
    // The strip itself is in the list; labels placed earlier follow it.
    const std::vector<Rect> legend{strip, {180, 73, 60, 16}, {400, 73, 60, 16}};
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY({{100, 50, 0, 0}}, 300, 340, 73), 73);    // overlaps nothing
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(legend, 200, 250, 73), 91);               // left edge inside the second
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(legend, 150, 182, 73), 91);               // right edge within 2 of it
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(legend, 170, 250, 73), 91);               // covers it
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(legend, 300, 330, 73), 72);               // along the strip only
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(legend, 90, 130, 73), 72);                // the strip itself: below it
    // A label with its marker line after it: the line ends at the label's top, yet the next
    // label goes below the label, not over it.
    const std::vector<Rect> withLine{strip, {180, 73, 60, 16}, {210, 50, 1, 23}};
    EXPECT_DOUBLE_EQ(ml::rainbowLabelY(withLine, 190, 240, 73), 91);
}

TEST(MonitorLayoutRules, ControlButtonsShareTheFeedbackLineOrTakeTheirOwnRow) {
    ml::ControlButtonsInput in;
    in.summaryGraph = {10, 300, 900, 200};
    in.controlButtonFrame = {0, 520, 100, 30};
    in.feedbackFrame = {10, 515, 900, 40};
    in.hourMarkerHeight = 6;
    in.buttonsGap = 8;
    in.actualScreenFrame = {0, 0, 1024, 768};
    in.landscapeScreenFrame = {0, 0, 1024, 768};
    in.emailSize = {40, 30};
    in.monitorSize = {150, 30};
    in.replaySize = {120, 30};
    in.microphoneSliderY = 600;

    // Monitoring: e-mail and monitor buttons beside the line, centred on it.
    in.emailShown = in.monitorShown = true;
    auto out = ml::layoutControlButtons(in);
    EXPECT_EQ(out.monitor, (Rect{760, 520, 150, 30}));
    EXPECT_EQ(out.email, (Rect{712, 520, 40, 30}));
    EXPECT_DOUBLE_EQ(out.feedback.width, 704 - 10);
    ASSERT_TRUE(out.progressBar);
    EXPECT_EQ(*out.progressBar, (Rect{(1024 - 384) / 2.0, 600, 384, 9}));

    // Idle: replay and monitor both shown: their own row under the hour markers; the line
    // has the whole width when that row is clear of it, and ends before the buttons when the
    // row comes down onto it.
    in.replayShown = true;
    out = ml::layoutControlButtons(in);
    EXPECT_DOUBLE_EQ(out.replay.y, 532);
    EXPECT_DOUBLE_EQ(out.replay.maxX(), 910);
    EXPECT_DOUBLE_EQ(out.monitor.maxX(), 910 - 120 - 8);
    EXPECT_DOUBLE_EQ(out.feedback.width, 910 - 120 - 8 - 150 - 8 - 40 - 8 - 10);
    const Rect feedbackOnTheRow = in.feedbackFrame;
    in.feedbackFrame = {10, 505, 900, 20};
    out = ml::layoutControlButtons(in);
    EXPECT_DOUBLE_EQ(out.feedback.width, 900);
    in.feedbackFrame = feedbackOnTheRow;

    // A line at the window's bottom edge: the row is lifted so no button is cut off.
    in.replayShown = false;
    in.feedbackFrame = {10, 746, 900, 20};
    in.monitorSize = {150, 34};
    in.bottomParkingGap = 5;
    out = ml::layoutControlButtons(in);
    EXPECT_DOUBLE_EQ(out.monitor.maxY(), 768 - 5);
    EXPECT_DOUBLE_EQ(out.email.y, out.monitor.y);
    in.replayShown = true;
    in.bottomParkingGap = 0;

    // Replay and monitor both shown with the line at the window's bottom edge: their row,
    // lifted, lies on the line, which ends before the leftmost button (an error there is
    // shortened, not hidden under the buttons).
    in.controlButtonFrame = {0, 740, 100, 30};
    out = ml::layoutControlButtons(in);
    EXPECT_DOUBLE_EQ(out.monitor.maxY(), 768);
    EXPECT_DOUBLE_EQ(out.feedback.width, out.email.x - 8 - 10);
    // The line has the row's height beside it, room for a second line of text.
    EXPECT_DOUBLE_EQ(out.feedback.y, out.monitor.y);
    EXPECT_DOUBLE_EQ(out.feedback.maxY(), 768);
    in.controlButtonFrame = {0, 520, 100, 30};

    // Replay on a phone in portrait: parked near the bottom.
    in.monitorShown = false;
    in.audioState = 3;
    in.landscape = false;
    in.actualScreenFrame = {0, 0, 375, 812};
    out = ml::layoutControlButtons(in);
    EXPECT_DOUBLE_EQ(out.replay.y, 812 - 75);
    EXPECT_FALSE(out.progressBar);
}

TEST(MonitorLayoutRules, TheTransportMakesRoomForTheButtonsOfItsRow) {
    // A replay in a window 700 wide: the e-mail and replay buttons on the transport's row.
    ml::ControlButtonsInput in;
    in.summaryGraph = {14, 600, 672, 300};
    in.controlButtonFrame = {0, 960, 200, 30};
    in.feedbackFrame = {14, 963, 672, 35};
    in.buttonsGap = 20;
    in.actualScreenFrame = {0, 0, 700, 1000};
    in.landscapeScreenFrame = {0, 0, 1000, 700};
    in.landscape = false;
    in.pad = true;
    in.audioState = 3;
    in.emailShown = in.replayShown = true;
    in.emailSize = {36, 30};
    in.replaySize = {106, 30};
    struct Case {
        const char* what;
        Rect toolbar;
        double expectedX;
    };
    const Case cases[] = {
        {"clear of the buttons: where the metrics put it", {100, 963, 300, 35}, 100},
        {"under the e-mail button: moved left, a gap before it", {155, 963, 390, 35}, 524 - 20 - 390},
        {"no room at all: stops at the graph's left edge", {155, 963, 600, 35}, 14},
        {"another row: stays", {155, 900, 390, 35}, 155},
    };
    for (const auto& c : cases) {
        in.toolbarFrame = c.toolbar;
        const auto out = ml::layoutControlButtons(in);
        EXPECT_DOUBLE_EQ(out.toolbar.x, c.expectedX) << c.what;
        EXPECT_DOUBLE_EQ(out.toolbar.y, c.toolbar.y) << c.what;
        EXPECT_DOUBLE_EQ(out.toolbar.width, c.toolbar.width) << c.what;
    }
    EXPECT_DOUBLE_EQ(ml::layoutControlButtons(in).email.x, 524); // the buttons keep their places
}

TEST(MonitorLayoutRules, TransportItemsFitTheToolbar) {
    const std::vector<double> widths{30, 30, 30};
    const std::vector<double> spaces{15, 10, 10};
    struct Case {
        const char* what;
        double toolbarWidth;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"room to spare: the fixed spaces", 400, {15, 55, 95}},
        {"exactly enough", 140, {15, 55, 95}},
        {"too narrow: the spaces shrink alike, the last item ends a shrunk space before the edge",
         120, {9, 45, 81}},
        {"narrower than the items: they touch", 80, {0, 30, 60}},
    };
    for (const auto& c : cases) {
        const auto xs = ml::toolbarItemPositions(c.toolbarWidth, widths, spaces, 15);
        EXPECT_EQ(xs, c.expected) << c.what;
        if (c.toolbarWidth >= 90) {
            EXPECT_LE(xs.back() + widths.back(), c.toolbarWidth) << c.what;
        }
    }
}

TEST(MonitorLayoutRules, NearestToolbarItemWithinTheToolbarWidth) {
    const std::vector<Point> centres{{20, 20}, {60, 20}, {100, 20}};
    EXPECT_EQ(ml::nearestToolbarItem({55, 25}, centres, 300), 1u);
    EXPECT_EQ(ml::nearestToolbarItem({0, 0}, centres, 300), 0u);
    EXPECT_FALSE(ml::nearestToolbarItem({1000, 20}, centres, 300));
    EXPECT_FALSE(ml::nearestToolbarItem({10, 10}, {}, 300));
}

TEST(MonitorLayoutRules, TerminationProgressHidesWhenDone) {
    EXPECT_TRUE(ml::terminationProgress(0.0).hidden);
    EXPECT_FALSE(ml::terminationProgress(0.25).hidden);
    EXPECT_DOUBLE_EQ(ml::terminationProgress(0.25).progress, 0.75);
    EXPECT_FALSE(ml::terminationProgress(1.0).hidden); // just begun: shown at 0
}

TEST(MonitorLayoutRules, GraphCapacities) {
    EXPECT_EQ(ml::liveCurvePointCapacity(1000, 2), 666);
    EXPECT_EQ(ml::monitoringSummaryCapacity(1001, 1).maximum, 1000);
    EXPECT_EQ(ml::monitoringSummaryCapacity(1001, 1).current, 250);
    EXPECT_EQ(ml::monitoringSummaryCapacity(0, 1).maximum, 0);
    EXPECT_EQ(ml::replaySummaryCapacity(1001.7, 1), 1001);
    auto portrait = metricsFor({768, 1024});
    ASSERT_FALSE(portrait.isLandscape);
    EXPECT_DOUBLE_EQ(ml::usableGraphWidth(portrait, 700), portrait.landscapeScreenFrame.width - (768 - 700));
}

TEST(MonitorLayoutRules, MovementCircleAndGlobe) {
    // A graph 60..260 with the indicator centred at 105: full = 2 x (60 + 200 - 105 - 5) = 300.
    EXPECT_DOUBLE_EQ(ml::movementCircleSize(9.9, 60, 200, 105), 200.0 / 6);
    EXPECT_DOUBLE_EQ(ml::movementCircleSize(55, 60, 200, 105), 40 + 0.45 * (300 - 40));
    EXPECT_DOUBLE_EQ(ml::movementCircleSize(101, 60, 200, 105), 300);
    // An indicator centred below the view it measures never gives a negative circle.
    EXPECT_GE(ml::movementCircleSize(101, 0, 100, 500), 0.0);
    EXPECT_GE(ml::movementCircleSize(60, 0, 100, 500), 0.0);
    EXPECT_EQ(ml::distanceText(55), "55m");
    EXPECT_EQ(ml::distanceText(50), "");
    EXPECT_EQ(ml::globeImageName(5.5), "Globe-Africa");
    EXPECT_EQ(ml::globeImageName(-2), "Globe-Americas");
    EXPECT_EQ(ml::globeImageName(10), "Globe-Oceania");
    EXPECT_EQ(ml::bluetoothBadgeOrigin({10, 20, 300, 100}, {24, 32}).x, 10 + 300 - 24 - 5);
}
