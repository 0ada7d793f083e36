// The live graph drawn from its ring of finished columns against the same frame drawn whole:
// frame after frame as points arrive (one at a time, several at once, while the trace fills
// and once it is full), the composed picture must equal the whole one with the trace at the
// same place, and stay within a small tolerance of today's whole frame (the trace up to half
// a pixel aside). Changes that touch old points or the range draw the frame whole again.

#include "GraphTestSupport.h"

#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/LiveAmplitudeGLRenderer.h"
#include "screens/graphs/LiveAmplitudeSeries.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace graphtest;
using namespace screens;

namespace {

// A room's level: quiet waves floored at 62 (so the range holds for long stretches, as it
// does in a session), a bark now and then.
session::AdxDataPoint levelAt(int i) {
    const bool barking = i % 97 >= 80 && i % 97 < 88;
    const double level = barking ? 88.0 : std::max(62.0, 70.0 + 12.0 * std::sin(i * 0.23) + 3.0 * std::sin(i * 1.7));
    return point(level, barking ? 4 : 2 + (i / 11) % 2, i * 0.064);
}

struct Difference {
    int maximum = 0;       // the largest difference of one channel (0..255)
    double mean = 0;       // the mean difference over every channel of every pixel
    double over16 = 0;     // the share of pixels with a channel more than 16 apart
    double over3 = 0;      // the share of pixels with a channel more than 3 apart
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size()) {
        d.maximum = 256;
        return d;
    }
    long long sum = 0, over = 0, over3 = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(p[x]) - qRed(q[x])), dg = std::abs(qGreen(p[x]) - qGreen(q[x])),
                      db = std::abs(qBlue(p[x]) - qBlue(q[x]));
            const int m = std::max({dr, dg, db});
            d.maximum = std::max(d.maximum, m);
            sum += dr + dg + db;
            over += m > 16;
            over3 += m > 3;
        }
    }
    const double pixels = static_cast<double>(a.width()) * a.height();
    d.mean = static_cast<double>(sum) / (3.0 * pixels);
    d.over16 = static_cast<double>(over) / pixels;
    d.over3 = static_cast<double>(over3) / pixels;
    return d;
}

// The share of pixels of `a` farther than `levels` (any channel) from each of the pixels of
// `b` at the same place and one pixel left or right: how far the two differ once the picture
// may stand up to a pixel aside.
double shareApartSideways(const QImage& a, const QImage& b, int levels) {
    long long apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int best = 256;
            for (int dx = -1; dx <= 1; ++dx) {
                const int k = std::clamp(x + dx, 0, a.width() - 1);
                best = std::min(best, std::max({std::abs(qRed(p[x]) - qRed(q[k])), std::abs(qGreen(p[x]) - qGreen(q[k])),
                                                std::abs(qBlue(p[x]) - qBlue(q[k]))}));
            }
            apart += best > levels;
        }
    }
    return static_cast<double>(apart) / (static_cast<double>(a.width()) * a.height());
}

std::string describe(const Difference& d) {
    return "max " + std::to_string(d.maximum) + ", mean " + std::to_string(d.mean) + ", over 3: " +
           std::to_string(d.over3) + ", over 16: " + std::to_string(d.over16);
}

struct Case {
    const char* name;
    int capacity;      // points the trace holds
    QSize pixels;
    double scale;      // contents scale
    int prefill;       // points before the first frame
    int pointsPerFrame;
    int frames;
    bool quiet = false; // a room at its floor: the newest point stands still, but for a bark now and then
};

session::AdxDataPoint levelOf(const Case& c, int i) {
    if (!c.quiet)
        return levelAt(i);
    const bool barking = i % 50 >= 40 && i % 50 < 43;
    return point(barking ? 88.0 : 62.0, barking ? 4 : 2, i * 0.064);
}

} // namespace

class LiveGraphRing : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ensureApplication();
        GLESOffscreenContext::setDisabled(false);
    }
};

// The tolerance against today's whole frame: the trace may stand up to half a pixel aside, so
// a pixel is compared with today's at its place and one pixel either side, and a few pixels
// (where a steep stroke's smoothed edge falls between two columns) may be farther apart.
constexpr int kSidewaysLevels = 24;
// Against the whole frame with the trace at the same place: equal within 3 levels but for
// isolated pixels on a smoothed edge, where a vertex's sub-pixel position rounds the other way.
constexpr double kSamePlaceShare = 0.0002;
constexpr double kSidewaysShare = 0.08;

