// The pictures of both graphs through OpenGL ES and through the 2-D replicas, checked by
// sampling a few pixels and compared with each other for rough agreement. Every picture is
// saved under <build>/tests/pictures to be looked at.

#include "GraphTestSupport.h"

#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/LiveAmplitudeGLRenderer.h"
#include "screens/graphs/LiveAmplitudeSeries.h"
#include "screens/graphs/SessionSummaryGLRenderer.h"
#include "screens/graphs/SessionSummarySeries.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

using namespace graphtest;
using namespace screens;

namespace {

constexpr int kW = 400;
constexpr int kH = 150;
constexpr int kPoints = 100;
// Points 70..79 belong to a counted bark.
constexpr int kBarkFirst = 70;
constexpr int kBarkLast = 79;

// A quiet wave, a bark (counted as its last point arrives) and a louder tail.
LiveAmplitudeSeries liveData() {
    LiveAmplitudeSeries s;
    s.setMaxNumberOfCurvePoints(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const bool barking = i >= kBarkFirst && i <= kBarkLast;
        const double level = barking ? 90.0 : i > kBarkLast ? 75.0 + 5.0 * std::sin(i * 0.5) : 65.0 + 8.0 * std::sin(i * 0.3);
        s.receiveLevel(point(level, barking ? 4 : 2, i * 0.064));
        if (i == kBarkLast)
            s.markBark(kBarkFirst * 0.064 - 1e-6);
    }
    return s;
}

// Pixel row of the newest point in the GL picture and in the replica.
double glRowOfNewest(const LiveAmplitudeSeries& s) {
    const double top = s.maxPlottableValue() * 1.05, bottom = s.minPlottableValue() * 0.9;
    const double v = s.lineVertices()[2 * (s.numberOfPlotPoints() - 1) + 1];
    return (1.0 - (2.0 * (v - bottom) / (top - bottom) - 1.0)) * 0.5 * kH;
}
double replicaRowOfNewest(const LiveAmplitudeSeries& s) {
    const double top = s.maxPlottableValue() * 1.05, bottom = s.minPlottableValue() * 0.85;
    const double v = s.lineVertices()[2 * (s.numberOfPlotPoints() - 1) + 1];
    return kH - kH * (v - bottom) / (top - bottom);
}

// Pixel column of point i of the live trace in the GL picture.
double glColumn(const LiveAmplitudeSeries& s, int i) {
    return (0.95 * s.lineVertices()[2 * i] + 1.0) * 0.5 * kW;
}
double replicaColumn(const LiveAmplitudeSeries& s, int i) {
    return kW * ((s.lineVertices()[2 * i] + 1.0) * 0.5) * 0.97;
}

bool yellow(const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() < 110; }

// A yellow pixel in the lowest fifth of column x.
bool yellowNearBottom(const QImage& image, double x) {
    for (double y = kH * 0.8; y < kH; y += 0.5)
        if (yellow(at(image, x, y)))
            return true;
    return false;
}

QImage replicaLive(const LiveAmplitudeSeries& s) {
    QImage image(kW, kH, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    drawInstantaneousMonitorGraph(p, QSizeF(kW, kH), LiveTraceArrays::of(s));
    return image;
}

std::vector<session::AdxHistoryObject> summaryData() {
    std::vector<session::AdxHistoryObject> h;
    const double levels[] = {62, 75, 98, 70, 0, 85, 66, 101, 72, 64};
    const std::int64_t states[] = {2, 3, 4, 2, 2, 3, 2, 4, 5, 2};
    for (int i = 0; i < 10; ++i) h.push_back(entry(levels[i], states[i], 2.0 * i));
    return h;
}

} // namespace

class GraphRender : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        GLESOffscreenContext::setDisabled(false);
    }
};

TEST_F(GraphRender, LiveTraceThroughGLShowsGlowTraceAndBarkLine) {
    auto renderer = LiveAmplitudeGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here: " << GLESOffscreenContext::lastError();
    const auto s = liveData();
    const QImage image = renderer->render(s, QSize(kW, kH), {});
    savePicture(image, "live-gl");
    ASSERT_EQ(image.size(), QSize(kW, kH));

    // The glow: blue around the newest point, away from the trace.
    const double xLast = glColumn(s, kPoints - 1);
    const QColor glow = at(image, xLast - 14, glRowOfNewest(s) - 14);
    EXPECT_GT(glow.blue(), glow.red() + 20) << glow.name().toStdString();
    // Far from the newest point the background is black.
    EXPECT_FALSE(lit(at(image, 10, 10)));
    // The trace is drawn where its points are.
    for (int i : {5, 30, 60}) EXPECT_TRUE(lit(brightestInColumn(image, glColumn(s, i)))) << i;
    // The yellow bark line lies under the barking points only.
    EXPECT_TRUE(yellowNearBottom(image, glColumn(s, 75)));
    EXPECT_FALSE(yellowNearBottom(image, glColumn(s, 40)));
}

TEST_F(GraphRender, LiveTraceReplicaAgreesWithTheGLPicture) {
    const auto s = liveData();
    const QImage replica = replicaLive(s);
    savePicture(replica, "live-replica");
    const QColor glow = at(replica, replicaColumn(s, kPoints - 1) - 14, replicaRowOfNewest(s) - 14);
    EXPECT_GT(glow.blue(), glow.red() + 20) << glow.name().toStdString();
    for (int i : {5, 30, 60}) EXPECT_TRUE(lit(brightestInColumn(replica, replicaColumn(s, i)))) << i;
    // The bark strip from 94 % to 97 % of the height, under the marked span only.
    EXPECT_TRUE(yellow(at(replica, replicaColumn(s, 75), 0.955 * kH)));
    EXPECT_FALSE(yellow(at(replica, replicaColumn(s, 40), 0.955 * kH)));

    auto renderer = LiveAmplitudeGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    const QImage gl = renderer->render(s, QSize(kW, kH), {});
    for (int i = 1; i < kPoints - 1; i += 7) {
        const bool barking = i > kBarkFirst && i <= kBarkLast;
        EXPECT_EQ(yellowNearBottom(gl, glColumn(s, i)), barking) << i;
        EXPECT_EQ(yellow(at(replica, replicaColumn(s, i), 0.955 * kH)), barking) << i;
    }
}

