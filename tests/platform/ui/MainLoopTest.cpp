// The dispatch layer's main queue and timers run on the toolkit's event loop, and the run
// loop of the tests pumps the toolkit's events.

#include "UiTestSupport.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::dispatch;

namespace {

// Runs the toolkit's own event loop (not the dispatch layer's run loop) until `done`.
bool spinToolkitUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

TEST(MainLoopTest, BlocksFromAnyThreadRunOnTheToolkitsLoop) {
    uitest::ensureApplication();
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{true};
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            asyncMain([&] {
                onMain = onMain && isMainThread();
                ++ran;
            });
    }).join();
    EXPECT_TRUE(spinToolkitUntil([&] { return ran == 50; }, 5000));
    EXPECT_TRUE(onMain);
}

TEST(MainLoopTest, MainQueueTimersFireThroughTheToolkitsLoop) {
    uitest::ensureApplication();
    platform::Clock::setManual(true);
    int ticks = 0;
    bool later = false;
    auto timer = Timer::scheduled(1.0, true, [&](Timer&) { ++ticks; });
    afterMain(2.5, [&] { later = true; });
    platform::Clock::advance(3.0);
    EXPECT_TRUE(spinToolkitUntil([&] { return later && ticks >= 1; }, 5000));
    timer->invalidate();
    platform::Clock::reset();
}

TEST(MainLoopTest, TheRunLoopPumpsToolkitEvents) {
    uitest::ensureApplication();
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(RunLoop::runUntil([&] { return fired; }, 30.0));
}

} // namespace
