#include "screens/graphs/LiveAmplitudeGLRenderer.h"

#include "platform/Log.h"
#include "platform/ui/Images.h"
#include "screens/graphs/GlowGrid.h"
#include "screens/graphs/GraphRange.h"
#include "screens/graphs/LiveAmplitudeSeries.h"
#include "screens/graphs/ShownPrimitives.h"
#include "screens/graphs/WideLines.h"

#include <GLES/gl.h>
#include <algorithm>
#include <cmath>

namespace screens {

namespace {

constexpr float kSpriteHalfHeight = 0.7f;
constexpr const char* kGlowImage = "Images V2/dot.png";

struct Layer {
    const float* colours;
    float width;
};

// True when every pixel on the image's border is fully transparent black: the texture, clamped
// at its edges, is then clear everywhere outside it.
bool hasClearBorder(const QImage& image) {
    const int w = image.width(), h = image.height();
    auto clear = [&image](int x, int y) { return image.pixel(x, y) == 0u; };
    for (int x = 0; x < w; ++x)
        if (!clear(x, 0) || !clear(x, h - 1))
            return false;
    for (int y = 0; y < h; ++y)
        if (!clear(0, y) || !clear(w - 1, y))
            return false;
    return w > 0 && h > 0;
}

// Limits drawing to `bounds` (normalised device units of a frame drawn through the read-back
// projection, which turns y over) and a margin for smoothed edges.
void scissorTo(const GlowGrid::Bounds& bounds, QSize pixels) {
    constexpr double kMargin = 2.0;
    const double w = pixels.width(), h = pixels.height();
    const double left = std::clamp(std::floor((bounds.x0 + 1.0) * 0.5 * w - kMargin), 0.0, w);
    const double right = std::clamp(std::ceil((bounds.x1 + 1.0) * 0.5 * w + kMargin), 0.0, w);
    const double low = std::clamp(std::floor((1.0 - bounds.y1) * 0.5 * h - kMargin), 0.0, h);
    const double high = std::clamp(std::ceil((1.0 - bounds.y0) * 0.5 * h + kMargin), 0.0, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(left), static_cast<GLint>(low), static_cast<GLsizei>(right - left),
              static_cast<GLsizei>(high - low));
}

} // namespace

std::unique_ptr<LiveAmplitudeGLRenderer> LiveAmplitudeGLRenderer::create() {
    auto context = GLESOffscreenContext::create();
    if (!context)
        return nullptr;
    return std::unique_ptr<LiveAmplitudeGLRenderer>(new LiveAmplitudeGLRenderer(std::move(context)));
}

LiveAmplitudeGLRenderer::LiveAmplitudeGLRenderer(std::unique_ptr<GLESOffscreenContext> context)
    : context_(std::move(context)) {
    segmentIndices_.reserve(2 * LiveAmplitudeSeries::kMaximumCurvePoints);
    drawingRGBA_.resize(4 * LiveAmplitudeSeries::kMaximumCurvePoints);
    pointIndices_.reserve(LiveAmplitudeSeries::kMaximumCurvePoints);
    loadTexture();
}

LiveAmplitudeGLRenderer::~LiveAmplitudeGLRenderer() {
    if (texture_ && context_->makeCurrent())
        glDeleteTextures(1, &texture_);
}

void LiveAmplitudeGLRenderer::loadTexture() {
    QImage dot = platform::ui::Images::named(kGlowImage);
    if (dot.isNull() || !context_->makeCurrent())
        return;
    dot = dot.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    glowBorderClear_ = hasClearBorder(dot);
    if (GLESOffscreenContext::kDrawsRedBlueExchanged)
        dot = std::move(dot).rgbSwapped();
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, dot.width(), dot.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, dot.constBits());
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void LiveAmplitudeGLRenderer::drawLineStrip(const float* xy, const float* rgba, int count, float width, bool points) {
    if (count < 1)
        return;
    // Only what shows goes to the driver, each kind in one call: the clear parts of a layer
    // would cost the software rasteriser as much as the rest and change no pixel.
    ShownPrimitives::segments(rgba, 0, count, segmentIndices_);
    GLESOffscreenContext::toDrawingOrder(rgba, count, drawingRGBA_.data());
    rgba = drawingRGBA_.data();
    if (!segmentIndices_.empty()) {
        if (width <= context_->maxLineWidth()) {
            glLineWidth(width);
            glVertexPointer(2, GL_FLOAT, 0, xy);
            glColorPointer(4, GL_FLOAT, 0, rgba);
            glDrawElements(GL_LINES, static_cast<GLsizei>(segmentIndices_.size()), GL_UNSIGNED_SHORT,
                           segmentIndices_.data());
        } else {
            ShownPrimitives::gather(xy, rgba, segmentIndices_, pairXY_, pairRGBA_);
            wideXY_.clear();
            wideRGBA_.clear();
            WideLines::append(pairXY_.data(), pairRGBA_.data(), 0, static_cast<int>(segmentIndices_.size()), false,
                              width, {pixelScaleX_, pixelScaleY_}, wideXY_, wideRGBA_);
            if (!wideXY_.empty()) {
                glVertexPointer(2, GL_FLOAT, 0, wideXY_.data());
                glColorPointer(4, GL_FLOAT, 0, wideRGBA_.data());
                glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(wideXY_.size() / 2));
            }
        }
    }
    if (points) {
        ShownPrimitives::points(rgba, 0, count, pointIndices_);
        if (!pointIndices_.empty()) {
            glVertexPointer(2, GL_FLOAT, 0, xy);
            glColorPointer(4, GL_FLOAT, 0, rgba);
            glPointSize(width);
            glDrawElements(GL_POINTS, static_cast<GLsizei>(pointIndices_.size()), GL_UNSIGNED_SHORT,
                           pointIndices_.data());
        }
    }
}

