/*
 * Turns each segment into two triangles by pushing its ends half the line's width to either side.
 * The output arrays are appended to, not cleared, so several calls can build one strip; both must
 * hold the same number of vertices on entry.
 */
#include "screens/graphs/WideLines.h"

#include <cmath>

namespace screens::WideLines {

void append(const float* xy, const float* rgba, int first, int count, bool strip, float widthPixels,
            PixelScale scale, std::vector<float>& outXY, std::vector<float>& outRGBA) {
    // The negated tests also refuse a NaN scale.
    if (!(scale.x > 0.0f) || !(scale.y > 0.0f) || count < 2)
        return;
    const float half = widthPixels * 0.5f;
    auto vertex = [&](float x, float y, int colourOf) {
        outXY.push_back(x);
        outXY.push_back(y);
        for (int k = 0; k < 4; ++k) outRGBA.push_back(rgba[4 * colourOf + k]);
    };
    const int step = strip ? 1 : 2;
    for (int i = first; i + 1 < first + count; i += step) {
        const float x0 = xy[2 * i], y0 = xy[2 * i + 1];
        const float x1 = xy[2 * i + 2], y1 = xy[2 * i + 3];
        const float dxp = (x1 - x0) * scale.x;
        const float dyp = (y1 - y0) * scale.y;
        const float len = std::sqrt(dxp * dxp + dyp * dyp);
        // A zero length would divide by zero in the normal below.
        if (!(len > 0.0f) || !std::isfinite(len))
            continue;
        // The normal in pixels, back in the drawing's units.
        const float nx = -dyp / len * half / scale.x;
        // For a horizontal segment, width 4 and `scale.y` 2 give 2 / 2 = 1 unit each way, 4 pixels
        // in all.
        const float ny = dxp / len * half / scale.y;
        // The link adds two vertices, an even number, so the winding is kept: two quads take 4 + 2
        // + 4 = 10.
        if (!outXY.empty()) {
            // Degenerate link from the previous quad: its last corner again, then this
            // quad's first corner twice.
            const size_t v = outXY.size() - 2, c = outRGBA.size() - 4;
            outXY.push_back(outXY[v]);
            outXY.push_back(outXY[v + 1]);
            for (size_t k = 0; k < 4; ++k) outRGBA.push_back(outRGBA[c + k]);
            vertex(x0 + nx, y0 + ny, i);
        }
        vertex(x0 + nx, y0 + ny, i);
        vertex(x0 - nx, y0 - ny, i);
        vertex(x1 + nx, y1 + ny, i + 1);
        vertex(x1 - nx, y1 - ny, i + 1);
    }
}

} // namespace screens::WideLines
