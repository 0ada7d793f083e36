#pragma once
// The live graph's faint grid: square cells (20 horizontal lines, as many vertical ones as fit
// the width), lines reaching far beyond the view, each textured with the glow image so that
// only the part near the newest point shows. Texture coordinates follow the newest point's
// height `yLast` and the glow quad's half sizes `w` and `h`, all in normalised device units.
//
// Where the glow image's border is clear, the texture (clamped at its edges) is clear all
// along a line outside the unit square of texture coordinates; such parts change no pixel.
// With `clipToTexture`, lines with no part inside are left out and the bounds of the parts
// inside are returned: drawing the lines whole under a scissor of those bounds gives the same
// pixels while most of the grid never reaches the rasteriser. (Drawing the cut parts instead
// would move the texture's sampling by rounding.)
//
// Plain arithmetic, any thread.

#include <vector>

namespace screens::GlowGrid {

inline constexpr int kLinesHorizontal = 20;

// The number of vertical lines that make square cells in a view of this pixel size (at least 1).
int verticalLines(int pixelWidth, int pixelHeight);

// A rectangle in normalised device units; empty when x0 > x1.
struct Bounds {
    float x0 = 1.0f, y0 = 1.0f, x1 = -1.0f, y1 = -1.0f;
    bool isEmpty() const { return !(x0 <= x1 && y0 <= y1); }
};

// Replaces `vertices` and `texcoords` (2 floats per vertex, two vertices per line: horizontal
// lines first, then vertical ones) with the grid, and returns the bounds of what shows of it
// (with `clipToTexture`) or of all of it.
Bounds build(int linesVertical, float w, float h, float yLast, bool clipToTexture, std::vector<float>& vertices,
             std::vector<float>& texcoords);

// Cuts the line from vertex 0 to vertex 1 (`xy` and `st` hold 4 floats each) to the part whose
// texture coordinates lie in [0, 1] x [0, 1], moving its ends along it. False when no part does.
bool clipToUnitTexture(float* xy, float* st);

} // namespace screens::GlowGrid
