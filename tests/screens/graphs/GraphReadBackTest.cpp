// Frames read back from the GL graphs: the colours arrive in their own channels, a frame that
// someone still holds is never written over by the next one, and a frame given back is reused.

#include "GraphTestSupport.h"

#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/LiveAmplitudeGLRenderer.h"
#include "screens/graphs/LiveAmplitudeSeries.h"

#include <gtest/gtest.h>

using namespace graphtest;
using namespace screens;

namespace {

constexpr int kW = 300;
constexpr int kH = 120;

LiveAmplitudeSeries trace(int points, double level) {
    LiveAmplitudeSeries s;
    s.setMaxNumberOfCurvePoints(50);
    for (int i = 0; i < points; ++i) s.receiveLevel(point(level + (i % 3), 2, 0.064 * i));
    return s;
}

} // namespace

TEST(GraphReadBack, HeldFramesKeepTheirPixelsAndGivenBackFramesAreReused) {
    ensureApplication();
    GLESOffscreenContext::setDisabled(false);
    auto renderer = LiveAmplitudeGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here: " << GLESOffscreenContext::lastError();

    const QImage empty = renderer->render(LiveAmplitudeSeries(), QSize(kW, kH), {});
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(empty.format(), QImage::Format_RGB32);
    const QImage full = renderer->render(trace(50, 80.0), QSize(kW, kH), {});
    const QImage another = renderer->render(trace(40, 70.0), QSize(kW, kH), {});
    ASSERT_FALSE(full.isNull());
    ASSERT_FALSE(another.isNull());
    // Three frames held at once: three pictures, none written over. The empty one is black all
    // through; the newest point's blue glow lies near the right edge of the others.
    for (double x : {10.0, kW * 0.5, kW * 0.95})
        for (double y : {10.0, kH * 0.5, kH - 5.0}) EXPECT_FALSE(lit(at(empty, x, y))) << x << ", " << y;
    for (const QImage* frame : {&full, &another}) {
        const QColor glow = brightestInColumn(*frame, kW * 0.97);
        EXPECT_GT(glow.blue(), glow.red() + 40) << "the glow is blue, not red";
    }
    EXPECT_NE(full.constBits(), another.constBits());

    // Frames given back are drawn over: a steady redraw allocates no new pictures.
    const uchar* first = nullptr;
    {
        const QImage a = renderer->render(trace(50, 80.0), QSize(kW, kH), {});
        first = a.constBits();
    }
    const QImage b = renderer->render(trace(50, 80.0), QSize(kW, kH), {});
    const QImage c = renderer->render(trace(50, 80.0), QSize(kW, kH), {});
    EXPECT_TRUE(b.constBits() == first || c.constBits() == first);
    EXPECT_NE(b.constBits(), c.constBits());
}
