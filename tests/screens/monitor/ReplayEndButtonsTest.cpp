// When a replay ends, the monitor and replay buttons come back in their row at once: the monitor
// button stood where it was last placed before the replay hid it (over the time markers at the
// window's left edge) until the layout that follows a moment later.

#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "MonitorSessionFixture.h"

#include <QPushButton>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;

TEST_F(MonitorSessionTest, TheButtonsAReplayEndBringsBackStandInTheirRowAtOnce) {
    m.engine->playbackDuration.store(640.0);
    auto& screen = host(MonitorAndPlaybackVC::kOperationReplay, writeStoredSession(hub));
    ASSERT_TRUE(waitFor([&] { return screen.audioState() == 3; }));
    screen.actionStopPlaying();
    ASSERT_EQ(screen.audioState(), 0);
    const auto& v = screen.views();
    ASSERT_TRUE(v.monitorButton->isVisible() && v.replayButton->isVisible());
    const QRect monitor = v.monitorButton->geometry();
    const QRect replay = v.replayButton->geometry();
    EXPECT_EQ(monitor.top(), replay.top()) << "the monitor button in the replay button's row";
    EXPECT_LT(monitor.right(), replay.left()) << "left of the replay button";
    EXPECT_TRUE(screen.rect().contains(monitor)) << monitor.x() << "," << monitor.y();
}
