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
    // Too few points to have any that no new point reaches, or a grid lit across the frame.
    if (f.n < 3 || !f.clipGrid) {
        ring_.valid = false;
        return std::nullopt;
    }
    const bool sameTrace = ring_.valid && ring_.identity == series.identity() &&
                           ring_.changes == series.changeCount() && ring_.appended <= series.appendedCount() &&
                           ring_.pixels == f.pixels && ring_.options.contentsScale == options.contentsScale &&
                           ring_.options.phoneIdiom == options.phoneIdiom && ring_.top == f.top &&
                           ring_.bottom == f.bottom && ring_.barkLine == series.lineTargetedVertices()[1];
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
        ring_.barkLine = series.lineTargetedVertices()[1];
        ring_.travelled = 0.0;
        ring_.settledEnd = 0;
        ring_.width = width + 16;
        ring_.columns.resize(static_cast<size_t>(ring_.width) * static_cast<size_t>(height));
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
    // Drawn anew at the right: the glow, the grid and what the newest points reach.
    int right = static_cast<int>(std::floor(std::min({static_cast<double>(settled), glowLeft - kGlowMargin,
                                                      gridLeft - kGlowMargin})));
    // Drawn anew at the left, once the trace is full: where the oldest points left.
    int left = 0;
    if (series.numberOfPlotPoints() >= series.maxNumberOfCurvePoints())
        left = static_cast<int>(std::ceil(columnOf(series, f, 0) + margin));
    right = std::clamp(right, 0, width);
    left = std::clamp(left, 0, width);
    if (right <= left) {
        ring_.valid = false;
        return std::nullopt;
    }

    // Newly finished columns go to the ring, drawn over black with everything that reaches
    // them. Where they fit, they are drawn moved left by whole pixels into columns the ring
    // covers in this frame anyway, so that one read back after the edges takes them all.
    const long long base = ring_.base;
    const int stripFrom = static_cast<int>(std::clamp<long long>(ring_.settledEnd - base, 0, width));
    const int stripWidth = std::max(0, settled - stripFrom);
    const int visibleRight = static_cast<int>(std::min<long long>(right, std::max(ring_.settledEnd - base, 0LL)));
    int stripAt = stripFrom; // where the strip is drawn
    if (stripWidth > 0) {
        const int room = visibleRight - left;
        const bool aside = stripWidth <= room - 2 * margin;
        stripAt = aside ? left + margin : stripFrom;
        Frame moved = f;
        moved.shiftPixels -= stripFrom - stripAt;
        clearColumns(stripAt, stripAt + stripWidth, moved);
        const auto [first, last] = pointsReaching(series, moved, stripAt, stripAt + stripWidth);
        drawTrace(series, moved, first, last);
        ring_.strip.resize(static_cast<size_t>(stripWidth) * static_cast<size_t>(height));
        if (!aside) {
            // Too wide to go aside (a new ring): read now, the edges draw over these columns.
            if (!context_->readColumns(stripAt, stripWidth, ring_.strip.data())) {
                ring_.valid = false;
                return std::nullopt;
            }
            putStrip(base + stripFrom, stripWidth, height);
        }
        ring_.settledEnd = base + settled;
    }
    right = static_cast<int>(std::min<long long>(right, ring_.settledEnd - base));
    if (right <= left) {
        ring_.valid = false;
        return std::nullopt;
    }

    clearColumns(right, width, f);
    drawGlowAndGrid(f, right, width);
    {
        const auto [first, last] = pointsReaching(series, f, right, width);
        drawTrace(series, f, first, last);
    }
    if (left > 0) {
        clearColumns(0, left, f);
        const auto [first, last] = pointsReaching(series, f, 0, left);
        drawTrace(series, f, first, last);
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);

    // The read backs: the strip set aside, the right edge, the left edge.
    if (stripWidth > 0 && stripAt != stripFrom) {
        if (!context_->readColumns(stripAt, stripWidth, ring_.strip.data())) {
            ring_.valid = false;
            return std::nullopt;
        }
        putStrip(base + stripFrom, stripWidth, height);
    }
    const int rightWidth = width - right;
    ring_.rightEdge.resize(static_cast<size_t>(rightWidth) * static_cast<size_t>(height));
    ring_.leftEdge.resize(static_cast<size_t>(std::max(left, 1)) * static_cast<size_t>(height));
    QImage* frame = context_->frameImage(options.contentsScale > 0.0 ? options.contentsScale : 1.0);
    if (!frame || !context_->readColumns(right, rightWidth, ring_.rightEdge.data()) ||
        (left > 0 && !context_->readColumns(0, left, ring_.leftEdge.data()))) {
        ring_.valid = false;
        return frame ? std::nullopt : std::optional<QImage>(QImage());
    }
    // The frame: the left edge, the ring's columns (in at most two pieces where it wraps), the
    // right edge.
    const int count = right - left;
    const auto start = static_cast<int>((base + left) % ring_.width);
    const int firstPiece = std::min(count, ring_.width - start);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(frame->scanLine(y));
        const auto row = static_cast<size_t>(y);
        if (left > 0)
            std::memcpy(line, ring_.leftEdge.data() + row * left, static_cast<size_t>(left) * sizeof(std::uint32_t));
        const std::uint32_t* ringRow = ring_.columns.data() + row * ring_.width;
        std::memcpy(line + left, ringRow + start, static_cast<size_t>(firstPiece) * sizeof(std::uint32_t));
        if (firstPiece < count)
            std::memcpy(line + left + firstPiece, ringRow,
                        static_cast<size_t>(count - firstPiece) * sizeof(std::uint32_t));
        std::memcpy(line + right, ring_.rightEdge.data() + row * rightWidth,
                    static_cast<size_t>(rightWidth) * sizeof(std::uint32_t));
    }
    if (!sameTrace)
        ++wholeFrames_;
    return *frame;
}

void LiveAmplitudeGLRenderer::putStrip(long long ringColumn, int stripWidth, int height) {
    const auto at = static_cast<int>(ringColumn % ring_.width);
    const int piece = std::min(stripWidth, ring_.width - at);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* from = ring_.strip.data() + static_cast<size_t>(y) * stripWidth;
        std::uint32_t* row = ring_.columns.data() + static_cast<size_t>(y) * ring_.width;
        std::memcpy(row + at, from, static_cast<size_t>(piece) * sizeof(std::uint32_t));
        if (piece < stripWidth)
            std::memcpy(row, from + piece, static_cast<size_t>(stripWidth - piece) * sizeof(std::uint32_t));
    }
}

} // namespace screens
