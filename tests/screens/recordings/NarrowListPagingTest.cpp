// How far a page key moves in the recordings list, by the rows' own heights: a row with a line
// under its name is taller, and a page counted at the normal height jumped past what the list
// shows.

#include "screens/recordings/RecordingsListRules.h"

#include <gtest/gtest.h>

using screens::recordings::rowsAPageAway;

TEST(NarrowListPaging, NarrowListPagesAsFarAsTheRowsFitInTheView) {
    struct Case {
        const char* name;
        std::vector<int> heights;
        int from, view;
        bool down;
        int rows;
    };
    const std::vector<int> even(20, 44);
    const std::vector<int> mixed = {44, 100, 44, 100, 44, 100, 44, 100, 44, 100};
    const Case cases[] = {
        {"rows of one height, down", even, 0, 440, true, 9},
        {"rows of one height, up", even, 15, 440, false, 9},
        {"rows of one height, near the end", even, 17, 440, true, 2},
        {"taller rows, down", mixed, 0, 300, true, 3},
        {"taller rows, from a tall one", mixed, 1, 300, true, 3},
        {"taller rows, up", mixed, 9, 300, false, 3},
        {"one row taller than the view", {44, 500, 44}, 0, 300, true, 1},
        {"at the first row, up", mixed, 0, 300, false, 1},
        {"no rows", {}, 0, 300, true, 1},
        {"a view lower than a row", even, 3, 20, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsAPageAway(c.heights, c.from, c.view, c.down), c.rows);
    }
}
