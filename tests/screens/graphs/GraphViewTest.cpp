// The two graph widgets as the monitoring screen drives them: notifications and arrays in,
// frames presented on the platform clock's ticks, the background, snapshots, and the 2-D path
// where no GL context can be made.

#include "GraphTestSupport.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/graphs/GLESOffscreenContext.h"
#include "session/AudioModel.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

using namespace graphtest;
using namespace screens;

namespace {

// Points reach the view as they do from the audio side, through the default notification center,
// and not by a call on the view.
void postLevel(double value, std::int64_t state = 2, double start = 0.0) {
    platform::NotificationCenter::defaultCenter().post(std::string(kAudioNotificationMonitorLevel),
                                                       point(value, state, start));
}

// Lit pixels near the right edge: the newest points and their glow.
bool rightEdgeLit(const QImage& image) {
    return !image.isNull() && lit(brightestInColumn(image, image.width() / image.devicePixelRatio() - 25));
}

// Samples every second pixel both ways, which is enough for a trace with its glow; a null image
// has no pixels and counts as unlit.
bool anyLit(const QImage& image) {
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (lit(image.pixelColor(x, y)))
                return true;
    return false;
}

// Levels run from 70 to 89 and repeat; entries 0, 5, 10 and so on have state 4. The 2-second
// spacing matches entry()'s default interval, so the entries follow each other without gaps.
std::vector<session::AdxHistoryObject> history(int n) {
    std::vector<session::AdxHistoryObject> h;
    for (int i = 0; i < n; ++i) h.push_back(entry(70 + i % 20, i % 5 == 0 ? 4 : 2, 2.0 * i));
    return h;
}

} // namespace

// Runs each test on both drawing paths: the parameter is true for OpenGL ES and false for the 2-D
// fallback.
class GraphViews : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ensureApplication();
        // Set before the test body makes its view, so that the view finds the context allowed or
        // refused from the start. With the manual clock, frames come only when a test calls
        // advance().
        GLESOffscreenContext::setDisabled(!GetParam());
        platform::Clock::setManual(true);
    }
    void TearDown() override {
        // Both settings are static and outlive the fixture, so they are put back for whatever test
        // runs next in this program.
        GLESOffscreenContext::setDisabled(false);
        platform::Clock::reset();
    }
    std::string tag(const std::string& name) const { return name + (GetParam() ? "-gl" : "-2d"); }
};

TEST_P(GraphViews, LiveGraphDrawsRelayedPointsOnTheNextTick) {
    AdxEAGLLiveAmplitudeView view;
    if (GetParam() && !view.isDrawingWithGL())
        GTEST_SKIP() << "no OpenGL ES 1.1 here";
    EXPECT_EQ(view.isDrawingWithGL(), GetParam());
    view.resize(400, 150);
    view.setMaxNumberOfCurvePoints(100);
    // The cache key identifies the image's contents, so an unchanged key shows that no new frame
    // was presented.
    const qint64 before = view.presentedImage().cacheKey();
    for (int i = 0; i < 60; ++i) postLevel(70 + 10 * ((i / 5) % 2), 2, i * 0.064);
    // The points are stored as they are posted, with no clock step in between; only the drawing
    // waits for the tick.
    EXPECT_EQ(view.numberOfPlotPoints(), 60);
    EXPECT_TRUE(view.hasPlotDataBeenChanged());
    EXPECT_EQ(view.presentedImage().cacheKey(), before); // nothing drawn before the tick

    advance(AdxEAGLLiveAmplitudeView::kFrameInterval);
    EXPECT_FALSE(view.hasPlotDataBeenChanged());
    EXPECT_TRUE(rightEdgeLit(view.presentedImage()));
    savePicture(view.presentedImage(), tag("live-view"));
    // The widget paints the presented frame.
    const QImage grabbed = view.grab().toImage();
    EXPECT_TRUE(rightEdgeLit(grabbed));
}

