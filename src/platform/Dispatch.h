#pragma once
// Queues, the main queue, timers and semaphores, all timed on platform::Clock.
//
// - A serial queue runs its blocks one at a time, in order, on one thread named after the
//   queue's label. A concurrent queue runs them on a few threads of its own.
// - The main queue runs on the main thread: in the program its blocks are drained by the
//   interface's event loop (a MainLoopDriver installed by the ui layer); without one (tests,
//   headless) RunLoop::runFor and RunLoop::runUntil pump it.
// - No exception leaves a block: a throwing block is logged and the queue goes on.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {

enum class Priority { High, Default, Low, Background };

using Block = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;

    // `target` gives the queue the target's priority (a queue "aimed at" a global queue).
    static std::shared_ptr<Queue> createSerial(const std::string& label, Priority priority = Priority::Default);
    static std::shared_ptr<Queue> createSerial(const std::string& label, const std::shared_ptr<Queue>& target);
    static std::shared_ptr<Queue> createConcurrent(const std::string& label, Priority priority = Priority::Default,
                                                   int threads = 0);
    static std::shared_ptr<Queue> global(Priority priority = Priority::Default);
    static std::shared_ptr<Queue> main();
    // The queue whose block is running on this thread, or nullptr.
    static Queue* current();

    const std::string& label() const { return label_; }
    Priority priority() const { return priority_; }
    bool isCurrent() const { return current() == this; }

    virtual void async(Block block) = 0;
    // Runs the block and waits for it. Called from the queue itself (which would deadlock a
    // serial queue) the block runs at once, in place.
    void sync(const Block& block);
    // Runs the block on this queue once `seconds` have passed on the platform clock.
    void after(double seconds, Block block);
    // A serial queue with nothing queued and nothing running runs the block at once on the
    // calling thread, as the queue (blocks queued meanwhile wait behind it), and answers true;
    // otherwise nothing runs and the answer is false. For a hand-over whose sender can do the
    // work itself: the queue's thread is not woken for it. Other queues always answer false.
    virtual bool runHereIfIdle(const Block& block);

protected:
    Queue(std::string label, Priority priority) : label_(std::move(label)), priority_(priority) {}
    // Runs one block with the exception guard and the current-queue marker.
    void runBlock(const Block& block);

private:
    std::string label_;
    Priority priority_;
};

using QueuePtr = std::shared_ptr<Queue>;

// Holds back the wake-ups of the worker queues that this thread posts blocks to until the
// scope ends, when each queue is woken once: a thread that posts a burst of blocks (a batch of
// audio blocks) wakes a sleeping queue once for the burst, not once a block. The blocks are
// queued at once and keep their order; sync() is never held back. Scopes nest (the outermost
// wakes). Not for the main queue, whose blocks are never held.
class WakeUpBatch {
public:
    WakeUpBatch();
    ~WakeUpBatch();
    WakeUpBatch(const WakeUpBatch&) = delete;
    WakeUpBatch& operator=(const WakeUpBatch&) = delete;

private:
    bool outermost_;
};

// A thread whose own work is only to pass work on to the queues (the capture's feeder, which
// dates the audio blocks and hands them to the analysis) marks itself: a hand-over made on it
// may run the receiving queue's work in place while that queue is idle (runHereIfIdle), rather
// than wake the queue's thread and go back to sleep. Nothing waits on such a thread's own work
// meanwhile: what comes in the meantime waits in its ring.
void markThreadPassesWorkOn() noexcept;
bool threadPassesWorkOn() noexcept;

// Convenience spellings for the common calls.
inline void async(const QueuePtr& q, Block b) { q->async(std::move(b)); }
inline void asyncMain(Block b) { Queue::main()->async(std::move(b)); }
inline void afterMain(double seconds, Block b) { Queue::main()->after(seconds, std::move(b)); }

// The main thread is the thread that called setMainThread() (main() and the test main).
void setMainThread();
bool isMainThread();

// Lets the interface's event loop drive the main queue.
class MainLoopDriver {
public:
    virtual ~MainLoopDriver() = default;
    // A block was queued on the main queue (any thread): arrange for drainMain() to run soon.
    virtual void wake() = 0;
    // Process the event loop's own events for up to `realSeconds` (main thread).
    virtual void processEvents(double realSeconds) = 0;
};
void setMainLoopDriver(MainLoopDriver* driver);
// Runs the blocks queued on the main queue so far (main thread). Returns how many ran.
int drainMain();

// While alive, the main thread is expected to run the main queue soon (it is about to turn a
// run loop): the blocks queued on it hold a clock driven by a recording until they have run.
// A run loop turning and an installed main-loop driver count the same way; without any of
// them the main queue's blocks do not hold time (nothing may ever run them).
class MainQueueServed {
public:
    MainQueueServed();
    ~MainQueueServed();
    MainQueueServed(const MainQueueServed&) = delete;
    MainQueueServed& operator=(const MainQueueServed&) = delete;
};

class RunLoop {
public:
    // Runs the main queue and main timers for `seconds` on the platform clock (main thread).
    static void runFor(double seconds);
    // Runs until `done` holds or `timeoutSeconds` pass; returns done(). `done` is checked after
    // every turn of blocks; one that another thread makes true without queueing a block is seen
    // within a quarter of a second.
    static bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // The same with a bound in real time, whatever the clock's speed: for bounds on work that a
    // sped-up clock does not speed up (starting or finishing a session, writing its files),
    // which a busy machine must not turn into failures.
    static bool runUntilRealTime(const std::function<bool()>& done, double timeoutSeconds);
};

// A timer that fires on a queue (the main queue by default), once or repeatedly.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    // A timer (or a delayed block) within this of the clock is due. A time reached in several
    // steps of the clock may round a few units in the last place short of the same time reached
    // by one addition (a timer set for ten minutes, the clock moved on ten minutes a piece at a
    // time), and the firing must not wait for a move that makes no difference to anyone.
    static constexpr double kDueSlack = 1e-6;
    using Handler = std::function<void(Timer&)>;
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Handler handler,
                                            QueuePtr queue = nullptr);
    void invalidate();
    bool isValid() const { return valid_.load(); }
    double interval() const { return interval_; }
    // Media time of the next firing; a repeating timer tells its next one once the handler of
    // the last is on its queue.
    double fireTime() const { return fireTime_.load(); }

    Timer(double interval, bool repeats, Handler handler, QueuePtr queue);

private:
    friend class TimerService;
    void fire(double due);
    double interval_;
    bool repeats_;
    Handler handler_;
    QueuePtr queue_;
    std::atomic<bool> valid_{true};
    std::atomic<double> fireTime_{0};
};
using TimerPtr = std::shared_ptr<Timer>;

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    // Waits for a signal for at most `timeoutSeconds` (negative: for ever). True if signalled.
    bool wait(double timeoutSeconds = -1);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long value_;
};

} // namespace platform::dispatch
