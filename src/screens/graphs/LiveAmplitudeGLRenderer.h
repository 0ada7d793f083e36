#pragma once
// Draws the live amplitude trace with OpenGL ES 1.1 into an offscreen framebuffer and reads
// it back as an image: a blue glow under the newest point, a faint grid that shows only
// through the glow, the trace in six superimposed colour layers from a wide faint band to a
// thin bright core, a dot on the newest point and the yellow bark line along the bottom.
//
// Owns its GL context, framebuffer and glow texture ("Images V2/dot.png"; without it the glow
// and the grid draw untextured). Thread: main.

#include "screens/graphs/GLESOffscreenContext.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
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
    bool isContextLost() const { return lost_; }

private:
    explicit LiveAmplitudeGLRenderer(std::unique_ptr<GLESOffscreenContext> context);
    void loadTexture();
    void drawLineStrip(const float* xy, const float* rgba, int count, float width, bool points);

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
};

} // namespace screens
