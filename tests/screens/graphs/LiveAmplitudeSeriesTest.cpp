/*
 * Feeds levels one at a time into a LiveAmplitudeSeries and checks the flat float arrays it keeps
 * for drawing: two floats per vertex, four per colour, with point 0 the oldest. The small helpers
 * turn a point index into an offset in those arrays, so the tests can speak of points. Each case
 * starts from a fresh series, since points, range and bark marks carry over from call to call.
 * Where a test sets the capacity, it does so before the points it checks, because that call
 * empties the trace.
 */
#include "GraphTestSupport.h"

#include "frame/UIColorProperties.h"
#include "screens/graphs/LiveAmplitudeSeries.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using graphtest::point;
using screens::LiveAmplitudeSeries;

namespace {

float y(const LiveAmplitudeSeries& s, int i) { return s.lineVertices()[2 * i + 1]; }
float x(const LiveAmplitudeSeries& s, int i) { return s.lineVertices()[2 * i]; }

// Colours lie as r, g, b, a per point, so point 2 starts at float 8. The caller must keep i below
// the number of points received.
frame::Colour colourAt(const float* a, int i) {
    return frame::Colour::fromRGBA(a[4 * i], a[4 * i + 1], a[4 * i + 2], a[4 * i + 3]);
}

// Compared with a tolerance because the arrays hold floats while a Colour built from decimal
// values may carry more digits.
bool same(const frame::Colour& a, const frame::Colour& b) {
    auto near = [](double p, double q) { return std::fabs(p - q) < 1e-6; };
    return near(a.red(), b.red()) && near(a.green(), b.green()) && near(a.blue(), b.blue()) &&
           near(a.alpha(), b.alpha());
}

const frame::Colour kClear{};
const frame::Colour kYellow = frame::Colour::fromRGBA(1, 1, 0, 1);
const frame::Colour kWhite = frame::Colour::fromRGBA(1, 1, 1, 1);

// Entry i of a state's palette: the tests expect 0 in the inner layer, 1 in the middle and 2 in
// the outer. The result is dereferenced unchecked, so the state must have a palette.
frame::Colour slot(int state, int i) { return (*frame::UIColorProperties::getColorsForState(state))[i]; }

} // namespace

TEST(LiveAmplitudeSeries, LevelsBelowTheFloorOrNotNumbersAreDrawnAtThirty) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Positive infinity also goes to 30 rather than to the top, so the rule is "finite and at
        // least 30", not a plain maximum.
        double value;
        float drawn;
    } cases[] = {{12.0, 30.0f}, {-5.0, 30.0f}, {std::nan(""), 30.0f}, {inf, 30.0f}, {-inf, 30.0f}, {45.0, 45.0f}};
    for (const auto& c : cases) {
        LiveAmplitudeSeries s;
        s.setMaxNumberOfCurvePoints(10);
        const auto p = point(c.value);
        s.receiveLevel(p);
        EXPECT_FLOAT_EQ(y(s, 0), c.drawn) << c.value;
        EXPECT_EQ(s.plotPoints().back().plotValue, c.drawn) << c.value;
    }
}

TEST(LiveAmplitudeSeries, TraceFillsFromTheRightThenScrollsWithFixedAbscissae) {
    LiveAmplitudeSeries s;
    s.setMaxNumberOfCurvePoints(400);
    for (int i = 0; i < 400; ++i) {
        // The level changes from point to point, so a shift by one slot shows: point 0 is 40 and
        // point 1 is 41.
        s.receiveLevel(point(40.0 + i % 7));
        ASSERT_NEAR(x(s, i), 0.995f, 1e-6) << i;
        if (i >= 1) { // the two newest points share the abscissa: a vertical end stroke
            ASSERT_FLOAT_EQ(x(s, i - 1), x(s, i));
        }
        if (i >= 2) {
            ASSERT_LT(x(s, i - 2), x(s, i - 1));
        }
    }
    // Points 398 and 399 share 0.995, which leaves 398 equal steps of about 0.0051 back to point
    // 0: 0.995 - 398 * 0.005116 is about -1.041.
    EXPECT_NEAR(x(s, 0), -1.041, 0.001);
    EXPECT_NEAR(0.95 * x(s, 0), -0.99, 0.002);
    // Copied, because the next level rewrites the values in the series' own array. 800 floats are
    // 400 points of x and y.
    std::vector<float> before(s.lineVertices(), s.lineVertices() + 800);
    s.receiveLevel(point(77.0));
    EXPECT_EQ(s.numberOfPlotPoints(), 400);
    for (int i = 0; i < 400; ++i) ASSERT_FLOAT_EQ(x(s, i), before[2 * i]) << i;
    EXPECT_FLOAT_EQ(y(s, 399), 77.0f);
    EXPECT_FLOAT_EQ(y(s, 0), before[3]); // values moved down one slot
}

