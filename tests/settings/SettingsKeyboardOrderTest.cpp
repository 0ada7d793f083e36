// The order Tab walks the settings rows in, as plain rules: the order a reader sees the controls.

#include "settings/SettingsKeyboardOrder.h"

#include <gtest/gtest.h>

using settings::SettingsKeyboardOrder;
using Box = SettingsKeyboardOrder::Box;
using Order = std::vector<std::size_t>;

// The rule works on rectangles alone, so no widget, window or application is needed here.
TEST(SettingsKeyboardOrder, ControlsAreWalkedLineByLineAndLeftToRight) {
    // A box is given as left, top, width and height; one case adds a fifth value, true, to its
    // button.
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        // Indices into boxes in the order they are visited. Except for the empty case it differs
        // from the given order, so handing the input back unchanged fails.
        Order expected;
    };
    // Tops alone cannot decide a line: the button at top 0, 50 high, and the field at top 10, 30
    // high, share the centre 25, so the button comes last, by its left edge of 400. With the fifth
    // value set, the button at top 45 waits for the line at 100 too, moving from fifth place to
    // last.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one line, given right to left", {{300, 10, 60, 30}, {200, 10, 60, 30}, {100, 10, 60, 30}}, {2, 1, 0}},
        {"a taller button centred on the fields' line stands on it",
         {{400, 0, 100, 50}, {10, 10, 80, 30}, {150, 12, 80, 26}},
         {1, 2, 0}},
        {"boxes of a column, given bottom up", {{10, 200, 30, 30}, {10, 100, 30, 30}, {10, 0, 30, 30}}, {2, 1, 0}},
        {"three lines of fields with a play button beside the middle one",
         {{500, 45, 100, 40}, {10, 0, 80, 30}, {100, 0, 80, 30}, {10, 50, 80, 30}, {100, 50, 80, 30}, {10, 100, 80, 30},
          {100, 100, 80, 30}},
         {1, 2, 3, 4, 0, 5, 6}},
        {"the tri-tone's play button beside the middle of its three tones comes after them",
         {{500, 45, 100, 40, true}, {10, 0, 80, 30}, {100, 0, 80, 30}, {10, 50, 80, 30}, {100, 50, 80, 30},
          {10, 100, 80, 30}, {100, 100, 80, 30}},
         {1, 2, 3, 4, 5, 6, 0}},
        {"a field under its caption's line starts a line of its own",
         {{10, 40, 80, 30}, {200, 0, 80, 30}, {10, 0, 80, 30}},
         {2, 1, 0}},
        {"a box a little lower than its neighbour is still on its line",
         {{200, 6, 30, 30}, {10, 0, 30, 30}},
         {1, 0}},
        {"two columns of rows: each line left to right",
         {{300, 60, 80, 30}, {10, 60, 80, 30}, {300, 0, 80, 30}, {10, 0, 80, 30}, {10, 120, 80, 30}},
         {3, 2, 1, 0, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsKeyboardOrder::readingOrder(c.boxes), c.expected) << c.what;
}