TEST_P(GraphViews, LiveGraphTakesBarksFromThePacketQueueAndSkipSections) {
    AdxEAGLLiveAmplitudeView view;
    view.resize(400, 150);
    view.setMaxNumberOfCurvePoints(100);
    for (int i = 0; i < 20; ++i) postLevel(70, 2, i * 0.064);
    std::thread packetQueue([] {
        // The time, 0.959999, is a microsecond before point 15 starts, so rounding cannot leave
        // that point out, while point 14, at 0.896, stays clearly before it.
        platform::NotificationCenter::defaultCenter().post(std::string(session::kAudioNotificationMonitorTargettedData),
                                                           15 * 0.064 - 1e-6);
    });
    packetQueue.join();
    // The bark was posted from another thread, so the main queue gets a chance to run before the
    // colours are read.
    advance(0.05);
    const float* targeted = view.lineColorTargeted();
    // Colours take four floats a point, and the fourth is 1 where the point belongs to the bark.
    // Points 15 to 19 are marked, from the given time to the newest point.
    EXPECT_EQ(targeted[4 * 15 + 3], 1.0f);
    EXPECT_EQ(targeted[4 * 19 + 3], 1.0f);
    EXPECT_EQ(targeted[4 * 14 + 3], 0.0f);

    platform::NotificationCenter::defaultCenter().post(std::string(kAudioNotificationMonitorSkipSection));
    // A skipped section adds ten points to the twenty already there.
    EXPECT_EQ(view.numberOfPlotPoints(), 30);
    // Anything else under the level's name is ignored.
    platform::NotificationCenter::defaultCenter().post(std::string(kAudioNotificationMonitorLevel), 42);
    EXPECT_EQ(view.numberOfPlotPoints(), 30);
}

TEST_P(GraphViews, LiveGraphPresentsNothingInTheBackgroundAndCatchesUpOnReturn) {
    AdxEAGLLiveAmplitudeView view;
    view.resize(400, 150);
    view.setMaxNumberOfCurvePoints(100);
    view.setIsBackground(true);
    for (int i = 0; i < 40; ++i) postLevel(80, 2, i * 0.064);
    // Many frame intervals pass: the points are still taken in, but the change flag stays set
    // because no frame uses them up.
    advance(1.0);
    EXPECT_EQ(view.numberOfPlotPoints(), 40);
    EXPECT_FALSE(rightEdgeLit(view.presentedImage()));
    EXPECT_TRUE(view.hasPlotDataBeenChanged());
    // A snapshot is drawn from the data whatever the window does.
    const QImage snapshot = view.snapshotImage();
    EXPECT_TRUE(rightEdgeLit(snapshot));
    savePicture(snapshot, tag("live-view-background-snapshot"));

    view.setIsBackground(false);
    advance(0.05);
    // Drawing does not resume at once on return. The picture is still dark after 0.05 s and lit by
    // 0.11 s, so the two steps bracket the delay.
    EXPECT_FALSE(rightEdgeLit(view.presentedImage()));
    advance(0.06);
    EXPECT_TRUE(rightEdgeLit(view.presentedImage()));
    EXPECT_FALSE(view.hasPlotDataBeenChanged());
}

TEST_P(GraphViews, LiveGraphOfNoSizeOrHugeSizeDrawsSafely) {
    AdxEAGLLiveAmplitudeView view;
    view.resize(0, 0);
    view.setMaxNumberOfCurvePoints(5000);
    // The request for 5000 is capped at 1024, and the 1100 points posted next go past that limit,
    // so the oldest must make room.
    EXPECT_EQ(view.maxNumberOfCurvePoints(), 1024);
    for (int i = 0; i < 1100; ++i) postLevel(60 + i % 40);
    view.drawView();
    // With no area there is nothing to draw on, and the snapshot is a null image, not an empty
    // picture.
    EXPECT_TRUE(view.snapshotImage().isNull());
    // Wider than any framebuffer the driver makes: the frame falls back to 2-D.
    view.resize(20000, 60);
    EXPECT_TRUE(anyLit(view.snapshotImage()));
    view.resize(0, 0);
    view.drawView();
    view.reset();
    EXPECT_EQ(view.numberOfPlotPoints(), 0);
}