TEST(LiveAmplitudeSeries, FullTraceMovesValuesColoursAndBarkMarksTogether) {
    LiveAmplitudeSeries s;
    // With room for three, the fourth level pushes out the 50, and the state 4 point moves from
    // index 1 to index 0. Its colours and yellow mark must move too, or they would end up on the
    // 70.
    s.setMaxNumberOfCurvePoints(3);
    s.receiveLevel(point(50, 2));
    s.receiveLevel(point(60, 4));
    s.receiveLevel(point(70, 3));
    EXPECT_TRUE(same(colourAt(s.lineColorTargeted(), 1), kYellow));
    s.receiveLevel(point(80, 2));
    EXPECT_EQ(s.numberOfPlotPoints(), 3);
    EXPECT_FLOAT_EQ(y(s, 0), 60.0f);
    EXPECT_FLOAT_EQ(y(s, 1), 70.0f);
    EXPECT_FLOAT_EQ(y(s, 2), 80.0f);
    EXPECT_TRUE(same(colourAt(s.lineColorTargeted(), 0), kYellow));
    EXPECT_TRUE(same(colourAt(s.lineColorTargeted(), 1), kClear));
    EXPECT_TRUE(same(colourAt(s.lineColorInner(), 0), slot(4, 0)));
    EXPECT_TRUE(same(colourAt(s.lineColorInner(), 1), slot(3, 0)));
    EXPECT_TRUE(same(colourAt(s.lineColorMiddle(), 2), slot(2, 1)));
}

TEST(LiveAmplitudeSeries, RangeIsTakenOverAllButTheNewestPoint) {
    struct Case {
        std::vector<double> values;
        // The range after the last value. For 150, 50, 40 the 40 is left out, so it spans 50 to
        // 150; for 90, 95, 200 the older maximum of 95 is raised to 100.
        float min, max;
    } cases[] = {
        {{150}, 60, 100},          // one point: nothing older, the reset range stays
        {{50, 150}, 50, 100},      // the newest is left out; the maximum never below 100
        {{150, 50, 40}, 50, 150},  // the minimum has no floor of its own
        {{20, 80}, 30, 100},       // a floored value counts as 30
        {{90, 95, 200}, 90, 100},
    };
    for (const auto& c : cases) {
        LiveAmplitudeSeries s;
        s.setMaxNumberOfCurvePoints(10);
        for (double v : c.values) s.receiveLevel(point(v));
        EXPECT_FLOAT_EQ(s.minPlottableValue(), c.min) << c.values.size();
        EXPECT_FLOAT_EQ(s.maxPlottableValue(), c.max) << c.values.size();
    }
    LiveAmplitudeSeries s;
    s.receiveLevel(point(150));
    // The second 150 makes the first one count, which lifts the maximum to 150 and gives reset
    // something to undo.
    s.receiveLevel(point(150));
    s.reset();
    EXPECT_EQ(s.numberOfPlotPoints(), 0);
    EXPECT_FLOAT_EQ(s.maxPlottableValue(), 100.0f);
    EXPECT_FLOAT_EQ(s.minPlottableValue(), 60.0f);
}

