#pragma once
// Draws the session summary with OpenGL ES 1.1 into an offscreen framebuffer and reads it
// back as an image: one column per history entry, shaded from its bottom colour to its top
// colour, rising from the bottom of the data range to the entry's loudest level, and a thick
// line in the margin below that turns yellow under barking entries. Columns as wide as their
// slot touch their neighbours; wider than the driver draws lines, they become triangles.
//
// Owns its GL context and framebuffer. Thread: main.

#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/SessionSummarySeries.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

namespace screens {

class SessionSummaryGLRenderer {
public:
    // nullptr when no GL context can be made (logged once per process).
    static std::unique_ptr<SessionSummaryGLRenderer> create();

    // One frame of the held entries of `series` (folding them into its range) at
    // `pixelSize`, `contentsScale` pixels per point. A null image when the frame cannot be
    // drawn (no framebuffer of that size, or a lost context: the caller makes a new renderer).
    QImage render(SessionSummarySeries& series, QSize pixelSize, double contentsScale);
    bool isContextLost() const { return lost_; }

private:
    explicit SessionSummaryGLRenderer(std::unique_ptr<GLESOffscreenContext> context);

    std::unique_ptr<GLESOffscreenContext> context_;
    bool lost_ = false;
    SessionSummaryFrame frame_;
    std::vector<std::uint16_t> segmentIndices_;
    std::vector<std::uint16_t> pointIndices_;
    std::vector<float> pairXY_;
    std::vector<float> pairRGBA_;
    std::vector<float> wideXY_;
    std::vector<float> wideRGBA_;
};

} // namespace screens
