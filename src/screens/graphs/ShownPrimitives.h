#pragma once
// Which primitives of a coloured trace change the picture. The graphs blend every colour by its
// own alpha (source alpha, one minus source alpha), so a vertex whose alpha is zero leaves the
// pixels exactly as they were: a segment both of whose ends are clear, or a clear point, can be
// left out with no change to the frame. Gathering what shows into index lists sends each layer
// to GL in one call for its segments and one for its points, and spares the software
// rasteriser the wide layers that the palettes leave clear most of the time.
//
// Plain arithmetic, any thread.

#include <cstdint>
#include <vector>

namespace screens::ShownPrimitives {

// False when the RGBA colour of `vertex` (4 floats per vertex) has no alpha.
bool isShown(const float* rgba, int vertex);

// Replaces `out` with the index pairs (i, i + 1) of the segments of the strip through vertices
// first..first + count - 1 that have at least one end shown, in order.
void segments(const float* rgba, int first, int count, std::vector<std::uint16_t>& out);

// Replaces `out` with the indices of the shown vertices among first..first + count - 1.
void points(const float* rgba, int first, int count, std::vector<std::uint16_t>& out);

// Replaces `outXY` and `outRGBA` with the vertices (2 floats) and colours (4 floats) that
// `indices` name, in order: index pairs become separate segments, for drawing them as triangles
// where lines that wide are beyond the driver.
void gather(const float* xy, const float* rgba, const std::vector<std::uint16_t>& indices, std::vector<float>& outXY,
            std::vector<float>& outRGBA);

} // namespace screens::ShownPrimitives
