// The 2-D replicas as snapshot views: hidden they draw only black; shown they place points
// and bars where the live and summary graphs have them.

#include "GraphTestSupport.h"

#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"

#include <QPainter>
#include <array>
#include <gtest/gtest.h>

using namespace graphtest;
using namespace screens;

namespace {

// A hand-made trace of `n` points: vertices and one colour per point in every layer.
struct Trace {
    std::array<float, 8> vertices{};
    std::array<float, 16> colours{};
    std::array<float, 16> clear{};
    LiveTraceArrays arrays(int n) const {
        LiveTraceArrays a;
        a.lineVertices = vertices.data();
        a.lineTargetedVertices = vertices.data();
        a.lineColorTargeted = clear.data();
        a.lineColorOuter4 = a.lineColorOuter3 = a.lineColorOuter2 = a.lineColorOuter = a.lineColorMiddle = clear.data();
        a.lineColorInner = colours.data();
        a.numberOfPlotPoints = n;
        return a;
    }
};

QImage draw(const LiveTraceArrays& a, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    drawInstantaneousMonitorGraph(p, QSizeF(w, h), a);
    return image;
}

void setWhite(std::array<float, 16>& c, int i) {
    for (int k = 0; k < 4; ++k) c[4 * static_cast<size_t>(i) + static_cast<size_t>(k)] = 1.0f;
}

} // namespace

TEST(ReplicaViews, HiddenReplicasDrawOnlyTheirBlackBackground) {
    ensureApplication();
    AdxEAGLLiveAmplitudeView live;
    live.resize(300, 100);
    live.setMaxNumberOfCurvePoints(50);
    for (int i = 0; i < 50; ++i) live.receiveAudioLevelNotification(
        {std::string(kAudioNotificationMonitorLevel), point(70 + i % 10), {}});

    AdxReplicateMonitorView monitor;
    monitor.resize(300, 100);
    monitor.setFromLiveGraph(live);
    monitor.hide();
    EXPECT_FALSE(lit(brightestInColumn(monitor.grab().toImage(), 280)));
    monitor.show();
    const QImage shown = monitor.grab().toImage();
    savePicture(shown, "replica-monitor-view");
    EXPECT_TRUE(lit(brightestInColumn(shown, 280)));

    AdxReplicateSummaryView summary;
    summary.resize(300, 100);
    summary.setHistoryArray({entry(90, 2), entry(80, 4)});
    summary.hide();
    EXPECT_FALSE(lit(brightestInColumn(summary.grab().toImage(), 15)));
    summary.setHistoryArray({entry(90, 2), entry(80, 4)});
    summary.show();
    const QImage bars = summary.grab().toImage();
    EXPECT_TRUE(lit(brightestInColumn(bars, 15)));
    EXPECT_TRUE(summary.historyArray().empty()); // let go after drawing
}

TEST(ReplicaViews, MonitorReplicaPlacesVerticesAndSkipsClearSegments) {
    ensureApplication();
    Trace t;
    t.vertices = {-1.0f, 80.0f, 0.0f, 80.0f, 1.0f, 80.0f, 0.0f, 0.0f};
    setWhite(t.colours, 0);
    setWhite(t.colours, 2); // point 1 is clear: segment 0-1 is not drawn
    const QImage image = draw(t.arrays(3), 400, 100);
    savePicture(image, "replica-vertices");
    const double y = 100 - 100 * (80 - 51.0) / (105 - 51.0); // bottom 60 x 0.85, top 100 x 1.05
    // Segment 1-2 runs from x = 194 to the last vertex at 0.97 x 400 = 388.
    // (The glow around the last vertex is blue; the trace is white.)
    auto white = [](const QColor& c) { return c.red() > 150 && c.green() > 150; };
    EXPECT_TRUE(white(at(image, 300, y)));
    EXPECT_TRUE(white(at(image, 386, y)));
    EXPECT_FALSE(white(at(image, 392, y)));
    // Segment 0-1 ends in a clear colour: not drawn. Its second half would be clear anyway;
    // its first half (the previous colour, white) is missing too.
    EXPECT_FALSE(lit(at(image, 50, y)));
    // Segment 1-2 starts from point 1's clear colour: only its second half shows.
    EXPECT_FALSE(lit(at(image, 240, y)));

    // No points: only the background, no glow.
    EXPECT_FALSE(lit(brightestInColumn(draw(t.arrays(0), 400, 100), 200)));
}

TEST(ReplicaViews, SummaryBarsFillTheirSlotsUpFromTheNinetyPercentLine) {
    ensureApplication();
    const int w = 300, h = 200;
    auto render = [&](std::vector<session::AdxHistoryObject> history, std::int64_t capacity) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        drawHistoryReplica(p, QSizeF(w, h), history, capacity, false);
        return image;
    };
    // Ten slotted over 300 points: bar 3 spans 90..120.
    const QImage slotted = render({entry(0), entry(0), entry(0), entry(100, 3)}, 10);
    savePicture(slotted, "replica-summary-slotted");
    EXPECT_TRUE(lit(at(slotted, 91, 0.85 * h)));
    EXPECT_TRUE(lit(at(slotted, 119, 0.85 * h)));
    EXPECT_FALSE(lit(at(slotted, 88, 0.85 * h)));
    EXPECT_FALSE(lit(at(slotted, 122, 0.85 * h)));

    // Entries within 60..100, one at 100: top 105, bottom 54; that bar rises 0.9 H x 46/51.
    const QImage range = render({entry(70), entry(100), entry(65)}, 10);
    const double barTop = 0.9 * h - 0.9 * h * 46.0 / 51.0;
    EXPECT_TRUE(lit(at(range, 45, barTop + 1.5)));
    EXPECT_FALSE(lit(at(range, 45, barTop - 1.5)));
    // Barking entries get the yellow strip from 94 % to 97 % of the height.
    const QImage bark = render({entry(80, 4), entry(80, 2)}, 10);
    const QColor strip = at(bark, 15, 0.955 * h);
    EXPECT_GT(strip.red(), 200);
    EXPECT_GT(strip.green(), 200);
    EXPECT_LT(strip.blue(), 60);
    EXPECT_FALSE(lit(at(bark, 45, 0.955 * h)));
    // No slotted at all must not divide by zero.
    render({entry(80)}, 0);
}
