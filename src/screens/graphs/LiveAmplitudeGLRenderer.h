#pragma once
// Draws the live amplitude trace with OpenGL ES 1.1 into an offscreen framebuffer and reads
// it back as an image: a blue glow under the newest point, a faint grid that shows only
// through the glow, the trace in six superimposed colour layers from a wide faint band to a
// thin bright core, a dot on the newest point and the yellow bark line along the bottom.
//
// Owns its GL context, framebuffer and glow texture ("Images V2/dot.png"; without it the glow
// and the grid draw untextured). Thread: main.
//
// The trace scrolls: between two frames of one series every point but the newest moves left
// by the same step, and the trace changes only near the right edge (the newest segment) and at
// the left edge (the oldest point leaving); the glow and the grid under the newest point move
// with its height. So the renderer keeps the trace in a ring of pixel columns, drawn over
// transparent black with its coverage in the alpha (premultiplied): each column is drawn once,
// whole (every layer of every segment that reaches it, in the frame's order), as soon as no
// later point can reach it. A frame draws anew only the trace's two edges (over transparent
// black) and the glow and the grid (over black); the frame is put together from those and the
// ring's columns, the trace laid over the glow by its coverage, which is what blending each
// layer over the glow in turn gives (but for rounding). The step is rarely a whole number of
// pixels while the ring's columns are fixed to the trace: between two full redraws the whole
// trace sits up to half a pixel right or left of where a full redraw would put it
// (lastTraceShift()), drawn exactly as a full redraw draws it there; nothing else moves. A
// change of the vertical range, a bark marked on older points, a new size or a new series
// draws the frame whole (and starts the ring again). The bark line's height follows the range
// a point late: when it alone moved, only the rows of its old and new places are drawn anew
// into the ring's columns. A glow image whose border is not clear lights the grid across the whole frame, and a
// driver that cannot blend alpha apart from colour cannot keep the coverage: then every frame
// is drawn whole.

#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/GlowGrid.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace screens {

class LiveAmplitudeSeries;

class LiveAmplitudeGLRenderer {
public:
    struct Options {
        double contentsScale = 1.0; // pixels per point
        bool phoneIdiom = false;    // more headroom above the trace on a phone
    };

    // nullptr when no GL context can be made (logged once per process).
    static std::unique_ptr<LiveAmplitudeGLRenderer> create();
    ~LiveAmplitudeGLRenderer();

    // One frame of `series` at `pixelSize`; a null image when the frame cannot be drawn (a
    // framebuffer of that size cannot be made, or the context was lost: the caller makes a
    // new renderer).
    QImage render(const LiveAmplitudeSeries& series, QSize pixelSize, const Options& options);
    // The frame drawn whole, nothing reused, with the trace moved right by `traceShiftPixels`
    // (what render() draws after a change of range, at a shift of 0). Forgets the ring.
    QImage renderWhole(const LiveAmplitudeSeries& series, QSize pixelSize, const Options& options,
                       double traceShiftPixels = 0.0);
    // How far right of a full redraw's place render() put the trace in its last frame, in
    // pixels (-0.5 ... 0.5).
    double lastTraceShift() const { return lastShift_; }
    // How many of render()'s frames were drawn whole (the others reused the ring).
    long wholeFrames() const { return wholeFrames_; }
    bool isContextLost() const { return lost_; }

private:
    // What one frame draws, worked out from the series before drawing.
    struct Frame {
        int n = 0;
        QSize pixels;
        float scale = 1.0f;
        double top = 0, bottom = 0, range = 1;
        float xLast = 0, yLast = 0;
        float glowW = 0, glowH = 0;
        bool clipGrid = false;
        float gridX0 = 1; // left of what shows of the grid (normalised device units)
        double shiftPixels = 0;
    };
    // What the ring holds.
    struct Ring {
        bool valid = false;
        std::uint64_t identity = 0, appended = 0, changes = 0;
        QSize pixels;
        Options options;
        double top = 0, bottom = 0;
        float barkLine = 0;         // the bark line's height (it follows the range a point late)
        double travelled = 0;       // pixels the trace moved left since the ring started
        long long base = 0;         // ring column of frame column 0: round(travelled)
        long long settledEnd = 0;   // ring columns below this hold finished trace
        int width = 0;              // columns of the ring (at least the frame's width)
        std::vector<std::uint32_t> columns; // width x height pixels, row by row, opaque
        std::vector<std::uint8_t> alphas;   // the coverage of each of those pixels
        std::vector<std::uint32_t> trace;   // a read back of the trace's right part, premultiplied
        std::vector<std::uint32_t> leftEdge; // a read back of the trace's left edge
        std::vector<std::uint32_t> barkRows; // a read back of the rows the bark line moved in
    };

