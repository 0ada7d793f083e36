/*
 * Renders a summary series into an offscreen GL framebuffer and returns it as an image. Each frame
 * makes the context current, sizes the framebuffer, lets the series build its arrays, sets a
 * projection from the resulting range, then draws the columns and over them the bark line with its
 * points. Lines wider than the driver's limit are rebuilt as triangle strips. The scratch vectors
 * are members, so their storage is reused from frame to frame, and GL state left by one frame is
 * still there at the start of the next.
 */
#include "screens/graphs/SessionSummaryGLRenderer.h"

#include "screens/graphs/ShownPrimitives.h"
#include "screens/graphs/WideLines.h"

#include <GLES/gl.h>
#include <algorithm>
#include <cmath>

namespace screens {

namespace {
// Vertex indices are sent as 16-bit numbers.
constexpr int kMostIndexedVertices = 65536;
// Slightly beyond -1, so that an entry placed at exactly -1, the first one when placing by index,
// lies inside the view.
constexpr float kLeft = -1.001f;
constexpr float kRight = 1.0f;
} // namespace

std::unique_ptr<SessionSummaryGLRenderer> SessionSummaryGLRenderer::create() {
    auto context = GLESOffscreenContext::create();
    if (!context)
        return nullptr;
    return std::unique_ptr<SessionSummaryGLRenderer>(new SessionSummaryGLRenderer(std::move(context)));
}

SessionSummaryGLRenderer::SessionSummaryGLRenderer(std::unique_ptr<GLESOffscreenContext> context)
    : context_(std::move(context)) {}

QImage SessionSummaryGLRenderer::render(SessionSummarySeries& series, QSize pixelSize, double contentsScale) {
    if (lost_ || pixelSize.isEmpty())
        return {};
    // A failed makeCurrent is final for this renderer: every later call returns a null image at
    // once. A failed resize below spoils only the current frame, so another size can still
    // succeed.
    if (!context_->makeCurrent()) {
        lost_ = true;
        return {};
    }
    if (!context_->resizeFramebuffer(pixelSize.width(), pixelSize.height()))
        return {};
    // Zero, negative and NaN scales all count as 1.
    const float scale = static_cast<float>(contentsScale > 0.0 ? contentsScale : 1.0);

    glViewport(0, 0, pixelSize.width(), pixelSize.height());
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    // Nothing here is drawn with the depth test: the depth buffer is neither tested nor cleared.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    // glOrthof below multiplies the current matrix instead of replacing it, so this has to run in
    // every frame, or the projections would pile up.
    context_->loadProjectionForReadBack();

    series.buildFrame(frame_);
    const auto c = static_cast<int>(frame_.count);
    // Converted in place, which works because buildFrame writes all the colours afresh each frame.
    // A column has two coloured vertices, a marker one.
    GLESOffscreenContext::toDrawingOrder(frame_.columnColours.data(), 2 * c, frame_.columnColours.data());
    GLESOffscreenContext::toDrawingOrder(frame_.markerColours.data(), c, frame_.markerColours.data());
    double top = frame_.top;
    double projectionBottom = frame_.projectionBottom;
    // An empty, reversed or non-finite range would make glOrthof fail and the pixel scale below
    // divide by zero; 0..1 stands in for it.
    if (!(top > projectionBottom) || !std::isfinite(top - projectionBottom)) {
        top = 1.0;
        projectionBottom = 0.0;
    }
    // The lowest 5 % of the view is a margin under the data range; it holds the bark line.
    glOrthof(kLeft, kRight, static_cast<float>(projectionBottom), static_cast<float>(top), -1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // The previous frame left alpha writes masked off, and glClear obeys the mask. Alpha is
    // therefore enabled to clear it to 1, then masked again so that blending cannot make the image
    // translucent.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    if (c < 1) {
        glDisable(GL_BLEND);
        return context_->readImage(contentsScale > 0.0 ? contentsScale : 1.0);
    }

    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);