TEST_F(GraphRender, EmptyGraphsAreBlack) {
    LiveAmplitudeSeries s;
    const QImage replica = replicaLive(s);
    EXPECT_FALSE(lit(brightestInColumn(replica, kW / 2)));
    if (auto renderer = LiveAmplitudeGLRenderer::create()) {
        const QImage gl = renderer->render(s, QSize(kW, kH), {});
        EXPECT_FALSE(lit(brightestInColumn(gl, kW - 10)));
    }
    SessionSummarySeries summary;
    if (auto renderer = SessionSummaryGLRenderer::create()) {
        const QImage gl = renderer->render(summary, QSize(kW, kH), 1.0);
        EXPECT_FALSE(lit(brightestInColumn(gl, kW / 2)));
    }
}

TEST_F(GraphRender, SummaryThroughGLShowsGradientColumnsAndBarkStrip) {
    auto renderer = SessionSummaryGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    const int w = 300, h = 100;
    SessionSummarySeries s;
    s.setHistoryArray(summaryData());
    s.setHistoryArrayCapacity(10);
    const QImage image = renderer->render(s, QSize(w, h), 1.0);
    savePicture(image, "summary-gl");
    // Column i is centred on slot i (slot 0 at the left edge, slot 9 at the right).
    auto column = [&](int i) { return (i / 4.5 - 1.0 + 1.001) / 2.001 * w; };
    const double top = 101 * 1.05, bottom = 0.0; // the 0 dB entry brings the floor to 0
    auto row = [&](double v) { return (top - v) / (top - (bottom - 0.05 * (top - bottom))) * h; };
    // A quiet column (state 2): its first palette colour at the bottom, brighter than the top.
    const QColor low = at(image, column(3), row(5));
    const QColor high = at(image, column(3), row(65));
    EXPECT_TRUE(lit(low));
    EXPECT_GT(low.red(), high.red()) << low.name().toStdString() << " " << high.name().toStdString();
    // A barking column (state 4): red, and the bark strip under it in the margin.
    const QColor bark = at(image, column(2), row(60));
    EXPECT_GT(bark.red(), 150);
    EXPECT_LT(bark.green(), 80);
    EXPECT_TRUE(yellow(at(image, column(2), h - 0.025 * h)));
    EXPECT_FALSE(yellow(at(image, column(5), h - 0.025 * h)));
    // Above a column's top: black.
    EXPECT_FALSE(lit(at(image, column(3), row(90))));
}

TEST_F(GraphRender, SummaryReplicaLitsTheSameColumnsAsTheGLPicture) {
    const int w = 300, h = 100;
    QImage replica(w, h, QImage::Format_RGB32);
    replica.fill(Qt::black);
    {
        QPainter p(&replica);
        drawHistoryReplica(p, QSizeF(w, h), summaryData(), 10, false);
    }
    savePicture(replica, "summary-replica");
    const auto data = summaryData();
    // Bars stand on the line at 90 % of the height; bar i spans [30 i, 30 (i + 1)).
    for (int i = 0; i < 10; ++i) {
        const bool tall = data[static_cast<size_t>(i)].maxDecibels > 5;
        EXPECT_EQ(lit(at(replica, 30 * i + 15, 0.88 * h)), tall) << i;
        EXPECT_EQ(yellow(at(replica, 30 * i + 15, 0.955 * h)), data[static_cast<size_t>(i)].state == 4) << i;
    }

    auto renderer = SessionSummaryGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    SessionSummarySeries s;
    s.setHistoryArray(data);
    s.setHistoryArrayCapacity(10);
    const QImage gl = renderer->render(s, QSize(w, h), 1.0);
    auto column = [&](int i) { return (i / 4.5 - 1.0 + 1.001) / 2.001 * w; };
    for (int i = 1; i < 9; ++i) {
        const bool tall = data[static_cast<size_t>(i)].maxDecibels > 5;
        EXPECT_EQ(lit(at(gl, column(i), 0.85 * h)), tall) << i;
        EXPECT_EQ(yellow(at(gl, column(i), h - 0.025 * h)), data[static_cast<size_t>(i)].state == 4) << i;
    }
}

TEST_F(GraphRender, ColumnsWiderThanTheDriverDrawsBecomeTriangles) {
    auto renderer = SessionSummaryGLRenderer::create();
    if (!renderer)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    // Two slots across 1,200 pixels: 600-pixel columns, beyond any driver's line width here.
    SessionSummarySeries s;
    s.setHistoryArray({entry(90, 4), entry(80, 2)});
    s.setHistoryArrayCapacity(3);
    const QImage image = renderer->render(s, QSize(1200, 100), 1.0);
    savePicture(image, "summary-gl-wide");
    // Column 1 sits in the middle and is one slot (400 pixels) wide.
    EXPECT_TRUE(lit(at(image, 600, 80)));
    EXPECT_TRUE(lit(at(image, 450, 80)));
    EXPECT_TRUE(lit(at(image, 750, 80)));
    EXPECT_FALSE(lit(at(image, 600, 5)));
}