TEST(LiveAmplitudeSeries, BarkLineBaselineFollowsTheRangeBeforeThePoint) {
    LiveAmplitudeSeries s;
    s.setMaxNumberOfCurvePoints(10);
    s.receiveLevel(point(70));
    const float b0 = 0.9f * 60 + 0.025f * (1.05f * 100 - 0.9f * 60); // 55.275
    EXPECT_FLOAT_EQ(s.lineTargetedVertices()[1], b0);
    s.receiveLevel(point(200));
    s.receiveLevel(point(40)); // the range is now 70..100: the newest point (200) was left out
    // 63 + 0.025 * (105 - 63) = 64.05. Receiving the 40 takes the 200 into the range, but the
    // baseline still uses the range from before that point. The loop below shows that older points
    // are moved to the new height as well.
    const float b2 = 0.9f * 70 + 0.025f * (1.05f * 100 - 0.9f * 70);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.lineTargetedVertices()[2 * i + 1], b2) << i;
    EXPECT_FLOAT_EQ(s.lineTargetedVertices()[4], x(s, 2));
}

TEST(LiveAmplitudeSeries, CapacityIsClampedToTheArraysAndRestartsTheTrace) {
    struct Case {
        // The kept capacity lies between 1 and 1024, so zero and negative requests still leave
        // room for one point.
        std::int64_t asked, kept;
    } cases[] = {{5000, 1024}, {1025, 1024}, {1024, 1024}, {400, 400}, {1, 1}, {0, 1}, {-3, 1}};
    for (const auto& c : cases) {
        LiveAmplitudeSeries s;
        // A point received beforehand proves that setting the capacity empties the trace.
        s.receiveLevel(point(50));
        s.setMaxNumberOfCurvePoints(c.asked);
        EXPECT_EQ(s.maxNumberOfCurvePoints(), c.kept) << c.asked;
        EXPECT_EQ(s.numberOfPlotPoints(), 0);
        // 1100 levels overfill even the largest capacity, so the count must stop exactly at the
        // kept value.
        for (int i = 0; i < 1100; ++i) s.receiveLevel(point(40 + i % 50));
        EXPECT_EQ(s.numberOfPlotPoints(), c.kept);
    }
}

TEST(LiveAmplitudeSeries, SkipSectionAppendsTenFlatPointsWithADottedWhiteCore) {
    LiveAmplitudeSeries empty;
    // With no last level to repeat, the call reports false and adds nothing.
    EXPECT_FALSE(empty.receiveSkipSection());
    EXPECT_EQ(empty.numberOfPlotPoints(), 0);

    LiveAmplitudeSeries s;
    s.setMaxNumberOfCurvePoints(100);
    s.receiveLevel(point(72, 4, 3.0));
    ASSERT_TRUE(s.receiveSkipSection());
    ASSERT_EQ(s.numberOfPlotPoints(), 11);
    for (int i = 0; i < 10; ++i) {
        // Point 0 is the real level, so the section occupies points 1 to 10.
        const int k = 1 + i;
        EXPECT_FLOAT_EQ(y(s, k), 72.0f);
        EXPECT_EQ(s.plotPoints()[static_cast<size_t>(k)].state, 7);
        // White falls on i = 2, 5 and 8, three of the ten points; the others are clear in every
        // layer.
        EXPECT_TRUE(same(colourAt(s.lineColorInner(), k), i % 3 == 2 ? kWhite : kClear)) << i;
        for (const float* layer : {s.lineColorMiddle(), s.lineColorOuter(), s.lineColorOuter2(), s.lineColorOuter3(),
                                   s.lineColorOuter4(), s.lineColorTargeted()})
            EXPECT_TRUE(same(colourAt(layer, k), kClear)) << i;
    }
}

