/*
 * Tests vertex alphas to pick out the visible parts of a trace as 16-bit index lists, which
 * `gather` can expand into flat arrays. The indices count from the start of the arrays, not from
 * `first`, so `gather` needs the same `xy` and `rgba` base pointers.
 */
#include "screens/graphs/ShownPrimitives.h"

namespace screens::ShownPrimitives {

bool isShown(const float* rgba, int vertex) {
    // Written so that a NaN alpha counts as shown: the driver decides what it draws.
    return !(rgba[4 * vertex + 3] <= 0.0f);
}

void segments(const float* rgba, int first, int count, std::vector<std::uint16_t>& out) {
    out.clear();
    if (count < 2)
        return;
    // Each vertex is tested once, its result carried into the next segment. Alphas 0, 0, 1 from
    // vertex 0 give only the pair 1, 2.
    bool previous = isShown(rgba, first);
    for (int i = first; i + 1 < first + count; ++i) {
        const bool next = isShown(rgba, i + 1);
        if (previous || next) {
            out.push_back(static_cast<std::uint16_t>(i));
            out.push_back(static_cast<std::uint16_t>(i + 1));
        }
        previous = next;
    }
}

void points(const float* rgba, int first, int count, std::vector<std::uint16_t>& out) {
    out.clear();
    for (int i = first; i < first + count; ++i)
        if (isShown(rgba, i))
            out.push_back(static_cast<std::uint16_t>(i));
}

void gather(const float* xy, const float* rgba, const std::vector<std::uint16_t>& indices, std::vector<float>& outXY,
            std::vector<float>& outRGBA) {
    outXY.clear();
    outRGBA.clear();
    for (const std::uint16_t i : indices) {
        outXY.insert(outXY.end(), xy + 2 * i, xy + 2 * i + 2);
        outRGBA.insert(outRGBA.end(), rgba + 4 * i, rgba + 4 * i + 4);
    }
}

} // namespace screens::ShownPrimitives
