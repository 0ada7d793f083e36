/*
 * Computes the grid's line vertices and texture coordinates, and the rectangle outside which they
 * change nothing. build() lays out each line whole and passes a copy through clipToUnitTexture(),
 * which decides whether the line is kept and how far it widens the bounds. Only the bounds reflect
 * the cut, so the caller has to apply them as a scissor.
 */
#include "screens/graphs/GlowGrid.h"

#include <algorithm>
#include <cmath>

namespace screens::GlowGrid {

// A view of 800 x 400 has cells 400 / 20 = 20 pixels high, hence 800 / 20 = 40 lines. One of 10 x
// 400 gives 0, raised to 1.
int verticalLines(int pixelWidth, int pixelHeight) {
    if (pixelWidth < 1 || pixelHeight < 1)
        return 1;
    const double lines = std::floor(static_cast<double>(pixelWidth) / (static_cast<double>(pixelHeight) / kLinesHorizontal));
    return std::max(1, static_cast<int>(lines));
}

namespace {

// Narrows [lo, hi] of the line's parameter u to where a + u (b - a) lies in [0, 1].
void narrow(float a, float b, float& lo, float& hi) {
    // With a = -1 and b = 3, d is 4 and the line enters at u = 0.25 and leaves at 0.5. A falling
    // coordinate yields the two in reverse, hence the swap.
    const float d = b - a;
    if (d == 0.0f) {
        // `lo` starts at 0 and only grows while `hi` only shrinks, so the other axis cannot reopen
        // the range.
        if (!(a >= 0.0f && a <= 1.0f))
            hi = -1.0f; // empty
        return;
    }
    float u0 = (0.0f - a) / d;
    float u1 = (1.0f - a) / d;
    if (u0 > u1)
        std::swap(u0, u1);
    lo = std::max(lo, u0);
    hi = std::min(hi, u1);
}

} // namespace

bool clipToUnitTexture(float* xy, float* st) {
    float lo = 0.0f, hi = 1.0f;
    narrow(st[0], st[2], lo, hi);
    narrow(st[1], st[3], lo, hi);
    if (!(lo <= hi))
        return false;
    // Start and step are saved first, because the ends are overwritten in place.
    const float x0 = xy[0], y0 = xy[1], dx = xy[2] - xy[0], dy = xy[3] - xy[1];
    const float s0 = st[0], t0 = st[1], ds = st[2] - st[0], dt = st[3] - st[1];
    xy[0] = x0 + lo * dx, xy[1] = y0 + lo * dy, xy[2] = x0 + hi * dx, xy[3] = y0 + hi * dy;
    st[0] = s0 + lo * ds, st[1] = t0 + lo * dt, st[2] = s0 + hi * ds, st[3] = t0 + hi * dt;
    return true;
}

Bounds build(int linesVertical, float w, float h, float yLast, bool clipToTexture, std::vector<float>& vertices,
             std::vector<float>& texcoords) {
    vertices.clear();
    texcoords.clear();
    Bounds bounds;
    auto add = [&](float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
        const float xy[4] = {x0, y0, x1, y1};
        const float st[4] = {s0, t0, s1, t1};
        float shownXY[4] = {x0, y0, x1, y1};
        float shownST[4] = {s0, t0, s1, t1};
        if (clipToTexture && !clipToUnitTexture(shownXY, shownST))
            return;
        vertices.insert(vertices.end(), xy, xy + 4);
        texcoords.insert(texcoords.end(), st, st + 4);
        bounds.x0 = std::min({bounds.x0, shownXY[0], shownXY[2]});
        bounds.x1 = std::max({bounds.x1, shownXY[0], shownXY[2]});
        bounds.y0 = std::min({bounds.y0, shownXY[1], shownXY[3]});
        bounds.y1 = std::max({bounds.y1, shownXY[1], shownXY[3]});
    };
    for (int i = 0; i < kLinesHorizontal; ++i) {
        // Runs from -2 to 1.8 in steps of 0.2. Both `w` and `h` must be non-zero, as they divide
        // below.
        const float y = 4.0f * static_cast<float>(i) / kLinesHorizontal - 2.0f;
        const float t = (y - yLast) / (2.0f * h);
        add(-2.0f, y, 2.0f, y, -2.2f / (2.0f * w), t - h, 1.05f / (2.0f * w), t + 1.3f * h);
    }
    for (int j = 0; j < linesVertical; ++j) {
        const float x = 4.0f * static_cast<float>(j) / static_cast<float>(linesVertical) - 2.0f;
        const float s = (x - 0.95f) / (2.0f * w);
        add(x, -2.0f, x, 2.0f, s, yLast / (2.0f * h) + 2.0f * h + 0.5f, s + 2.0f * h, yLast / (2.0f * h) - 2.0f * h + 0.5f);
    }
    return bounds;
}

} // namespace screens::GlowGrid
