#include "screens/monitor/MonitorTimeRules.h"

#include <cmath>
#include <gtest/gtest.h>

namespace mt = screens::monitor_time;

TEST(MonitorTimeRules, ClockFaceRoundsToTheNearestHalfHour) {
    struct Case {
        int h, m, s;
        int index;
    };
    const Case cases[] = {
        {11, 45, 0, 0},  // 23.5 rounds away from zero to 24, which is twelve again
        {23, 59, 59, 0}, // afternoon folds onto the morning
        {0, 14, 59, 0},  {0, 15, 0, 1}, {12, 0, 0, 0}, {13, 0, 0, 2}, {6, 30, 0, 13}, {18, 29, 0, 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mt::clockFaceIndex(c.h, c.m, c.s), c.index) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(mt::clockFace(0), "🕛");
    EXPECT_EQ(mt::clockFace(1), "🕧");
    EXPECT_EQ(mt::clockFace(23), "🕦");
    EXPECT_EQ(mt::clockFace(99), "🕛");
}

TEST(MonitorTimeRules, HourglassTurnsEveryTwoSeconds) {
    EXPECT_EQ(mt::hourglass(0), "⏳");
    EXPECT_EQ(mt::hourglass(1.9), "⏳");
    EXPECT_EQ(mt::hourglass(2), "⌛️");
    EXPECT_EQ(mt::hourglass(3), "⌛️");
    EXPECT_EQ(mt::hourglass(4), "⏳");
}

TEST(MonitorTimeRules, DurationTextsPadHoursOnlyWhileLive) {
    EXPECT_EQ(mt::liveDurationText(3725), "⏳ 01:02:05");
    EXPECT_EQ(mt::replayDurationText(3725), "⏳ 1:02:05");
    EXPECT_EQ(mt::liveDurationText(-5), "⏳ 00:00:00");
    EXPECT_EQ(mt::liveTimeOfDayText(13, 4, 5), "13:04:05 🕐");
}

TEST(MonitorTimeRules, MarkerStepFitsAboutSixAcross) {
    struct Case {
        double duration, step;
    };
    const Case cases[] = {{3 * 3600, 1800}, {40 * 60, 600}, {120, 20}, {0, 0}, {8 * 3600, 7200}, {25, 5}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(mt::markerStep(c.duration), c.step) << c.duration;
    EXPECT_TRUE(mt::markerLabelsShowSeconds(120));
    EXPECT_FALSE(mt::markerLabelsShowSeconds(3600));
}

TEST(MonitorTimeRules, FirstMarkIsStrictlyAfterTheStart) {
    EXPECT_DOUBLE_EQ(mt::firstMark(3600, 1800), 5400); // on a multiple: one step later
    EXPECT_DOUBLE_EQ(mt::firstMark(3601, 1800), 5400);
    EXPECT_DOUBLE_EQ(mt::firstMark(5399, 1800), 5400);
}

TEST(MonitorTimeRules, MarkersSitOnRecordedColumnsAndSpreadAhead) {
    // 3 h across 400 columns, 1 h recorded; the history says column 100 for the first mark.
    const double start = 1000 * 1800.0 + 900.0; // 15 min past a half hour
    const auto list = mt::markers(start, 400, 3 * 3600.0, 3600.0, [](double) { return 100; });
    ASSERT_EQ(list.size(), 6u);
    EXPECT_DOUBLE_EQ(list[0].time, start + 900);
    EXPECT_DOUBLE_EQ(list[0].column, 100); // recorded: from the history
    EXPECT_DOUBLE_EQ(list[1].column, 100); // offset 2700 s, within the hour recorded
    EXPECT_DOUBLE_EQ(list[2].column, 166); // offset 4500 s, ahead: 4500 / 10800 x 400 truncated
}

TEST(MonitorTimeRules, MarkerColumnsNeverLeaveTheGraph) {
    // The history answers -1 (no entry holds the moment): the marker goes to the left edge,
    // not left of the graph.
    const auto list = mt::markers(0.0 + 7, 100, 600, 600, [](double) { return -1; });
    ASSERT_FALSE(list.empty());
    for (const auto& m : list) {
        EXPECT_GE(m.column, 0);
        EXPECT_LE(m.column, 100);
    }
    const auto beyond = mt::markers(7, 100, 600, 600, [](double) { return 1000; });
    for (const auto& m : beyond)
        EXPECT_LE(m.column, 100);
    EXPECT_TRUE(mt::markers(7, 0, 600, 0, nullptr).empty());
    EXPECT_TRUE(mt::markers(7, 100, 0, 0, nullptr).empty());
}
