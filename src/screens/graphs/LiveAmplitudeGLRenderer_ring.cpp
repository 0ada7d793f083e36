// The live graph's ring of finished trace columns: a frame drawn from the columns kept and the
// two edges that change (see LiveAmplitudeGLRenderer.h).

#include "screens/graphs/LiveAmplitudeGLRenderer.h"

#include "screens/graphs/LiveAmplitudeSeries.h"

#include <GLES/gl.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace screens {

namespace {

// Widest reach of a point's drawing beyond its vertex, in pixels: half the widest layer and
// its smoothed edge (the bark line, 3 points wide, reaches less at any scale up to 4).
constexpr double kReachOfWidestLayer = 7.5 + 2.0;
// Columns kept clear of the glow's and the grid's left edges (their smoothed edges and the
// grid's scissor margin).
constexpr double kGlowMargin = 4.0;

// The top byte of a pixel read back: the alpha in every byte order the frames use.
constexpr std::uint32_t kOpaque = 0xFF000000u;

// A pixel of the trace drawn over transparent black (premultiplied, `coverage` its alpha) laid
// over the opaque pixel `under`: what blending the trace's layers over `under` one by one
// gives, but for rounding.
inline std::uint32_t over(std::uint32_t trace, std::uint8_t coverage, std::uint32_t under) {
    // Most of the glow lies under no trace, and the trace's core covers all.
    if (coverage == 0u)
        return kOpaque | under;
    if (coverage == 255u)
        return kOpaque | trace;
    // Each channel c of `under` becomes round(c * keep / 255) as (x + (x >> 8)) >> 8 with
    // x = c * keep + 128, red and blue side by side in the two halves of one word (neither
    // half reaches 65,536) and green alone; the trace is added with saturation.
    const std::uint32_t keep = 255u - coverage;
    std::uint32_t rb = (under & 0x00FF00FFu) * keep + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    std::uint32_t g = ((under >> 8) & 0xFFu) * keep + 128u;
    g = (g + (g >> 8)) >> 8;
    rb += trace & 0x00FF00FFu;
    g += (trace >> 8) & 0xFFu;
    // A half above 255 has its ninth bit set: it becomes 255.
    const std::uint32_t carries = rb & 0x01000100u;
    rb = (rb | (carries - (carries >> 8))) & 0x00FF00FFu;
    g = std::min(g, 255u);
    return kOpaque | rb | (g << 8);
}

} // namespace

int LiveAmplitudeGLRenderer::reach(const Frame& f) const {
    return static_cast<int>(std::ceil(std::max(kReachOfWidestLayer, 1.5 * f.scale + 2.0))) + 2;
}

double LiveAmplitudeGLRenderer::columnOf(const LiveAmplitudeSeries& series, const Frame& f, int i) const {
    const double x = series.lineVertices()[2 * i];
    return (0.95 * x + 1.0) * 0.5 * f.pixels.width() + f.shiftPixels;
}

std::pair<int, int> LiveAmplitudeGLRenderer::pointsReaching(const LiveAmplitudeSeries& series, const Frame& f,
                                                           int from, int to) const {
    // Abscissae never fall from one point to the next: the points reaching the columns are
    // those within the reach of them, and one more on each side for the segments that cross.
    const double lo = from - reach(f), hi = to + reach(f);
    int a = 0, b = f.n;
    while (a < b) {
        const int mid = (a + b) / 2;
        if (columnOf(series, f, mid) < lo)
            a = mid + 1;
        else
            b = mid;
    }
    const int first = std::max(0, a - 1);
    b = f.n;
    while (a < b) {
        const int mid = (a + b) / 2;
        if (columnOf(series, f, mid) <= hi)
            a = mid + 1;
        else
            b = mid;
    }
    return {first, std::min(f.n - 1, a)};
}