TEST_P(LiveGraphRing, ComposedFramesEqualWholeFrames) {
    const Case c = GetParam();
    auto ring = LiveAmplitudeGLRenderer::create();
    auto whole = LiveAmplitudeGLRenderer::create();
    if (!ring || !whole)
        GTEST_SKIP() << "no OpenGL ES 1.1 here: " << GLESOffscreenContext::lastError();
    LiveAmplitudeSeries series;
    series.setMaxNumberOfCurvePoints(c.capacity);
    int next = 0;
    for (; next < c.prefill; ++next) series.receiveLevel(levelOf(c, next));
    LiveAmplitudeGLRenderer::Options options;
    options.contentsScale = c.scale;

    int composed = 0;
    Difference worstSame, worstToday;
    double worstSideways = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
        for (int k = 0; k < c.pointsPerFrame; ++k) series.receiveLevel(levelOf(c, next++));
        const long wholeBefore = ring->wholeFrames();
        const QImage image = ring->render(series, c.pixels, options).copy();
        ASSERT_FALSE(image.isNull());
        composed += ring->wholeFrames() == wholeBefore;
        const double shift = ring->lastTraceShift();
        EXPECT_LE(std::fabs(shift), 0.5 + 1e-9);
        const QImage sameShift = whole->renderWhole(series, c.pixels, options, shift).copy();
        const QImage today = whole->renderWhole(series, c.pixels, options, 0.0).copy();
        const Difference same = compare(image, sameShift), old = compare(image, today);
        const double sideways = shareApartSideways(image, today, kSidewaysLevels);
        worstSideways = std::max(worstSideways, sideways);
        if (same.over3 > worstSame.over3 || same.maximum > worstSame.maximum) {
            worstSame = same;
            if (same.maximum > 3) {
                savePicture(image, std::string("ring-") + c.name + "-composed");
                savePicture(sameShift, std::string("ring-") + c.name + "-whole");
            }
        }
        if (old.mean > worstToday.mean)
            worstToday.mean = old.mean;
        worstToday.maximum = std::max(worstToday.maximum, old.maximum);
        worstToday.over16 = std::max(worstToday.over16, old.over16);
        worstToday.over3 = std::max(worstToday.over3, old.over3);
        EXPECT_LE(same.over3, kSamePlaceShare) << "frame " << frame << ": " << describe(same);
        EXPECT_LE(sideways, kSidewaysShare) << "frame " << frame << ": " << describe(old);
        if (frame == c.frames - 1) {
            savePicture(image, std::string("ring-") + c.name + "-last");
            savePicture(today, std::string("ring-") + c.name + "-today");
        }
    }
    // Most frames reused the ring: the range held.
    EXPECT_GT(composed, c.frames / 2) << "whole frames: " << ring->wholeFrames();
    std::printf("%s: %d of %d frames composed; worst against the same place: %s; against today: %s, apart "
                "sideways: %f\n",
                c.name, composed, c.frames, describe(worstSame).c_str(), describe(worstToday).c_str(), worstSideways);
}

