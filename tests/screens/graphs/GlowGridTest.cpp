// The live graph's grid: its lines, and the part of each that can show through the glow.

#include "screens/graphs/GlowGrid.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace screens;

// clipToUnitTexture works in place: it moves the ends in xy and st together and returns whether
// any part of the line has both coordinates within 0..1.
TEST(GlowGrid, LinesAreCutToTheUnitSquareOfTextureCoordinates) {
    struct Case {
        const char* name;
        float xy[4], st[4];
        bool shown;
        float cutXY[4], cutST[4];
    };
    // In "both coordinates cut", s = -1 + 4u lies in 0..1 for u from 0.25 to 0.5, and t = -0.5 +
    // 2u does for u from 0.25 to 0.75. The overlap, 0.25 to 0.5, gives x from 1 to 2. In the last
    // case s needs u of at least 0.5 and t needs at most 0.25, so nothing is left.
    const Case cases[] = {
        {"inside stays whole", {0, 0, 1, 0}, {0.2f, 0.5f, 0.8f, 0.5f}, true, {0, 0, 1, 0}, {0.2f, 0.5f, 0.8f, 0.5f}},
        {"both ends cut", {-2, 0, 2, 0}, {-1, 0.5f, 2, 0.5f}, true, {-2.0f / 3, 0, 2.0f / 3, 0}, {0, 0.5f, 1, 0.5f}},
        {"reversed coordinates", {0, -2, 0, 2}, {0.5f, 1.5f, 0.5f, -0.5f}, true, {0, -1, 0, 1}, {0.5f, 1, 0.5f, 0}},
        {"both coordinates cut", {0, 0, 4, 0}, {-1, -0.5f, 3, 1.5f}, true, {1, 0, 2, 0}, {0, 0, 1, 0.5f}},
        {"beside the square", {0, 0, 1, 0}, {1.2f, 0.5f, 1.8f, 0.5f}, false, {}, {}},
        {"constant coordinate outside", {0, 0, 1, 0}, {0.2f, -0.1f, 0.8f, -0.1f}, false, {}, {}},
        {"ranges that miss each other", {0, 0, 1, 0}, {-1, 0.5f, 1, 2.5f}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float xy[4], st[4];
        std::copy(c.xy, c.xy + 4, xy);
        std::copy(c.st, c.st + 4, st);
        ASSERT_EQ(GlowGrid::clipToUnitTexture(xy, st), c.shown);
        // The table holds no cut for a hidden line, so what the arrays contain then is left
        // unchecked.
        if (!c.shown)
            continue;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(xy[k], c.cutXY[k], 1e-5) << "xy " << k;
            EXPECT_NEAR(st[k], c.cutST[k], 1e-5) << "st " << k;
        }
    }
}

TEST(GlowGrid, OnlyLinesThatShowAreKeptWholeAndTheirShownPartsBounded) {
    // A 400 x 150 view: 53 vertical lines make square cells.
    const int vertical = GlowGrid::verticalLines(400, 150);
    EXPECT_EQ(vertical, 53);
    const float w = 0.7f * 150 / 400, h = 0.7f;
    std::vector<float> all, allST, shown, shownST;
    const auto everything = GlowGrid::build(vertical, w, h, 0.3f, false, all, allST);
    // Each line takes four floats in either vector, two for each end.
    ASSERT_EQ(all.size(), static_cast<size_t>(4 * (GlowGrid::kLinesHorizontal + vertical)));
    EXPECT_FLOAT_EQ(everything.x0, -2.0f);
    EXPECT_FLOAT_EQ(everything.y1, 2.0f);
    // The design's first horizontal line, from (-2, -2) to (2, -2).
    const float t = (-2.0f - 0.3f) / (2 * h);
    // With h = 0.7, t is about -1.643, so this line's second coordinate runs from about -2.343 to
    // -0.733. It never reaches 0..1, which makes it one of the lines the filtered build below must
    // leave out.
    const std::vector<float> first = {-2, -2, 2, -2}, firstST = {-2.2f / (2 * w), t - h, 1.05f / (2 * w), t + 1.3f * h};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(all[k], first[k]);
        EXPECT_FLOAT_EQ(allST[k], firstST[k]);
    }

    const auto bounds = GlowGrid::build(vertical, w, h, 0.3f, true, shown, shownST);
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), all.size());
    ASSERT_FALSE(bounds.isEmpty());
    // Every kept line is one of the grid's, whole, and the part of it that shows is in bounds;
    // every line left out has no part that shows.
    size_t kept = 0;
    // Kept lines must come in the order of the full grid, since one walk with a running count
    // pairs them up.
    for (size_t line = 0; line < all.size() / 4; ++line) {
        float xy[4], st[4];
        std::copy(&all[4 * line], &all[4 * line] + 4, xy);
        std::copy(&allST[4 * line], &allST[4 * line] + 4, st);
        const bool visible = GlowGrid::clipToUnitTexture(xy, st);
        SCOPED_TRACE("line " + std::to_string(line));
        if (!visible)
            continue;
        // Fatal on failure, because the comparisons below index shown from 4 * kept.
        ASSERT_LT(4 * kept, shown.size());
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(shown[4 * kept + k], all[4 * line + k]);
            EXPECT_FLOAT_EQ(shownST[4 * kept + k], allST[4 * line + k]);
        }
        // The part that shows is straight, so having both its ends in the box puts all of it
        // there.
        for (int e = 0; e < 2; ++e) {
            EXPECT_GE(xy[2 * e], bounds.x0);
            EXPECT_LE(xy[2 * e], bounds.x1);
            EXPECT_GE(xy[2 * e + 1], bounds.y0);
            EXPECT_LE(xy[2 * e + 1], bounds.y1);
        }
        ++kept;
    }
    EXPECT_EQ(4 * kept, shown.size());
}