    explicit LiveAmplitudeGLRenderer(std::unique_ptr<GLESOffscreenContext> context);
    void loadTexture();
    void drawLineStrip(const float* xy, const float* rgba, int count, float width, bool points);

    bool begin(QSize pixelSize);
    Frame frameOf(const LiveAmplitudeSeries& series, QSize pixelSize, const Options& options);
    void clearColumns(int from, int to, const Frame& f);
    void drawGlowAndGrid(const Frame& f, int from, int to);
    // Every layer of points first..last (and the dot when `last` is the newest, and the bark
    // line), in the order of a whole frame.
    void drawTrace(const LiveAmplitudeSeries& series, const Frame& f, int first, int last);
    // The frame column of point i's vertex.
    double columnOf(const LiveAmplitudeSeries& series, const Frame& f, int i) const;
    // The points whose drawing can reach frame columns from .. to - 1.
    std::pair<int, int> pointsReaching(const LiveAmplitudeSeries& series, const Frame& f, int from, int to) const;
    int reach(const Frame& f) const;
    void scissorColumns(int from, int to, const Frame& f);
    // Copies the first `count` of the `stride` columns of ring_.trace into the ring from
    // `ringColumn` on.
    void putStrip(long long ringColumn, int count, int stride, int height);
    // Draws anew the rows the bark line covered at `oldBark` and covers now in frame columns
    // 0 .. columns - 1 and puts them into the ring. False when they cannot be read back.
    bool redrawBarkRows(const LiveAmplitudeSeries& series, const Frame& f, float oldBark, int columns);
    QImage finish(double devicePixelRatio);
    // The frame from the ring and the two edges; nothing (and the ring forgotten) where the
    // frame must be drawn whole.
    std::optional<QImage> renderIncremental(const LiveAmplitudeSeries& series, Frame& f, const Options& options);

    std::unique_ptr<GLESOffscreenContext> context_;
    unsigned texture_ = 0;
    bool glowBorderClear_ = false;
    bool lost_ = false;
    // Per-frame scratch, kept between frames so that drawing does not allocate.
    std::vector<float> gridVertices_;
    std::vector<float> gridTexcoords_;
    std::vector<float> drawingRGBA_; // a layer's colours in the order they go to GL
    std::vector<std::uint16_t> segmentIndices_;
    std::vector<std::uint16_t> pointIndices_;
    std::vector<float> pairXY_;
    std::vector<float> pairRGBA_;
    std::vector<float> wideXY_;
    std::vector<float> wideRGBA_;
    float pixelScaleX_ = 1.0f;
    float pixelScaleY_ = 1.0f;
    GlowGrid::Bounds gridShown_;
    Ring ring_;
    // The last read back of the glow and the grid (columns `from` on), and where they stood.
    struct Glow {
        bool valid = false;
        QSize size;
        float x = 0, y = 0;
        int from = 0;
        std::vector<std::uint32_t> pixels;
    } glow_;
    double lastShift_ = 0.0;
    long wholeFrames_ = 0;
};

} // namespace screens
