// Which segments and points of a coloured strip reach the driver: those that can change a pixel.

#include "screens/graphs/ShownPrimitives.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace screens;

namespace {

// One RGBA colour per character: '#' shown (alpha 1), '.' clear (alpha 0, colour kept),
// '~' faint (alpha 0.01), '?' an alpha that is no number.
std::vector<float> colours(const std::string& pattern) {
    std::vector<float> rgba;
    for (char c : pattern) {
        const float alpha = c == '#' ? 1.0f : c == '~' ? 0.01f : c == '?' ? NAN : 0.0f;
        rgba.insert(rgba.end(), {0.5f, 0.25f, 1.0f, alpha});
    }
    return rgba;
}

std::vector<std::uint16_t> u16(std::initializer_list<int> values) {
    std::vector<std::uint16_t> out;
    for (int v : values) out.push_back(static_cast<std::uint16_t>(v));
    return out;
}

} // namespace

TEST(ShownPrimitives, SegmentsWithAShownEndAndShownPointsAreKeptInOrder) {
    struct Case {
        std::string pattern;
        int first, count;
        std::vector<std::uint16_t> segments;
        std::vector<std::uint16_t> points;
    };
    const Case cases[] = {
        {"", 0, 0, {}, {}},
        {"#", 0, 1, {}, u16({0})},
        {"....", 0, 4, {}, {}},
        {"####", 0, 4, u16({0, 1, 1, 2, 2, 3}), u16({0, 1, 2, 3})},
        // A shown vertex keeps both segments that meet it: the colour fades along them.
        {"..#..", 0, 5, u16({1, 2, 2, 3}), u16({2})},
        {"#...#", 0, 5, u16({0, 1, 3, 4}), u16({0, 4})},
        // The skip section's dotted core: every third point white.
        {"..#..#..#.", 0, 10, u16({1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9}), u16({2, 5, 8})},
        // However faint, a colour is drawn; an alpha that is no number is left to the driver.
        {".~.?", 0, 4, u16({0, 1, 1, 2, 2, 3}), u16({1, 3})},
        // Only the vertices asked for.
        {"#..##", 1, 3, u16({2, 3}), u16({3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' from " + std::to_string(c.first));
        const auto rgba = colours(c.pattern);
        std::vector<std::uint16_t> segments = u16({99}), points = u16({99});
        ShownPrimitives::segments(rgba.data(), c.first, c.count, segments);
        ShownPrimitives::points(rgba.data(), c.first, c.count, points);
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(points, c.points);
    }
}

TEST(ShownPrimitives, AFullTraceIndexesItsLastVertex) {
    // 1,024 vertices: the indices reach 1,023 without wrapping.
    const auto rgba = colours(std::string(1023, '.') + "#");
    std::vector<std::uint16_t> segments, points;
    ShownPrimitives::segments(rgba.data(), 0, 1024, segments);
    ShownPrimitives::points(rgba.data(), 0, 1024, points);
    EXPECT_EQ(segments, u16({1022, 1023}));
    EXPECT_EQ(points, u16({1023}));
}
