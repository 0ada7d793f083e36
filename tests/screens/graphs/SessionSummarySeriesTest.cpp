/*
 * Checks how a session's history becomes the float arrays of the summary graph. Entries go in
 * through setHistoryArray, buildFrame turns them into vertices, colours and a vertical range, and
 * the tests read those arrays at fixed offsets. A column takes four floats, x and y of its foot
 * and then of its top, and its colours follow in the same order, four floats each. Capacity and
 * range outlast a single history, so the order of calls matters: setHistoryArray may enlarge the
 * capacity, and buildFrame then works with whatever capacity was set last.
 */
#include "GraphTestSupport.h"

#include "frame/UIColorProperties.h"
#include "screens/graphs/SessionSummarySeries.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using graphtest::entry;
using screens::SessionSummaryFrame;
using screens::SessionSummarySeries;

namespace {

// Entry i starts at 2 x i seconds, so start times rise with the index.
std::vector<session::AdxHistoryObject> entries(const std::vector<double>& levels, std::int64_t state = 2) {
    std::vector<session::AdxHistoryObject> h;
    for (size_t i = 0; i < levels.size(); ++i) h.push_back(entry(levels[i], state, 2.0 * static_cast<double>(i)));
    return h;
}

// The index counts floats, not colours: 0 is the foot of the first column, 4 its top.
frame::Colour colourAt(const std::vector<float>& a, size_t index) {
    return frame::Colour::fromRGBA(a[index], a[index + 1], a[index + 2], a[index + 3]);
}

// The frame's colours have been through floats, so comparing them exactly with the expected colour
// could fail on rounding alone.
bool same(const frame::Colour& a, const frame::Colour& b) {
    auto near = [](double p, double q) { return std::fabs(p - q) < 1e-6; };
    return near(a.red(), b.red()) && near(a.green(), b.green()) && near(a.blue(), b.blue()) &&
           near(a.alpha(), b.alpha());
}

// Needs a state for which getColorsForState has a list, since the result is dereferenced at once.
frame::Colour slot(int state, int i) { return (*frame::UIColorProperties::getColorsForState(state))[i]; }

} // namespace

TEST(SessionSummarySeries, ColumnsFollowTheIndexAndTheCapacityGrowsWhenFull) {
    SessionSummarySeries s;
    EXPECT_EQ(s.historyArrayCapacity(), 10);
    s.setHistoryArray(entries(std::vector<double>(9, 70.0)));
    EXPECT_EQ(s.historyArrayCapacity(), 10);
    SessionSummaryFrame f;
    s.buildFrame(f);
    EXPECT_FLOAT_EQ(f.columnVertices[0], -1.0f);
    // Slots spread evenly over -1 to 1, so x is i / ((capacity - 1) / 2) - 1. With ten slots the
    // ninth column stands at about 0.78, leaving the last slot free.
    EXPECT_FLOAT_EQ(f.columnVertices[4 * 8], 8.0f / 4.5f - 1.0f);

    s.setHistoryArray(entries(std::vector<double>(10, 70.0)));
    EXPECT_EQ(s.historyArrayCapacity(), 12); // 10 x 1.25 = 12.5, truncated
    // Takes back the growth to twelve. Ten entries in ten slots are full but not short: the last
    // column stands at 9 / 4.5 - 1 = 1, the right edge.
    s.setHistoryArrayCapacity(10);
    s.buildFrame(f);
    EXPECT_FALSE(f.capacityShort);
    EXPECT_FLOAT_EQ(f.columnVertices[4 * 9], 1.0f);
    EXPECT_FLOAT_EQ(f.columnVertices[4 * 9 + 2], 1.0f);
    EXPECT_FLOAT_EQ(f.markerVertices[2 * 9], 1.0f);
}

TEST(SessionSummarySeries, CapacityBelowTwoIsClampedAndAShortCapacityIsReported) {
    // A capacity of one would make the divisor (capacity - 1) / 2 zero and the first x 0 / 0; two
    // is the smallest that keeps it finite.
    for (std::int64_t asked : {-1, 0, 1, 2}) {
        SessionSummarySeries s;
        s.setHistoryArrayCapacity(asked);
        EXPECT_EQ(s.historyArrayCapacity(), 2) << asked;
        s.setHistoryArray(entries({70}));
        SessionSummaryFrame f;
        s.buildFrame(f);
        EXPECT_TRUE(std::isfinite(f.columnVertices[0])) << asked;
    }
    SessionSummarySeries s;
    s.setHistoryArray(entries({70, 71, 72, 73, 74}));
    // Five entries in three slots: the divisor is 1, so the last column lands at 4 / 1 - 1 = 3.
    // The frame still holds all five columns and only flags the shortage.
    s.setHistoryArrayCapacity(3);
    SessionSummaryFrame f;
    s.buildFrame(f);
    EXPECT_TRUE(f.capacityShort);
    EXPECT_EQ(f.count, 5);
    EXPECT_GT(f.columnVertices[4 * 4], 1.0f); // beyond the last slot: right of the view
}