TEST_P(GraphViews, SummaryGraphDrawsAnArrayOnTheNextTickAndLetsGoOfIt) {
    AdxEAGLSessionSummaryView view;
    view.resize(300, 100);
    view.setHistoryArrayCapacity(50);
    view.setHistoryArray(history(40));
    EXPECT_EQ(view.historyArray().size(), 40u);
    advance(AdxEAGLSessionSummaryView::kFrameInterval);
    // Once drawn, the array is released from the view, which is why the later snapshot has to come
    // from the frame.
    EXPECT_TRUE(view.historyArray().empty());
    EXPECT_FALSE(view.hasPlotDataBeenChanged());
    const QImage frame = view.presentedImage();
    savePicture(frame, tag("summary-view"));
    EXPECT_TRUE(lit(brightestInColumn(frame, 150)));
    // Snapshots serve the last frame once the array is gone.
    EXPECT_EQ(view.snapshotImage().cacheKey(), frame.cacheKey());

    view.setHistoryArray(history(60));
    // Sixty entries do not fit the 50 slots set above, so the capacity grows to 75; reset() takes
    // it back to 10.
    EXPECT_EQ(view.historyArrayCapacity(), 75);
    view.reset();
    EXPECT_EQ(view.historyArrayCapacity(), 10);
    // No time has been advanced since reset(), so the cleared frame must be presented by the call
    // itself.
    EXPECT_FALSE(lit(brightestInColumn(view.presentedImage(), 150)));
}

TEST_P(GraphViews, SummaryGraphKeepsItsArrayInTheBackground) {
    AdxEAGLSessionSummaryView view;
    view.resize(300, 100);
    view.setIsBackground(true);
    view.setHistoryArray(history(8));
    advance(1.0);
    // The array is let go only after a frame has used it. In the background none does, so it stays
    // available for the snapshot and for the return.
    EXPECT_EQ(view.historyArray().size(), 8u);
    EXPECT_TRUE(lit(brightestInColumn(view.snapshotImage(), 100)));
    view.setIsBackground(false);
    advance(0.05);
    // As with the live graph, the first frame after the return comes between 0.05 s and 0.11 s;
    // until then the array must survive.
    EXPECT_EQ(view.historyArray().size(), 8u);
    advance(0.06);
    EXPECT_TRUE(view.historyArray().empty());
    EXPECT_TRUE(lit(brightestInColumn(view.presentedImage(), 100)));
}

TEST_P(GraphViews, SummaryGraphDrawsItsLastArrayAgainAtANewSize) {
    AdxEAGLSessionSummaryView view;
    view.resize(300, 100);
    view.show();
    view.setHistoryArrayCapacity(50);
    view.setHistoryArray(history(40));
    advance(AdxEAGLSessionSummaryView::kFrameInterval);
    ASSERT_TRUE(view.historyArray().empty());
    // No new array comes (a replay, or a session that has ended): the window is made wider,
    // then narrower, and the frame shown is drawn at each size, not stretched from the first.
    for (const QSize size : {QSize(640, 120), QSize(200, 80)}) {
        view.resize(size);
        // Delivers a resize event that may still be queued. The clock is not advanced, so the new
        // frame must come from the resize and not from a tick.
        QCoreApplication::sendPostedEvents(&view, QEvent::Resize);
        const QImage frame = view.presentedImage();
        EXPECT_EQ(frame.size() / frame.devicePixelRatio(), size);
        savePicture(frame, tag("summary-view-resized-" + std::to_string(size.width())));
        // Entry 39 of 50 slots, and nothing past it.
        const double last = size.width() * (39.0 / 49.0 * 2.0 - 1.0 + 1.001) / 2.001;
        EXPECT_TRUE(lit(brightestInColumn(frame, std::floor(last))));
        EXPECT_FALSE(lit(brightestInColumn(frame, size.width() - 3)));
    }
    // reset() must also drop whatever the view kept for redrawing, or the next resize would bring
    // the old columns back.
    view.reset();
    view.resize(300, 100);
    QCoreApplication::sendPostedEvents(&view, QEvent::Resize);
    EXPECT_FALSE(lit(brightestInColumn(view.presentedImage(), 150))) << "a reset summary stays empty";
}

// The suffixes are spelled as words because GoogleTest does not accept characters such as the
// hyphen of tag() in parameter names.
INSTANTIATE_TEST_SUITE_P(Paths, GraphViews, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("GL") : std::string("TwoD"); });