bool LiveAmplitudeGLRenderer::begin(QSize pixelSize) {
    if (lost_ || pixelSize.isEmpty())
        return false;
    if (!context_->makeCurrent()) {
        lost_ = true;
        return false;
    }
    if (!context_->resizeFramebuffer(pixelSize.width(), pixelSize.height()))
        return false;
    glViewport(0, 0, pixelSize.width(), pixelSize.height());
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    // The depth test decides only among the grid's own lines (where two cross, the later one
    // is not drawn again): the glow lies nearer than the cleared depth and the grid nearer than
    // the glow, so the test is on for the grid alone, with the depth cleared where the grid draws.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    context_->loadProjectionForReadBack();
    glOrthof(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

LiveAmplitudeGLRenderer::Frame LiveAmplitudeGLRenderer::frameOf(const LiveAmplitudeSeries& series, QSize pixelSize,
                                                                const Options& options) {
    Frame f;
    f.n = static_cast<int>(series.numberOfPlotPoints());
    f.pixels = pixelSize;
    f.scale = static_cast<float>(options.contentsScale > 0.0 ? options.contentsScale : 1.0);
    f.top = GraphRange::top(series.maxPlottableValue(), options.phoneIdiom ? 1.15 : 1.05);
    f.bottom = GraphRange::bottom(series.minPlottableValue(), 0.9);
    f.range = f.top - f.bottom;
    if (!(f.range > 0.0) || !std::isfinite(f.range))
        f.range = 1.0;
    if (f.n < 1)
        return f;
    const float* vertices = series.lineVertices();
    f.yLast = static_cast<float>(2.0 * (static_cast<double>(vertices[2 * (f.n - 1) + 1]) - f.bottom) / f.range - 1.0);
    f.xLast = vertices[2 * (f.n - 1)];
    // The glow quad is square on screen: a side of 0.7 of the view's height.
    f.glowW = kSpriteHalfHeight * static_cast<float>(pixelSize.height()) / static_cast<float>(pixelSize.width());
    f.glowH = kSpriteHalfHeight;
    // The grid: lines far beyond the view, textured with the glow so that only the part near
    // the newest point shows; with a clear border only that part is drawn.
    const int gridV = GlowGrid::verticalLines(pixelSize.width(), pixelSize.height());
    f.clipGrid = texture_ && glowBorderClear_;
    const GlowGrid::Bounds shown =
        GlowGrid::build(gridV, f.glowW, f.glowH, f.yLast, f.clipGrid, gridVertices_, gridTexcoords_);
    f.gridX0 = gridVertices_.empty() ? 1.0f : shown.x0;
    gridShown_ = shown;
    return f;
}

void LiveAmplitudeGLRenderer::scissorColumns(int from, int to, const Frame& f) {
    if (from <= 0 && to >= f.pixels.width()) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(from, 0, to - from, f.pixels.height());
}

void LiveAmplitudeGLRenderer::clearColumns(int from, int to, const Frame& f) {
    scissorColumns(from, to, f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The depth goes with a clear of the whole frame (which the driver does at no cost, where
    // a part is cleared by drawing): the grid's test needs it cleared under the grid alone.
    glClear(from <= 0 && to >= f.pixels.width() ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
    // The picture is opaque: nothing drawn may lower the alpha the clear set.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

void LiveAmplitudeGLRenderer::drawGlowAndGrid(const Frame& f, int from, int to) {
    const float w = f.glowW, h = f.glowH;
    const GLfloat spriteVertices[] = {-w, -h, w, -h, -w, h, w, h};
    const GLfloat spriteTexcoords[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    if (texture_) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);

    glVertexPointer(2, GL_FLOAT, 0, spriteVertices);
    glTexCoordPointer(2, GL_FLOAT, 0, spriteTexcoords);
    glPushMatrix();
    glTranslatef(f.xLast * 0.95f, f.yLast, -0.01f);
    const auto glow = GLESOffscreenContext::toDrawingOrder(0.0f, 0.5f, 1.0f, 1.0f);
    glColor4f(glow[0], glow[1], glow[2], glow[3]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glPopMatrix();

    glVertexPointer(2, GL_FLOAT, 0, gridVertices_.data());
    glTexCoordPointer(2, GL_FLOAT, 0, gridTexcoords_.data());
    glTranslatef(0.0f, 0.0f, 0.02f);
    glLineWidth(1.0f);
    const auto grid = GLESOffscreenContext::toDrawingOrder(0.6f, 0.6f, 0.6f, 1.0f);
    glColor4f(grid[0], grid[1], grid[2], grid[3]);
    if (!gridVertices_.empty()) {
        // What shows of the grid lies within the columns drawn (the caller's choice of them).
        if (f.clipGrid)
            scissorTo(gridShown_, f.pixels);
        // The caller cleared the depth where the grid draws.
        glEnable(GL_DEPTH_TEST);
        glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(gridVertices_.size() / 2));
        glDisable(GL_DEPTH_TEST);
        scissorColumns(from, to, f);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
}

void LiveAmplitudeGLRenderer::drawTrace(const LiveAmplitudeSeries& series, const Frame& f, int first, int last) {
    const int n = f.n;
    first = std::max(first, 0);
    last = std::min(last, n - 1);
    if (last < first)
        return;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, 0.02f);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    const float unitsPerRange = static_cast<float>(2.0 / f.range);
    const auto shift = static_cast<float>(2.0 * f.shiftPixels / f.pixels.width());
    glTranslatef(shift, static_cast<float>(-1.0 - 2.0 * f.bottom / f.range), 0.0f);
    glScalef(0.95f, unitsPerRange, 1.0f);
    pixelScaleX_ = 0.95f * static_cast<float>(f.pixels.width()) * 0.5f;
    pixelScaleY_ = unitsPerRange * static_cast<float>(f.pixels.height()) * 0.5f;

    const int count = last - first + 1;
    const float* vertices = series.lineVertices() + 2 * first;
    // Widest and faintest first, the bright core last.
    const Layer layers[] = {{series.lineColorOuter4(), 15.0f}, {series.lineColorOuter3(), 13.0f},
                            {series.lineColorOuter2(), 11.0f}, {series.lineColorOuter(), 9.0f},
                            {series.lineColorMiddle(), 7.0f},  {series.lineColorInner(), 3.0f}};
    bool firstLayer = true;
    for (const Layer& layer : layers) {
        if (!firstLayer)
            glTranslatef(0.0f, 0.0f, 0.01f);
        firstLayer = false;
        drawLineStrip(vertices, layer.colours + 4 * first, count, layer.width, true);
    }
    if (last == n - 1) {
        // The dot on the newest point, in the core's colour.
        float dotColour[4];
        GLESOffscreenContext::toDrawingOrder(series.lineColorInner() + 4 * (n - 1), 1, dotColour);
        glVertexPointer(2, GL_FLOAT, 0, series.lineVertices() + 2 * (n - 1));
        glColorPointer(4, GL_FLOAT, 0, dotColour);
        glPointSize(9.0f);
        glDrawArrays(GL_POINTS, 0, 1);
    }
    // The bark line leaves out the newest point.
    const int barkLast = std::min(last, n - 2);
    if (barkLast >= first)
        drawLineStrip(series.lineTargetedVertices() + 2 * first, series.lineColorTargeted() + 4 * first,
                      barkLast - first + 1, 3.0f * f.scale, false);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

QImage LiveAmplitudeGLRenderer::finish(double devicePixelRatio) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    return context_->readImage(devicePixelRatio);
}

QImage LiveAmplitudeGLRenderer::renderWhole(const LiveAmplitudeSeries& series, QSize pixelSize, const Options& options,
                                            double traceShiftPixels) {
    ring_.valid = false;
    if (!begin(pixelSize))
        return {};
    Frame f = frameOf(series, pixelSize, options);
    f.shiftPixels = traceShiftPixels;
    clearColumns(0, pixelSize.width(), f);
    if (f.n >= 1) {
        drawGlowAndGrid(f, 0, pixelSize.width());
        drawTrace(series, f, 0, f.n - 1);
    }
    return finish(options.contentsScale > 0.0 ? options.contentsScale : 1.0);
}

QImage LiveAmplitudeGLRenderer::render(const LiveAmplitudeSeries& series, QSize pixelSize, const Options& options) {
    if (!begin(pixelSize))
        return {};
    Frame f = frameOf(series, pixelSize, options);
    if (auto image = renderIncremental(series, f, options))
        return *image;
    ++wholeFrames_;
    lastShift_ = 0.0;
    return renderWhole(series, pixelSize, options, 0.0);
}

} // namespace screens