TEST(SessionSummarySeries, RangeOnlyWidensUntilReset) {
    SessionSummarySeries s;
    SessionSummaryFrame f;
    s.setHistoryArray(entries({95}));
    s.buildFrame(f);
    // The range starts out covering 60 to 100, with the top at 100 x 1.05 and the bottom at 60 x
    // 0.9; a level of 95 widens neither end.
    EXPECT_DOUBLE_EQ(f.top, 105.0);
    EXPECT_NEAR(f.bottom, 54.0, 1e-4);
    // 110 x 1.05 = 115.5 becomes the new top, and the lower history that follows must not pull it
    // back down; only reset does.
    s.setHistoryArray(entries({110}));
    s.buildFrame(f);
    EXPECT_NEAR(f.top, 115.5, 1e-4);
    s.setHistoryArray(entries({70}));
    s.buildFrame(f);
    EXPECT_NEAR(f.top, 115.5, 1e-4);
    s.reset();
    s.setHistoryArray(entries({70}));
    s.buildFrame(f);
    EXPECT_DOUBLE_EQ(f.top, 105.0);
}

TEST(SessionSummarySeries, ColumnsRiseFromTheBottomOfTheRangeAndTheMarkerSitsInTheMargin) {
    SessionSummarySeries s;
    s.setHistoryArray(entries({80, 100}));
    SessionSummaryFrame f;
    s.buildFrame(f);
    const double top = 105.0, bottom = 54.0;
    // The range spans 51, so the projection reaches 2.55 below the data, to 51.45, and the marker
    // sits halfway into that margin, at 52.725.
    EXPECT_NEAR(f.projectionBottom, bottom - 0.05 * (top - bottom), 1e-4);
    EXPECT_NEAR(f.columnVertices[1], bottom, 1e-4); // -120 clipped into the range
    EXPECT_FLOAT_EQ(f.columnVertices[3], 80.0f);
    EXPECT_NEAR(f.markerVertices[1], bottom - 0.025 * (top - bottom), 1e-4);
}

TEST(SessionSummarySeries, ReplayPlacesColumnsAtTheirTimeInTheRecording) {
    SessionSummarySeries s;
    s.setAudioReplayFileDuration(62.0);
    // The later entry comes first, to show that time and not the index sets x. A column stands at
    // the middle of its interval: 30 + 2 / 2 = 31 of 62 seconds is the centre of the view, x = 0.
    s.setHistoryArray({entry(70, 2, 30.0, 2.0), entry(70, 2, 0.0, 2.0)});
    SessionSummaryFrame f;
    s.buildFrame(f);
    EXPECT_NEAR(f.columnVertices[0], 0.0, 1e-6);
    EXPECT_NEAR(f.columnVertices[4], 2.0 * 1.0 / 62.0 - 1.0, 1e-6);
    s.reset();
    EXPECT_EQ(s.audioReplayFileDuration(), 0.0);
}

TEST(SessionSummarySeries, ColumnColoursFollowStateAndColourAnalysis) {
    const double floor = frame::UIColorProperties::getMinimumBrightness();
    const frame::Colour bright1 = frame::Colour::fromHSBA(0.1, 1, 0.9, 1);
    const frame::Colour bright2 = frame::Colour::fromHSBA(0.6, 1, std::min(1.0, floor + 0.2), 1);
    // Half the minimum brightness: too dark to use, so with colour analysis on the column falls
    // back to the colours of state 2, even though its own state is 4. The marker stays yellow all
    // the same.
    const frame::Colour dark2 = frame::Colour::fromHSBA(0.6, 1, floor / 2, 1);
    struct Case {
        bool analysis;
        std::int64_t state;
        frame::Colour colour2;
        frame::Colour bottom, top;
        bool yellow;
    } cases[] = {
        {false, 2, bright2, slot(2, 0), slot(2, 1), false},
        {false, 3, bright2, slot(3, 0), slot(3, 1), false},
        {false, 4, bright2, slot(4, 1), slot(4, 0), true}, // barking: second colour at the bottom
        {false, 5, bright2, slot(5, 1), slot(5, 0), false},
        {true, 5, bright2, slot(5, 0), slot(5, 1), false},
        {true, 3, bright2, bright2, bright1, false},
        {true, 4, dark2, slot(2, 0), slot(2, 1), true},
    };
    for (const auto& c : cases) {
        SessionSummarySeries s(c.analysis);
        auto e = entry(80, c.state);
        e.stateColor1 = bright1;
        e.stateColor2 = c.colour2;
        s.setHistoryArray({e});
        SessionSummaryFrame f;
        s.buildFrame(f);
        EXPECT_TRUE(same(colourAt(f.columnColours, 0), c.bottom)) << c.analysis << " " << c.state;
        EXPECT_TRUE(same(colourAt(f.columnColours, 4), c.top)) << c.analysis << " " << c.state;
        EXPECT_TRUE(same(colourAt(f.markerColours, 0), c.yellow ? frame::Colour::fromRGBA(1, 1, 0, 1) : frame::Colour{}))
            << c.analysis << " " << c.state;
    }
}

// Neither NaN nor infinity may widen the range, which would spoil the scale for the other columns.
// Such a column keeps its place, but its top equals its foot, so it has no height.
TEST(SessionSummarySeries, LevelsThatAreNoNumbersStandAsEmptyColumns) {
    SessionSummarySeries s;
    s.setHistoryArray(entries({std::nan(""), INFINITY, 80}));
    SessionSummaryFrame f;
    s.buildFrame(f);
    EXPECT_FLOAT_EQ(s.maxPlottableValue(), 100.0f);
    EXPECT_FLOAT_EQ(s.minPlottableValue(), 60.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::isfinite(f.columnVertices[4 * i + 3]));
        EXPECT_FLOAT_EQ(f.columnVertices[4 * i + 3], f.columnVertices[4 * i + 1]);
    }
}