std::optional<QImage> LiveAmplitudeGLRenderer::renderIncremental(const LiveAmplitudeSeries& series, Frame& f,
                                                                 const Options& options) {
    const int width = f.pixels.width(), height = f.pixels.height();
    // Too few points to have any that no new point reaches, a grid lit across the frame, or no
    // way to keep the trace's coverage.
    if (f.n < 3 || !f.clipGrid || !context_->blendsAlphaSeparately()) {
        ring_.valid = false;
        return std::nullopt;
    }
    const bool sameTrace = ring_.valid && ring_.identity == series.identity() &&
                           ring_.changes == series.changeCount() && ring_.appended <= series.appendedCount() &&
                           ring_.pixels == f.pixels && ring_.options.contentsScale == options.contentsScale &&
                           ring_.options.phoneIdiom == options.phoneIdiom && ring_.top == f.top &&
                           ring_.bottom == f.bottom;
    const float barkLine = series.lineTargetedVertices()[1];
    const float oldBarkLine = ring_.barkLine;
    if (sameTrace) {
        // Every point appended moved the trace left by one step (the series' own arithmetic).
        const auto m = static_cast<float>(series.maxNumberOfCurvePoints());
        const float xNew = (m - 1.0f) / (m * 0.5f) - 1.0f;
        const float step = (xNew + 1.0f) / (m * 0.975f);
        ring_.travelled += static_cast<double>(series.appendedCount() - ring_.appended) * 0.95 *
                           static_cast<double>(step) * 0.5 * width;
    } else {
        ring_.valid = true;
        ring_.identity = series.identity();
        ring_.changes = series.changeCount();
        ring_.pixels = f.pixels;
        ring_.options = options;
        ring_.top = f.top;
        ring_.bottom = f.bottom;
        ring_.barkLine = barkLine;
        ring_.travelled = 0.0;
        ring_.settledEnd = 0;
        ring_.width = width + 16;
        ring_.columns.resize(static_cast<size_t>(ring_.width) * static_cast<size_t>(height));
        ring_.alphas.resize(ring_.columns.size());
    }
    ring_.appended = series.appendedCount();
    ring_.base = std::llround(ring_.travelled);
    f.shiftPixels = ring_.travelled - static_cast<double>(ring_.base);
    lastShift_ = f.shiftPixels;

    const int margin = reach(f);
    // Columns left of this no later point reaches: the newest point alone moves on the trace.
    const int settled = std::clamp(static_cast<int>(std::floor(columnOf(series, f, f.n - 2) - margin)), 0, width);
    const double glowLeft = (0.95 * f.xLast - f.glowW + 1.0) * 0.5 * width;
    const double gridLeft = (f.gridX0 + 1.0) * 0.5 * width;
    // Columns from this one on are lit by the glow or the grid.
    const int lit = std::clamp(static_cast<int>(std::floor(std::min(glowLeft, gridLeft) - kGlowMargin)), 0, width);
    // Drawn anew at the left, once the trace is full: where the oldest points left.
    int left = 0;
    if (series.numberOfPlotPoints() >= series.maxNumberOfCurvePoints())
        left = std::clamp(static_cast<int>(std::ceil(columnOf(series, f, 0) + margin)), 0, width);
    if (settled <= left || lit < left) {
        ring_.valid = false;
        return std::nullopt;
    }
    if (sameTrace && barkLine != oldBarkLine) {
        // The range moved a point ago and the bark line follows it now: the rest of the trace
        // stands where it stood.
        const int kept = static_cast<int>(std::clamp<long long>(ring_.settledEnd - ring_.base, 0, width));
        if (kept > 0 && !redrawBarkRows(series, f, oldBarkLine, kept)) {
            ring_.valid = false;
            return std::nullopt;
        }
        ring_.barkLine = barkLine;
    }

    // The trace drawn anew at the right: the columns that settle in this frame and those the
    // newest points still reach. Moved left by whole pixels into columns the ring covers in this
    // frame anyway, where they fit, far enough from the frame's edge that every point reaching
    // them is drawn (a point whose centre falls outside the frame is not); in place when the
    // ring starts (the whole trace).
    const long long base = ring_.base;
    int from = static_cast<int>(std::clamp<long long>(ring_.settledEnd - base, 0, settled));
    const bool inPlace = from <= left + margin || width - from > lit - left - margin;
    if (inPlace)
        from = 0;
    const int count = width - from;
    const int at = inPlace ? 0 : left + margin;

    // Everything over transparent black; the trace keeps its coverage in the alpha. Only the
    // columns drawn in this frame are cleared, and the depth only under the grid: the software
    // rasteriser clears a whole frame pixel by pixel (colour and depth), a pass over the
    // framebuffer that costs more than all the drawing, most of which nothing reads back.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    if (inPlace) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        scissorColumns(at, at + count, f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (left > 0) {
            scissorColumns(0, left, f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glEnable(GL_BLEND);
    context_->blendKeepingCoverage();
    ring_.trace.resize(static_cast<size_t>(count) * static_cast<size_t>(height));
    {
        Frame moved = f;
        moved.shiftPixels -= from - at;
        scissorColumns(at, at + count, f);
        const auto [first, last] = pointsReaching(series, moved, at, at + count);
        drawTrace(series, moved, first, last);
    }
    if (!inPlace && left > 0) {
        scissorColumns(0, left, f);
        const auto [first, last] = pointsReaching(series, f, 0, left);
        drawTrace(series, f, first, last);
    }
    if (inPlace) {
        // The glow takes columns the trace was drawn in: the trace is read first.
        if (!context_->readColumns(0, width, ring_.trace.data())) {
            ring_.valid = false;
            return std::nullopt;
        }
    }
    // The glow and the grid over black, alone; those of the last frame again where the newest
    // point stands where it stood (a quiet room's level often does).
    const int litWidth = width - lit;
    const bool sameGlow = glow_.valid && glow_.size == f.pixels && glow_.x == f.xLast && glow_.y == f.yLast &&
                          glow_.from == lit;
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (lit < width && !sameGlow) {
        scissorColumns(lit, width, f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawGlowAndGrid(f, lit, width);
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);

    glow_.valid = false;
    glow_.pixels.resize(static_cast<size_t>(std::max(litWidth, 1)) * static_cast<size_t>(height));
    ring_.leftEdge.resize(static_cast<size_t>(std::max(left, 1)) * static_cast<size_t>(height));
    QImage* frame = context_->frameImage(options.contentsScale > 0.0 ? options.contentsScale : 1.0);
    if (!frame || (!inPlace && !context_->readColumns(at, count, ring_.trace.data())) ||
        (!inPlace && left > 0 && !context_->readColumns(0, left, ring_.leftEdge.data())) ||
        (litWidth > 0 && !sameGlow && !context_->readColumns(lit, litWidth, glow_.pixels.data()))) {
        ring_.valid = false;
        return frame ? std::nullopt : std::optional<QImage>(QImage());
    }
    glow_.valid = true;
    glow_.size = f.pixels;
    glow_.x = f.xLast;
    glow_.y = f.yLast;
    glow_.from = lit;
    if (settled > from) {
        putStrip(base + from, settled - from, count, height);
        ring_.settledEnd = base + settled;
    }

    // The frame: the left edge, the ring's columns (in at most two pieces where it wraps), the
    // trace drawn anew; the glow and the grid under the trace from `lit` on.
    const int plain = std::min(settled, lit); // ring columns with no glow under them
    const auto start = static_cast<int>((base + left) % ring_.width);
    const int firstPiece = std::min(plain - left, ring_.width - start);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(frame->scanLine(y));
        const auto row = static_cast<size_t>(y);
        const std::uint32_t* trace = ring_.trace.data() + row * count;
        const std::uint32_t* glow = glow_.pixels.data() + row * static_cast<size_t>(litWidth);
        const std::uint32_t* edge = inPlace ? trace : ring_.leftEdge.data() + row * static_cast<size_t>(left);
        for (int x = 0; x < left; ++x)
            line[x] = kOpaque | edge[x];
        const std::uint32_t* ringRow = ring_.columns.data() + row * ring_.width;
        const std::uint8_t* alphaRow = ring_.alphas.data() + row * ring_.width;
        if (plain > left) {
            std::memcpy(line + left, ringRow + start, static_cast<size_t>(firstPiece) * sizeof(std::uint32_t));
            if (firstPiece < plain - left)
                std::memcpy(line + left + firstPiece, ringRow,
                            static_cast<size_t>(plain - left - firstPiece) * sizeof(std::uint32_t));
        }
        for (int x = std::max(plain, left), k = static_cast<int>((base + x) % ring_.width); x < settled;
             ++x, k = k + 1 == ring_.width ? 0 : k + 1)
            line[x] = over(ringRow[k], alphaRow[k], glow[x - lit]);
        for (int x = settled; x < width; ++x) {
            const std::uint32_t t = trace[x - from];
            line[x] = x < lit ? kOpaque | t : over(t, static_cast<std::uint8_t>(t >> 24), glow[x - lit]);
        }
    }
    if (!sameTrace)
        ++wholeFrames_;
    return *frame;
}

bool LiveAmplitudeGLRenderer::redrawBarkRows(const LiveAmplitudeSeries& series, const Frame& f, float oldBark,
                                             int columns) {
    const int height = f.pixels.height();
    // The image row of a level, and how far the bark line's drawing reaches either side of it
    // (half its width, its smoothed edge and a pixel to spare).
    auto rowOf = [&f, height](double level) { return (1.0 - (level - f.bottom) / f.range) * height; };
    const double reachRows = 1.5 * f.scale + 3.0;
    const double a = rowOf(oldBark), b = rowOf(series.lineTargetedVertices()[1]);
    const int top = static_cast<int>(std::clamp(std::floor(std::min(a, b) - reachRows), 0.0, double(height)));
    const int bottom = static_cast<int>(std::clamp(std::ceil(std::max(a, b) + reachRows), 0.0, double(height)));
    if (bottom <= top)
        return true;
    // Over transparent black, as the ring's columns were drawn; rows count from the top in the
    // read-back projection.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, top, columns, bottom - top);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    context_->blendKeepingCoverage();
    const auto [first, last] = pointsReaching(series, f, 0, columns);
    drawTrace(series, f, first, last);
    const int rows = bottom - top;
    ring_.barkRows.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    if (!context_->readRect(0, top, columns, rows, ring_.barkRows.data()))
        return false;
    const auto at = static_cast<int>(ring_.base % ring_.width);
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* from = ring_.barkRows.data() + static_cast<size_t>(y) * columns;
        const size_t line = static_cast<size_t>(top + y) * static_cast<size_t>(ring_.width);
        std::uint32_t* row = ring_.columns.data() + line;
        std::uint8_t* alphas = ring_.alphas.data() + line;
        for (int i = 0, k = at; i < columns; ++i, k = k + 1 == ring_.width ? 0 : k + 1) {
            row[k] = kOpaque | from[i];
            alphas[k] = static_cast<std::uint8_t>(from[i] >> 24);
        }
    }
    return true;
}

void LiveAmplitudeGLRenderer::putStrip(long long ringColumn, int count, int stride, int height) {
    const auto at = static_cast<int>(ringColumn % ring_.width);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* from = ring_.trace.data() + static_cast<size_t>(y) * stride;
        std::uint32_t* row = ring_.columns.data() + static_cast<size_t>(y) * ring_.width;
        std::uint8_t* alphas = ring_.alphas.data() + static_cast<size_t>(y) * ring_.width;
        for (int i = 0, k = at; i < count; ++i, k = k + 1 == ring_.width ? 0 : k + 1) {
            row[k] = kOpaque | from[i];
            alphas[k] = static_cast<std::uint8_t>(from[i] >> 24);
        }
    }
}

} // namespace screens