INSTANTIATE_TEST_SUITE_P(
    Scrolls, LiveGraphRing,
    ::testing::Values(Case{"full", 300, QSize(900, 200), 1.0, 400, 1, 120},
                      Case{"filling", 300, QSize(900, 200), 1.0, 0, 1, 120},
                      Case{"several", 300, QSize(900, 200), 1.0, 400, 7, 40},
                      Case{"dense", 1024, QSize(990, 230), 1.0, 1100, 1, 80},
                      Case{"retina", 200, QSize(1200, 300), 2.0, 250, 1, 60},
                      // The monitoring screen's live graph in a 1,024 x 768 window.
                      Case{"pad", 327, QSize(983, 268), 1.0, 400, 1, 80},
                      Case{"quiet", 327, QSize(983, 268), 1.0, 400, 1, 120, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A renderer that keeps its ring across frames and one that draws every frame whole, both
// through OpenGL (missing where the machine has no OpenGL ES 1.1).
class LiveGraphRingChanges : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        GLESOffscreenContext::setDisabled(false);
        ring = LiveAmplitudeGLRenderer::create();
        whole = LiveAmplitudeGLRenderer::create();
    }
    // A series of `capacity` points that has received `count` levels.
    static LiveAmplitudeSeries filled(int capacity, int count) {
        LiveAmplitudeSeries series;
        series.setMaxNumberOfCurvePoints(capacity);
        for (int i = 0; i < count; ++i) series.receiveLevel(levelAt(i));
        return series;
    }
    std::unique_ptr<LiveAmplitudeGLRenderer> ring;
    std::unique_ptr<LiveAmplitudeGLRenderer> whole;
};

// What changes old points or the range is drawn whole, exactly as before; and a frame with no
// new point is the same frame again.
TEST_F(LiveGraphRingChanges, ChangesToOldPointsOrTheRangeDrawTheFrameWhole) {
    if (!ring || !whole)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    const QSize size(600, 160);
    LiveAmplitudeSeries series = filled(150, 200);
    int next = 200;
    ring->render(series, size, {});
    series.receiveLevel(levelAt(next++));
    const QImage before = ring->render(series, size, {}).copy();
    const long wholeBefore = ring->wholeFrames();
    EXPECT_EQ(compare(ring->render(series, size, {}), before).maximum, 0) << "no new point, the same frame";

    struct Change {
        const char* name;
        void (*apply)(LiveAmplitudeSeries&, int&);
    };
    const Change changes[] = {
        {"bark marked on older points", [](LiveAmplitudeSeries& s, int& n) { s.markBark((n - 30) * 0.064); }},
        {"a louder point moves the top", [](LiveAmplitudeSeries& s, int& n) {
             s.receiveLevel(point(120.0, 2, n++ * 0.064));
             s.receiveLevel(levelAt(n++));
         }},
        {"skip section", [](LiveAmplitudeSeries& s, int&) { s.receiveSkipSection(); }},
        {"reset and refill", [](LiveAmplitudeSeries& s, int& n) {
             s.reset();
             for (int i = 0; i < 160; ++i) s.receiveLevel(levelAt(n++));
         }},
    };
    long wholeCount = wholeBefore;
    for (const auto& change : changes) {
        change.apply(series, next);
        const QImage image = ring->render(series, size, {}).copy();
        const QImage today = whole->renderWhole(series, size, {}, 0.0).copy();
        const Difference d = compare(image, today);
        if (std::string(change.name) != "skip section") {
            // Drawn whole: nothing of the ring survives, the trace is where it always was.
            EXPECT_EQ(ring->wholeFrames(), wholeCount + 1) << change.name;
            EXPECT_EQ(ring->lastTraceShift(), 0.0) << change.name;
            EXPECT_LE(d.maximum, 3) << change.name << ": " << describe(d);
        } else {
            const QImage sameShift = whole->renderWhole(series, size, {}, ring->lastTraceShift()).copy();
            const Difference same = compare(image, sameShift);
            EXPECT_LE(same.maximum, 3) << change.name << ": " << describe(same);
            if (same.maximum > 3) {
                savePicture(image, "ring-skip-composed");
                savePicture(sameShift, "ring-skip-whole");
            }
        }
        wholeCount = ring->wholeFrames();
    }
    // A second series, even one at the same address, is not the first one's ring.
    LiveAmplitudeSeries other = series;
    other.receiveLevel(point(70.0));
    const long beforeOther = ring->wholeFrames();
    ring->render(other, size, {});
    EXPECT_EQ(ring->wholeFrames(), beforeOther + 1);
}

// The bark line's height follows the range a point late: the frame after a change of range
// moves the bark line alone, and that frame is composed from the ring, equal to the whole one.
TEST_F(LiveGraphRingChanges, TheBarkLineFollowingTheRangeKeepsTheRing) {
    if (!ring || !whole)
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    const QSize size(983, 268);
    LiveAmplitudeSeries series = filled(327, 400);
    int next = 400;
    for (int i = 0; i < 3; ++i) {
        series.receiveLevel(levelAt(next++));
        ring->render(series, size, {});
    }
    // A louder point, then one more: the range takes the louder one in and moves the trace.
    series.receiveLevel(point(120.0, 2, next++ * 0.064));
    series.receiveLevel(levelAt(next++));
    const float barkBefore = series.lineTargetedVertices()[1];
    ring->render(series, size, {});
    const long wholeBefore = ring->wholeFrames();
    for (int i = 0; i < 4; ++i) {
        series.receiveLevel(levelAt(next++));
        if (i == 0) {
            ASSERT_NE(series.lineTargetedVertices()[1], barkBefore) << "the bark line follows the range";
        }
        const QImage image = ring->render(series, size, {}).copy();
        const QImage sameShift = whole->renderWhole(series, size, {}, ring->lastTraceShift()).copy();
        const Difference d = compare(image, sameShift);
        EXPECT_LE(d.over3, kSamePlaceShare) << "frame " << i << ": " << describe(d);
        if (i == 0)
            savePicture(image, "ring-bark-line-moved");
    }
    EXPECT_EQ(ring->wholeFrames(), wholeBefore) << "the bark line moved alone";
}
