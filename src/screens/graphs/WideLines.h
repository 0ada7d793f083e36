#pragma once
// Lines wider than the driver draws, as one triangle strip: each segment becomes a quad of
// the line's width in pixels (butt ends), quads joined by degenerate triangles, each corner
// carrying its end point's colour. Built in the drawing's own units, given how those units
// scale to pixels, so the matrices of the frame stay as they are.
//
// Plain arithmetic, any thread.

#include <vector>

namespace screens::WideLines {

// How one unit of the drawing's coordinates maps to pixels along each axis.
struct PixelScale {
    float x = 1.0f;
    float y = 1.0f;
};

// Appends segments (a[i], a[i + 1]) of the vertices first..first + count - 1: a strip when
// `strip`, else separate pairs (0-1, 2-3, ...). `xy` holds 2 floats and `rgba` 4 floats per
// vertex. Segments of no length are left out.
void append(const float* xy, const float* rgba, int first, int count, bool strip, float widthPixels,
            PixelScale scale, std::vector<float>& outXY, std::vector<float>& outRGBA);

} // namespace screens::WideLines