    // Neighbouring columns touch: each is as wide as its slot.
    const double capacity = static_cast<double>(std::max<std::int64_t>(series.historyArrayCapacity(), 1));
    // Rounded down to whole pixels: 900 pixels for 240 slots give 3. With more slots than pixels
    // the width stays at 1 and columns overlap.
    const float columnWidth =
        std::max(1.0f, std::floor(static_cast<float>(pixelSize.width()) / static_cast<float>(capacity)));
    // Pixels per unit of x and of y. The vertices are in view units while line widths are in
    // pixels, so the triangle builder needs both factors.
    const WideLines::PixelScale pixels{static_cast<float>(pixelSize.width()) / (kRight - kLeft),
                                       static_cast<float>(pixelSize.height() / (top - projectionBottom))};
    if (columnWidth <= context_->maxLineWidth()) {
        glLineWidth(columnWidth);
        glPointSize(1.0f);
        glVertexPointer(2, GL_FLOAT, 0, frame_.columnVertices.data());
        glColorPointer(4, GL_FLOAT, 0, frame_.columnColours.data());
        glDrawArrays(GL_LINES, 0, 2 * c);
    } else {
        wideXY_.clear();
        wideRGBA_.clear();
        WideLines::append(frame_.columnVertices.data(), frame_.columnColours.data(), 0, 2 * c, false, columnWidth,
                          pixels, wideXY_, wideRGBA_);
        glVertexPointer(2, GL_FLOAT, 0, wideXY_.data());
        glColorPointer(4, GL_FLOAT, 0, wideRGBA_.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(wideXY_.size() / 2));
    }

    // The bark line fades from yellow to clear between a barking entry and its neighbours.
    // Only its parts by barking entries show: the clear rest is not sent to the driver.
    glTranslatef(0.0f, 0.0f, 0.01f);
    const float markerWidth = 4.0f * scale;
    const float* markerXY = frame_.markerVertices.data();
    const float* markerRGBA = frame_.markerColours.data();
    // Indices 0 to 65535 fit in 16 bits. With more entries the whole strip and all points are
    // drawn unindexed, and the index vectors, possibly left from an earlier frame, are not read.
    const bool indexable = c <= kMostIndexedVertices;
    if (indexable)
        ShownPrimitives::segments(markerRGBA, 0, c, segmentIndices_);
    if (markerWidth <= context_->maxLineWidth()) {
        glLineWidth(markerWidth);
        glVertexPointer(2, GL_FLOAT, 0, markerXY);
        glColorPointer(4, GL_FLOAT, 0, markerRGBA);
        if (!indexable)
            glDrawArrays(GL_LINE_STRIP, 0, c);
        else if (!segmentIndices_.empty())
            glDrawElements(GL_LINES, static_cast<GLsizei>(segmentIndices_.size()), GL_UNSIGNED_SHORT,
                           segmentIndices_.data());
    } else {
        wideXY_.clear();
        wideRGBA_.clear();
        if (!indexable) {
            WideLines::append(markerXY, markerRGBA, 0, c, true, markerWidth, pixels, wideXY_, wideRGBA_);
        } else {
            // The shown segments are scattered over the marker arrays, so their end points are
            // first copied into consecutive pairs, which are then widened as separate lines rather
            // than as a strip.
            ShownPrimitives::gather(markerXY, markerRGBA, segmentIndices_, pairXY_, pairRGBA_);
            WideLines::append(pairXY_.data(), pairRGBA_.data(), 0, static_cast<int>(segmentIndices_.size()), false,
                              markerWidth, pixels, wideXY_, wideRGBA_);
        }
        if (!wideXY_.empty()) {
            glVertexPointer(2, GL_FLOAT, 0, wideXY_.data());
            glColorPointer(4, GL_FLOAT, 0, wideRGBA_.data());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(wideXY_.size() / 2));
        }
        // The points below index the marker arrays, so the pointers must leave the triangle or
        // column data, even when no triangles were drawn.
        glVertexPointer(2, GL_FLOAT, 0, markerXY);
        glColorPointer(4, GL_FLOAT, 0, markerRGBA);
    }
    // The points cover the line's ends and joints. A single entry forms no segment, so its bark
    // shows only as a point.
    glPointSize(std::min(markerWidth, context_->maxPointSize()));
    if (!indexable) {
        glDrawArrays(GL_POINTS, 0, c);
    } else {
        ShownPrimitives::points(markerRGBA, 0, c, pointIndices_);
        if (!pointIndices_.empty())
            glDrawElements(GL_POINTS, static_cast<GLsizei>(pointIndices_.size()), GL_UNSIGNED_SHORT,
                           pointIndices_.data());
    }

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_BLEND);
    return context_->readImage(contentsScale > 0.0 ? contentsScale : 1.0);
}

} // namespace screens