TEST(LiveAmplitudeSeries, BarkMarksPointsBackToTheStartExceptCommandPlayback) {
    const std::vector<std::int64_t> states = {2, 5, 2, 6, 2};
    auto make = [&](bool colourAnalysis) {
        LiveAmplitudeSeries s(colourAnalysis);
        s.setMaxNumberOfCurvePoints(20);
        // The third argument is the point's time, here equal to its index, so a start of 1.5
        // reaches points 2, 3 and 4.
        for (size_t i = 0; i < states.size(); ++i) s.receiveLevel(point(60, states[i], static_cast<double>(i)));
        return s;
    };
    struct Case {
        double start;
        int marked;
        // States 5 and 6 are both passed over, so points 1 and 3 are never yellow. The start is
        // inclusive, as 4.0 marks point 4, and a NaN start marks nothing.
        std::vector<int> yellow;
    } cases[] = {{1.5, 2, {2, 4}}, {0.0, 3, {0, 2, 4}}, {4.0, 1, {4}}, {10.0, 0, {}}, {std::nan(""), 0, {}}};
    for (const auto& c : cases) {
        auto s = make(false);
        EXPECT_EQ(s.markBark(c.start), c.marked) << c.start;
        for (int i = 0; i < 5; ++i) {
            const bool marked = std::find(c.yellow.begin(), c.yellow.end(), i) != c.yellow.end();
            EXPECT_TRUE(same(colourAt(s.lineColorTargeted(), i), marked ? kYellow : kClear)) << c.start << " " << i;
            // A marked point takes the whole look of state 4, while the others keep the palette of
            // the state they arrived with.
            const int state = marked ? 4 : static_cast<int>(states[static_cast<size_t>(i)]);
            EXPECT_TRUE(same(colourAt(s.lineColorInner(), i), slot(state, 0))) << c.start << " " << i;
        }
    }
    // With colour analysis on, only the bark line changes.
    auto s = make(true);
    const frame::Colour before = colourAt(s.lineColorInner(), 4);
    s.markBark(0.0);
    EXPECT_TRUE(same(colourAt(s.lineColorTargeted(), 4), kYellow));
    EXPECT_TRUE(same(colourAt(s.lineColorInner(), 4), before));
}

TEST(LiveAmplitudeSeries, FrequencyColoursWithADarkMiddleFallBackToTheQuietPalette) {
    auto coloured = [](double middleBrightness, std::int64_t state) {
        auto p = point(70, state);
        // Entry 1 alone is varied, because its brightness decides whether the supplied colours are
        // used; the other five stay at 0.9.
        p.colourCodes = std::vector<frame::Colour>(6, frame::Colour::fromHSBA(0.3, 1.0, 0.9, 1.0));
        (*p.colourCodes)[1] = frame::Colour::fromHSBA(0.3, 1.0, middleBrightness, 1.0);
        return p;
    };
    const double floor = frame::UIColorProperties::getMinimumBrightness();
    {
        LiveAmplitudeSeries s(true);
        s.receiveLevel(coloured(floor / 2, 3));
        EXPECT_TRUE(same(colourAt(s.lineColorInner(), 0), slot(2, 0)));
        // The fallback leaves the middle layer clear, unlike an ordinary state 2 point without
        // colour analysis, which draws palette entry 1 there.
        EXPECT_TRUE(same(colourAt(s.lineColorMiddle(), 0), kClear));
        EXPECT_TRUE(same(colourAt(s.lineColorOuter(), 0), slot(2, 2)));
    }
    {
        LiveAmplitudeSeries s(true);
        // Capped at 1.0 so that a high floor cannot push the brightness out of range.
        s.receiveLevel(coloured(std::min(1.0, floor + 0.1), 3));
        EXPECT_TRUE(same(colourAt(s.lineColorInner(), 0), frame::Colour::fromHSBA(0.3, 1.0, 0.9, 1.0)));
    }
    {
        // Command playback keeps its own palette with colour analysis on.
        LiveAmplitudeSeries s(true);
        s.receiveLevel(coloured(0.9, 5));
        EXPECT_TRUE(same(colourAt(s.lineColorInner(), 0), slot(5, 0)));
    }
    {
        // With colour analysis off the supplied colours are ignored, however bright, and the
        // state's palette is used.
        LiveAmplitudeSeries s(false);
        s.receiveLevel(coloured(0.9, 3));
        EXPECT_TRUE(same(colourAt(s.lineColorInner(), 0), slot(3, 0)));
    }
}
