// The rise-and-fall statistic: stored values, or the running mean and deviation.

#include "audio/AdxRangeSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using audio::AdxRangeSet;

TEST(AdxRangeSetTest, StoredValuesOrRunningStatistics) {
    struct Case {
        bool maintain;
        std::vector<double> values;
        double mean; // NaN: not a number expected
        double deviation;
        std::int64_t count;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {false, {4.0}, 4.0, 0.5, 0},           // plain stored values, nothing counted
        {false, {1.0, 2.0, 9.0}, 9.0, 0.5, 0}, // the last value set
        {true, {1.0, 2.0, 3.0}, 2.0, 1.0, 3},
        {true, {0.1, 0.1, 0.1}, 0.1, 0.0, 3}, // equal values: no deviation, not NaN
        {true, {5.0}, 5.0, nan, 1},           // one value has no deviation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values) + (c.maintain ? " running" : " stored"));
        AdxRangeSet set;
        set.setBMaintainStatistics(c.maintain);
        set.setAscentStddev(0.5);
        set.setDescentStddev(0.5);
        for (double v : c.values) {
            set.setAscentMean(v);
            set.setDescentMean(v);
        }
        EXPECT_EQ(set.countA(), c.count);
        EXPECT_EQ(set.countD(), c.count);
        for (auto [mean, deviation] :
             {std::pair{set.ascentMean(), set.ascentStddev()}, std::pair{set.descentMean(), set.descentStddev()}}) {
            EXPECT_NEAR(mean, c.mean, 1e-6);
            if (std::isnan(c.deviation))
                EXPECT_TRUE(std::isnan(deviation));
            else
                EXPECT_NEAR(deviation, c.deviation, 1e-6);
        }
    }
}
