/*
 * Checks how long one rendered picture is shared between requests: each request within five
 * seconds of the last gets the same picture, a quiet spell drops it, and a fresh picture replaces
 * it at once. Time is a manual clock moved by the fixture, which also runs the run loop so that
 * work now due takes place.
 */
#include "screens/monitor/SnapshotCache.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

class SnapshotCacheTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::setManual(true); }
    void TearDown() override { platform::Clock::reset(); }
    static void advance(double seconds) {
        platform::Clock::advance(seconds);
        platform::dispatch::RunLoop::runFor(0.05);
    }
};

} // namespace

TEST_F(SnapshotCacheTest, RequestsWithinFiveSecondsShareOnePicture) {
    screens::SnapshotCache cache;
    int renders = 0;
    const auto render = [&renders] {
        ++renders;
        QImage image(4, 4, QImage::Format_RGB32);
        // The fill value is the render count, so picture 1 and picture 2 differ in their pixels,
        // which is what QImage's comparison looks at.
        image.fill(renders);
        return image;
    };
    const QImage first = cache.picture(render);
    advance(4.0);
    EXPECT_EQ(cache.picture(render), first);
    advance(4.0); // 8 s after the first, 4 after the second: the expiry moved
    EXPECT_EQ(cache.picture(render), first);
    EXPECT_EQ(renders, 1);
    // The last request was at 8 s, so this reaches 14 s, past the moved expiry at 13 s.
    advance(6.0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&cache] { return !cache.hasPicture(); }, 30.0));
    EXPECT_NE(cache.picture(render), first);
    EXPECT_EQ(renders, 2);
}

// A fresh picture (an alert's) is drawn whatever is cached, and the requests after it share it.
TEST_F(SnapshotCacheTest, AFreshPictureReplacesTheCachedOne) {
    screens::SnapshotCache cache;
    int renders = 0;
    const auto render = [&renders] {
        ++renders;
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(renders);
        return image;
    };
    const QImage first = cache.picture(render);
    advance(1.0);
    const QImage fresh = cache.freshPicture(render);
    EXPECT_NE(fresh, first);
    advance(1.0);
    EXPECT_EQ(cache.picture(render), fresh);
}
