#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::dispatch;

// Each test stands alone: the clock is the process's, so a test that stopped it, sped it up or
// failed half-way must not hand that clock (or main-queue blocks it left) to the next test or
// the next round of a repeated run.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { Clock::reset(); }
    void TearDown() override {
        Clock::reset();
        drainMain();
    }
};

TEST_F(Dispatch, SerialQueueRunsBlocksInOrderOnItsNamedThread) {
    auto q = Queue::createSerial("orlwick.test.serial");
    std::vector<int> seen;
    std::mutex m;
    for (int i = 0; i < 100; ++i)
        q->async([&, i] {
            EXPECT_TRUE(q->isCurrent());
            std::lock_guard lock(m);
            seen.push_back(i);
        });
    char name[16] = {};
    q->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_STREQ(name, "ick.test.serial");  // the last 15 characters of the label
}

TEST_F(Dispatch, SyncFromTheQueueItselfRunsInPlace) {
    auto q = Queue::createSerial("orlwick.test.reentrant");
    bool inner = false;
    q->sync([&] { q->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST_F(Dispatch, ThrowingBlockDoesNotStopTheQueue) {
    auto q = Queue::createSerial("orlwick.test.throw");
    q->async([] { throw std::runtime_error("boom"); });
    bool ran = false;
    q->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(Dispatch, MainQueueBlocksRunWhenTheRunLoopRuns) {
    std::atomic<bool> ran{false};
    std::thread([&] { asyncMain([&] { ran = isMainThread(); }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(RunLoop::runUntil([&] { return ran.load(); }, 30.0));
}

// The loop sleeps between slices that grow while nothing runs; a condition another thread sets
// without queueing a block is still seen, after a long wait as after a short one.
TEST_F(Dispatch, RunUntilSeesAConditionSetWithoutABlock) {
    for (int delayMs : {5, 1500}) {
        std::atomic<bool> done{false};
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            done = true;
        });
        EXPECT_TRUE(RunLoop::runUntil([&] { return done.load(); }, 30.0)) << delayMs;
        setter.join();
    }
}

// Blocks posted in a wake-up batch are queued at once and in order, and run once the batch
// ends; a sync() inside the batch is not held back; batches nest.
TEST_F(Dispatch, AWakeUpBatchHoldsTheWakeUpsNotTheBlocks) {
    auto q = Queue::createSerial("orlwick.test.batch");
    auto other = Queue::createSerial("orlwick.test.other");
    std::mutex m;
    std::vector<int> seen;
    auto record = [&](int i) {
        std::lock_guard lock(m);
        seen.push_back(i);
    };
    {
        WakeUpBatch batch;
        q->async([&] { record(1); });
        {
            WakeUpBatch inner;
            q->async([&] { record(2); });
            other->async([&] { record(10); });
        }
        int inSync = 0;
        q->sync([&] { inSync = 3; });  // runs after 1 and 2, inside the batch
        EXPECT_EQ(inSync, 3);
        q->async([&] { record(4); });
    }
    q->sync([] {});
    other->sync([] {});
    std::lock_guard lock(m);
    std::vector<int> onQ;
    for (int i : seen)
        if (i < 10) onQ.push_back(i);
    EXPECT_EQ(onQ, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 10), 1);
}

// A sender that can do a serial queue's work itself does it in place while the queue is idle:
// on its own thread, as the queue; what others queue meanwhile waits behind it and then runs on
// the queue's thread. A queue with anything queued or running, or a concurrent one, refuses.
TEST_F(Dispatch, ABlockRunHereWhileTheQueueIsIdleRunsAsTheQueueAndWhatComesMeanwhileWaits) {
    enum class Before { Nothing, UsedBefore, ABlockRunning, ABlockQueued, Concurrent };
    struct Case {
        const char* name;
        Before before;
        bool runsHere;
    };
    const Case cases[] = {
        {"a queue that never ran a block", Before::Nothing, true},
        {"a queue whose blocks have all run", Before::UsedBefore, true},
        {"a queue running a block", Before::ABlockRunning, false},
        {"a queue with a block waiting", Before::ABlockQueued, false},
        {"a concurrent queue", Before::Concurrent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = c.before == Before::Concurrent ? Queue::createConcurrent("orlwick.test.here.c", Priority::Default, 2)
                                                : Queue::createSerial("orlwick.test.here");
        std::atomic<bool> release{false};
        std::atomic<bool> started{false};
        std::atomic<int> earlierRan{0};
        auto hold = [&] {
            started = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            earlierRan.fetch_add(1);
        };
        if (c.before == Before::UsedBefore) {
            q->sync([] {});
            // sync returns once its block has run; the worker marks itself idle a moment later.
            for (int i = 0; i < 30000 && !q->runHereIfIdle([] {}); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (c.before == Before::ABlockRunning || c.before == Before::ABlockQueued) {
            q->async(hold);
            while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (c.before == Before::ABlockQueued) q->async([&] { earlierRan.fetch_add(1); });

        std::atomic<bool> insideHere{false};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> laterRan{false};
        std::thread::id ranOn;
        bool asTheQueue = false;
        const bool ran = q->runHereIfIdle([&] {
            ranOn = std::this_thread::get_id();
            asTheQueue = q->isCurrent();
            insideHere = true;
            // Another thread queues a block now: it must not run beside this one.
            std::thread([&] {
                q->async([&] {
                    if (insideHere.load()) overlapped = true;
                    laterRan = true;
                });
            }).join();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            insideHere = false;
        });
        release = true;
        EXPECT_EQ(ran, c.runsHere);
        if (c.runsHere) {
            EXPECT_EQ(ranOn, std::this_thread::get_id());
            EXPECT_TRUE(asTheQueue);
            // The block queued meanwhile runs once this one has ended, without another post.
            for (int i = 0; i < 30000 && !laterRan.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(laterRan.load());
            EXPECT_FALSE(overlapped.load());
        } else {
            EXPECT_EQ(ranOn, std::thread::id{});
        }
        // The queue goes on as before: what was waiting runs, and so does what comes next.
        bool after = false;
        q->sync([&] { after = true; });
        EXPECT_TRUE(after);
        if (c.before == Before::ABlockRunning) {
            EXPECT_EQ(earlierRan.load(), 1);
        }
        if (c.before == Before::ABlockQueued) {
            EXPECT_EQ(earlierRan.load(), 2);
        }
    }
}

// A block queued from another thread while a serial queue's own thread runs a block is taken
// when that block ends: no wake-up is needed for it, and none is lost.
TEST_F(Dispatch, ABlockQueuedWhileTheQueueIsBusyRunsWhenTheBusyOneEnds) {
    auto q = Queue::createSerial("orlwick.test.busy");
    std::atomic<int> ran{0};
    int expected = 0;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> go{false};
        q->async([&] {
            while (!go.load()) std::this_thread::yield();
            ran.fetch_add(1);
        });
        std::thread other([&] { q->async([&] { ran.fetch_add(1); }); });
        other.join();
        go = true;
        expected += 2;
        // Refused while the queue is busy, run in place once it is idle: either way, in turn.
        if (q->runHereIfIdle([&] { ran.fetch_add(1); })) ++expected;
        for (int i = 0; i < 30000 && ran.load() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ran.load(), expected) << "round " << round;
    }
}

TEST_F(Dispatch, AfterAndTimersFollowTheManualClock) {
    Clock::setManual(true);
    int fired = 0, ticks = 0;
    afterMain(10.0, [&] { ++fired; });
    auto timer = Timer::scheduled(1.0, true, [&](Timer&) { ++ticks; });
    RunLoop::runFor(0);  // nothing is due while time stands still
    EXPECT_EQ(fired, 0);
    Clock::advance(3.5);
    RunLoop::runUntil([&] { return ticks >= 1; }, 30.0);
    EXPECT_EQ(fired, 0);
    EXPECT_GE(ticks, 1);
    Clock::advance(7.0);
    EXPECT_TRUE(RunLoop::runUntil([&] { return fired == 1; }, 30.0));
    timer->invalidate();
    int before = ticks;
    Clock::advance(5.0);
    RunLoop::runUntil([] { return false; }, 0.05);
    EXPECT_EQ(ticks, before);
    Clock::reset();
}

// A timer set for ten minutes fires when the clock has been moved on ten minutes a piece at a
// time, though the sum of the pieces may round a few units in the last place short of the time
// it was set for. Once the timer tells its next firing, this one's handler is on its queue.
TEST_F(Dispatch, ATimerFiresWhenTheClockIsMovedOnItsIntervalInPieces) {
    Clock::setManual(true);
    // Equal pieces that make 600 s in exact arithmetic but, added one by one to the clock as it
    // stands (whatever earlier tests or the machine's uptime made it), fall short of start + 600.
    const double start = Clock::mediaTime();
    int pieces = 0;
    for (int n = 2; n < 5000 && pieces == 0; ++n) {
        double sum = start;
        for (int i = 0; i < n; ++i)
            sum += 600.0 / n;
        if (sum < start + 600.0)
            pieces = n;
    }
    ASSERT_NE(pieces, 0) << "no division of 600 s rounds short from " << start;
    std::atomic<int> ticks{0};
    auto timer = Timer::scheduled(600.0, true, [&](Timer&) { ++ticks; });
    for (int i = 0; i + 1 < pieces; ++i)
        Clock::advance(600.0 / pieces);
    RunLoop::runFor(0);
    EXPECT_EQ(ticks, 0);
    Clock::advance(600.0 / pieces);
    EXPECT_TRUE(RunLoop::runUntil([&] { return timer->fireTime() > Clock::mediaTime() + Timer::kDueSlack; }, 10.0));
    drainMain();
    EXPECT_EQ(ticks, 1) << "it fired, and its handler was queued before its next firing was told";
    EXPECT_NEAR(timer->fireTime(), start + 1200.0, 1e-6);
    timer->invalidate();
}

TEST_F(Dispatch, ClockSpeedMakesVirtualTimeRunFaster) {
    Clock::setSpeed(100.0);
    double t0 = Clock::mediaTime();
    Clock::sleepFor(5.0);  // about 50 ms of real time
    EXPECT_GE(Clock::mediaTime() - t0, 5.0);
    Clock::reset();
}

// A bound in real time holds whatever the clock's speed: at a million times real speed, work
// that takes a few real milliseconds still ends within it (a bound of ten clock seconds would
// have run out after ten microseconds), and a condition that never holds ends at the bound.
TEST_F(Dispatch, ARealTimeBoundIsNotShortenedByTheClocksSpeed) {
    Clock::setSpeed(1e6);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
    });
    EXPECT_TRUE(RunLoop::runUntilRealTime([&] { return done.load(); }, 10.0));
    worker.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunLoop::runUntilRealTime([] { return false; }, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    Clock::reset();
}

// The timer thread sleeps on the running clock until the next timer is due and no longer looks
// at the clock in between: a change of the clock's speed wakes it, so a timer that the change
// makes due sooner fires then, not when it would have at the old speed.
TEST_F(Dispatch, ATimerAsleepOnTheRunningClockFiresWhenAChangeOfSpeedMakesItDue) {
    struct Case {
        const char* name;
        double speedBefore;  // while the timer is set
        double delay;        // clock seconds
        bool byReset;        // the speed changed back by a reset, else by setSpeed
        double speedAfter;
    };
    // Each would take minutes of real time at the speed it was set at.
    const Case cases[] = {
        {"sped up", 1.0, 600.0, false, 1e4},
        {"reset from a slow clock", 1e-3, 0.05, true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::reset();
        Clock::setSpeed(c.speedBefore);
        auto q = Queue::createSerial("orlwick.test.speed");
        std::atomic<bool> fired{false};
        q->after(c.delay, [&] { fired = true; });
        // The timer thread is asleep on the timer before the change comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.byReset) Clock::reset();
        else Clock::setSpeed(c.speedAfter);
        for (int i = 0; i < 30000 && !fired.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(fired.load());
        Clock::reset();
        q->sync([] {});
    }
}

TEST_F(Dispatch, SemaphoreWaitTimesOutAndSignals) {
    Semaphore s;
    EXPECT_FALSE(s.wait(0.01));
    std::thread([&] { s.signal(); }).detach();
    EXPECT_TRUE(s.wait(5.0));
}

TEST(NotificationCenterTest, ObserversReceivePostsAndCanBeRemovedWhilePosting) {
    NotificationCenter c;
    int a = 0, b = 0;
    NotificationCenter::Token tb = 0;
    auto ta = c.addObserver("kTest", [&](const Notification& n) {
        ++a;
        EXPECT_EQ(*n.objectAs<std::string>(), "payload");
        c.removeObserver(tb);  // b must not run for this post
    });
    tb = c.addObserver("kTest", [&](const Notification&) { ++b; });
    c.post("kTest", std::string("payload"));
    c.post("kOther");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    c.removeObserver(ta);
    c.post("kTest", std::string("payload"));
    EXPECT_EQ(a, 1);
}

TEST(NotificationCenterTest, PostOnMainQueueDeliversOnTheMainThread) {
    bool onMain = false;
    ObserverToken t(NotificationCenter::defaultCenter().addObserver("kMainTest",
                                                                    [&](const Notification&) { onMain = isMainThread(); }));
    std::thread([] { NotificationCenter::defaultCenter().postOnMainQueue("kMainTest"); }).join();
    EXPECT_TRUE(RunLoop::runUntil([&] { return onMain; }, 2.0));
}

TEST_F(Dispatch, QueueReleasedFromItsOwnBlockEndsSafely) {
    Semaphore done;
    {
        auto q = Queue::createSerial("orlwick.test.selfrelease");
        auto* raw = q.get();
        // The block holds the last reference: the queue is destroyed inside it.
        raw->async([q = std::move(q), &done]() mutable {
            q.reset();
            done.signal();
        });
    }
    EXPECT_TRUE(done.wait(5.0));
    Clock::sleepFor(0.05);  // the worker must end without touching the destroyed queue
}

// A driver removed from the main queue (and then destroyed by its owner) is never woken
// afterwards by a block another thread queues at that moment.
TEST_F(Dispatch, ARemovedMainLoopDriverIsNeverWokenAgain) {
    struct Driver : MainLoopDriver {
        std::atomic<bool> removed{false};
        std::atomic<int> wokenAfterRemoval{0};
        void wake() override {
            // Long enough for the owner to remove the driver while a wake-up is under way.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (removed) ++wokenAfterRemoval;
        }
        void processEvents(double) override {}
    };
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) asyncMain([] {});
    });
    // Kept until the end: a late wake-up is counted, not a use of a destroyed object.
    std::vector<std::unique_ptr<Driver>> drivers;
    for (int i = 0; i < 300; ++i) {
        drivers.push_back(std::make_unique<Driver>());
        setMainLoopDriver(drivers.back().get());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        setMainLoopDriver(nullptr);
        drivers.back()->removed = true;
    }
    stop = true;
    poster.join();
    drainMain();
    int late = 0;
    for (auto& d : drivers) late += d->wokenAfterRemoval;
    EXPECT_EQ(late, 0);
}
