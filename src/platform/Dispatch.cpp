#include "platform/Dispatch.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::dispatch {
namespace {

thread_local Queue* tCurrentQueue = nullptr;
thread_local bool tPassesWorkOn = false;

void runGuarded(Queue* queue, const std::string& label, const Block& block) {
    Queue* previous = tCurrentQueue;
    tCurrentQueue = queue;
    try {
        if (block) block();
    } catch (const std::exception& e) {
        ADX_LOG("A block on queue \"%s\" threw: %s", label.c_str(), e.what());
    } catch (...) {
        ADX_LOG("A block on queue \"%s\" threw an unknown exception", label.c_str());
    }
    tCurrentQueue = previous;
}
std::atomic<std::thread::id> gMainThread{};

void nameThisThread(const std::string& label, Priority priority) {
    // The kernel keeps 15 characters of a thread name; the end of a label is the telling part.
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    int nice = 0;
    switch (priority) {
    case Priority::High: nice = 0; break;
    case Priority::Default: nice = 0; break;
    case Priority::Low: nice = 4; break;
    case Priority::Background: nice = 10; break;
    }
    // Only ever lowers the priority of this one thread, which needs no privilege.
    if (nice > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

// The worker queues whose wake-ups this thread holds back (WakeUpBatch), with the number of
// blocks posted to each; nullptr outside a batch.
struct HeldWakeUp {
    std::function<void(int)> wake;
    const void* queue;
    int posted;
};
thread_local std::vector<HeldWakeUp>* tHeldWakeUps = nullptr;

// A queue with `threads` workers. One worker makes a serial queue. The workers share the
// queue's state through a shared pointer, so a queue released from inside one of its own blocks
// goes away safely: its worker finishes that block, sees the stop flag and ends.
class WorkerQueue final : public Queue, public std::enable_shared_from_this<WorkerQueue> {
public:
    WorkerQueue(const std::string& label, Priority priority, int threads)
        : Queue(label, priority), state_(std::make_shared<State>()), maxThreads_(threads < 1 ? 1 : threads) {}

    ~WorkerQueue() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(state_->m);
            state_->stopping = true;
            threads.swap(state_->threads);
        }
        state_->cv.notify_all();
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) t.detach();  // released from its own block
            else if (t.joinable()) t.join();
        }
    }

    void async(Block block) override {
        // Once the block is queued, the queue itself may go at any moment (the block may hold
        // its last reference and run at once): from then on only this copy of the shared
        // state is touched.
        const std::shared_ptr<State> st = state_;
        {
            std::lock_guard lock(st->m);
            st->tasks.push_back(std::move(block));
            Clock::beginWork();
            // Workers are made on demand, up to the queue's width.
            if (static_cast<int>(st->threads.size()) < maxThreads_ && st->idle == 0) {
                st->threads.emplace_back(work, st, this, label(), priority(), maxThreads_ == 1);
            }
            // A serial queue busy with a block looks at its queue again when that block ends:
            // a wake-up now would find nothing it may take.
            if (st->running)
                return;
        }
        if (tHeldWakeUps) {
            for (auto& h : *tHeldWakeUps) {
                if (h.queue == st.get()) {
                    ++h.posted;
                    return;
                }
            }
            // The shared state outlives the queue: the wake-up is safe after a release.
            tHeldWakeUps->push_back({[st](int posted) {
                                         if (posted > 1) st->cv.notify_all();
                                         else st->cv.notify_one();
                                     },
                                     st.get(), 1});
            return;
        }
        st->cv.notify_one();
    }

    bool runHereIfIdle(const Block& block) override {
        if (maxThreads_ != 1)
            return false;
        const std::shared_ptr<State> st = state_;
        {
            std::lock_guard lock(st->m);
            if (st->stopping || st->running || !st->tasks.empty())
                return false;
            st->running = true;
        }
        // The queue's own marker, as on its thread: its blocks may ask whether they run on it.
        // The queue is held while its block runs here, as its worker holds its state.
        const auto self = shared_from_this();
        runGuarded(this, label(), block);
        bool queued;
        {
            std::lock_guard lock(st->m);
            st->running = false;
            queued = !st->tasks.empty();
        }
        // What was queued meanwhile waited for this block: its worker is told it may go on.
        if (queued)
            st->cv.notify_one();
        return true;
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::deque<Block> tasks;
        std::vector<std::thread> threads;
        int idle = 0;
        bool stopping = false;
        // A serial queue's block is running, on its worker or on a caller's thread
        // (runHereIfIdle): the worker takes no other until it ends.
        bool running = false;
        // Blocks that never ran (the queue went away first) no longer hold a driven clock.
        ~State() {
            for (size_t i = 0; i < tasks.size(); ++i) Clock::endWork();
        }
    };

    // Touches only the shared state; `queue` serves as the current-queue marker and is not
    // used once the queue has begun to stop.
    static void work(std::shared_ptr<State> st, Queue* queue, std::string label, Priority priority, bool serial) {
        nameThisThread(label, priority);
        std::unique_lock lock(st->m);
        for (;;) {
            if (st->stopping) return;
            if (st->tasks.empty() || st->running) {
                ++st->idle;
                st->cv.wait(lock, [&] { return st->stopping || (!st->tasks.empty() && !st->running); });
                --st->idle;
                continue;
            }
            Block b = std::move(st->tasks.front());
            st->tasks.pop_front();
            st->running = serial;
            lock.unlock();
            Clock::enterCountedWork();
            runGuarded(queue, label, b);
            b = nullptr;  // captured objects are released outside the lock
            Clock::leaveCountedWork();
            lock.lock();
            st->running = false;
        }
    }

    std::shared_ptr<State> state_;
    int maxThreads_;
};

// How many reasons there are to expect the main thread to run the main queue soon: a run
// loop turning, a MainQueueServed scope. (An installed driver is one too.)
std::atomic<int> gMainServed{0};

class MainQueue final : public Queue {
public:
    MainQueue() : Queue("tessivon.main-thread", Priority::High) {}

    struct Task {
        Block block;
        // Whether the block holds a driven clock until it has run: only when something runs
        // the main queue, or a test that never does would stall a recording's time line.
        bool counted = false;
    };

    void async(Block block) override {
        {
            // The driver is woken under the lock: setMainLoopDriver() takes it too, so a
            // driver is never woken after it has been removed (and destroyed).
            std::lock_guard lock(m);
            const bool counted = driver != nullptr || gMainServed.load() > 0;
            if (counted) Clock::beginWork();
            tasks.push_back({std::move(block), counted});
            if (driver) driver->wake();
        }
        cv.notify_all();
    }

    int drain() {
        // Only what is queued now: blocks queued by these blocks wait for the next turn, so a
        // block that requeues itself cannot starve the loop.
        size_t n;
        {
            std::lock_guard lock(m);
            n = tasks.size();
        }
        int ran = 0;
        for (size_t i = 0; i < n; ++i) {
            Task t;
            {
                std::lock_guard lock(m);
                if (tasks.empty()) break;
                t = std::move(tasks.front());
                tasks.pop_front();
            }
            if (t.counted) Clock::enterCountedWork();
            runBlock(t.block);
            t.block = nullptr;
            if (t.counted) Clock::leaveCountedWork();
            ++ran;
        }
        return ran;
    }

    std::mutex m;
    std::condition_variable cv;
    std::deque<Task> tasks;
    MainLoopDriver* driver = nullptr;
};

const std::shared_ptr<MainQueue>& mainQueuePtr() {
    // Leaked: blocks may be queued from worker threads while the process exits.
    static auto* q = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *q;
}
MainQueue& mainQueueImpl() { return *mainQueuePtr(); }

} // namespace

// Fires timers and delayed blocks when the platform clock reaches them.
class TimerService {
    static bool isDue(double when, double now) { return when <= now + Timer::kDueSlack; }

public:
    static TimerService& shared() {
        static auto* s = new TimerService;  // leaked with its thread, like the queues
        return *s;
    }

    void schedule(double when, std::function<void()> action) {
        {
            std::lock_guard lock(m_);
            entries_.emplace(when, std::move(action));
            changed_ = true;
        }
        cv_.notify_all();
    }

private:
    TimerService() {
        // A driven clock moves on only once what fell due has been handed to its queue.
        Clock::addBusyCheck([this] {
            std::lock_guard lock(m_);
            return !entries_.empty() && isDue(entries_.begin()->first, Clock::mediaTime());
        });
        Clock::setAdvanceListener([] { TimerService::shared().nudge(); });
        std::thread([this] { run(); }).detach();
    }

    // The clock moved (or changed its way of moving).
    void nudge() {
        {
            std::lock_guard lock(m_);
            // A recording moves a driven clock one audio block at a time: the thread asleep on
            // it is woken only when a move makes something due.
            if (sleepsOnDrivenClock_ && Clock::isDriven() &&
                (entries_.empty() || !isDue(entries_.begin()->first, Clock::mediaTime()))) return;
            changed_ = true;
        }
        cv_.notify_all();
    }

    void run() {
        nameThisThread("tessivon.timers", Priority::High);
        std::unique_lock lock(m_);
        for (;;) {
            changed_ = false;
            if (entries_.empty()) {
                cv_.wait(lock, [this] { return changed_; });
                continue;
            }
            double next = entries_.begin()->first;
            if (Clock::isDriven()) {
                // A driven clock moves only when the recording moves it, and every move nudges
                // this thread: it sleeps until then instead of looking at the clock every
                // millisecond. (A move made before `changed_` was cleared above is seen by the
                // read of the time below; one made later is told under this lock.)
                if (!isDue(next, Clock::mediaTime())) {
                    sleepsOnDrivenClock_ = true;
                    cv_.wait(lock, [this] { return changed_; });
                    sleepsOnDrivenClock_ = false;
                }
            } else if (!Clock::isManual()) {
                // The running clock: the thread sleeps until the next entry is due, and no
                // longer. Every change of the clock's way of moving (its speed, a step, a stop,
                // a recording taking it) nudges it, so the wait needs no cap to notice one.
                // (A day at most: the real time of a far entry fits the wait's own clock.)
                const double left = next - Timer::kDueSlack - Clock::mediaTime();
                if (left > 0)
                    cv_.wait_for(lock,
                                 std::chrono::duration<double>(std::min(left / std::max(Clock::speed(), 1e-9), 86400.0)),
                                 [this] { return changed_; });
            } else {
                Clock::waitUntil(cv_, lock, next - Timer::kDueSlack, [this] { return changed_; });
            }
            std::vector<std::function<void()>> due;
            double now = Clock::mediaTime();
            while (!entries_.empty() && isDue(entries_.begin()->first, now)) {
                due.push_back(std::move(entries_.begin()->second));
                entries_.erase(entries_.begin());
            }
            if (due.empty()) continue;
            // Counted until each has been queued (which counts it again on its queue).
            Clock::beginWork();
            lock.unlock();
            for (auto& f : due) f();
            due.clear();
            Clock::endWork();
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::multimap<double, std::function<void()>> entries_;
    bool changed_ = false;
    // The thread sleeps until a move of the driven clock makes something due (or the clock
    // stops being driven, or an entry comes).
    bool sleepsOnDrivenClock_ = false;
};

void Queue::runBlock(const Block& block) { runGuarded(this, label_, block); }

bool Queue::runHereIfIdle(const Block&) { return false; }

std::shared_ptr<Queue> Queue::createSerial(const std::string& label, Priority priority) {
    return std::make_shared<WorkerQueue>(label, priority, 1);
}

std::shared_ptr<Queue> Queue::createSerial(const std::string& label, const std::shared_ptr<Queue>& target) {
    return createSerial(label, target ? target->priority() : Priority::Default);
}

std::shared_ptr<Queue> Queue::createConcurrent(const std::string& label, Priority priority, int threads) {
    if (threads <= 0) threads = std::max(2u, std::thread::hardware_concurrency());
    return std::make_shared<WorkerQueue>(label, priority, threads);
}

std::shared_ptr<Queue> Queue::global(Priority priority) {
    static auto* queues = new std::shared_ptr<Queue>[4]{
        createConcurrent("tessivon.global.high", Priority::High),
        createConcurrent("tessivon.global.default", Priority::Default),
        createConcurrent("tessivon.global.low", Priority::Low),
        createConcurrent("tessivon.global.background", Priority::Background),
    };
    return queues[static_cast<int>(priority)];
}

std::shared_ptr<Queue> Queue::main() { return mainQueuePtr(); }

Queue* Queue::current() {
    if (tCurrentQueue) return tCurrentQueue;
    if (isMainThread()) return &mainQueueImpl();
    return nullptr;
}

void Queue::sync(const Block& block) {
    if (current() == this) {
        runBlock(block);
        return;
    }
    // The block is waited for: its queue is woken now, with whatever this thread holds for it.
    std::vector<HeldWakeUp>* held = tHeldWakeUps;
    tHeldWakeUps = nullptr;
    struct Restore {
        std::vector<HeldWakeUp>* held;
        ~Restore() { tHeldWakeUps = held; }
    } restore{held};
    Semaphore done;
    async([&] {
        runBlock(block);
        done.signal();
    });
    done.wait();
}

void Queue::after(double seconds, Block block) {
    std::weak_ptr<Queue> weak;
    if (this == &mainQueueImpl()) weak = main();
    else if (auto* w = dynamic_cast<WorkerQueue*>(this)) weak = w->shared_from_this();
    TimerService::shared().schedule(Clock::mediaTime() + std::max(0.0, seconds),
                                    [weak, b = std::move(block)]() mutable {
                                        if (auto q = weak.lock()) q->async(std::move(b));
                                    });
}

void markThreadPassesWorkOn() noexcept {
    tPassesWorkOn = true;
}

bool threadPassesWorkOn() noexcept {
    return tPassesWorkOn;
}

WakeUpBatch::WakeUpBatch() : outermost_(tHeldWakeUps == nullptr) {
    if (outermost_) tHeldWakeUps = new std::vector<HeldWakeUp>();
}

WakeUpBatch::~WakeUpBatch() {
    if (!outermost_) return;
    std::unique_ptr<std::vector<HeldWakeUp>> held(tHeldWakeUps);
    tHeldWakeUps = nullptr;
    for (auto& h : *held) h.wake(h.posted);
}

void setMainThread() { gMainThread.store(std::this_thread::get_id()); }
bool isMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

void setMainLoopDriver(MainLoopDriver* driver) {
    auto& q = mainQueueImpl();
    bool pending;
    {
        std::lock_guard lock(q.m);
        q.driver = driver;
        pending = !q.tasks.empty();
    }
    if (driver && pending) driver->wake();
}

int drainMain() { return mainQueueImpl().drain(); }

void RunLoop::runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

MainQueueServed::MainQueueServed() { gMainServed.fetch_add(1); }
MainQueueServed::~MainQueueServed() { gMainServed.fetch_sub(1); }

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto& q = mainQueueImpl();
    MainQueueServed served;
    double deadline = Clock::mediaTime() + std::max(0.0, timeoutSeconds);
    // With the clock held still (tests), a timeout still ends in real time.
    auto realStart = std::chrono::steady_clock::now();
    auto expired = [&] {
        if (Clock::mediaTime() >= deadline) return true;
        return Clock::isManual() &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count() >= timeoutSeconds;
    };
    // The loop sleeps until a block is queued or the deadline comes. A `done` condition that
    // another thread sets without queueing a block is seen within the current slice, which
    // starts short (a condition met soon after the call is seen soon) and doubles with every
    // slice that ends empty: a long wait wakes a few times a second instead of a hundred.
    constexpr auto kShortestSlice = std::chrono::microseconds(10'000);
    constexpr auto kLongestSlice = std::chrono::microseconds(250'000);
    auto slice = kShortestSlice;
    for (;;) {
        drainMain();
        if (done()) return true;
        if (expired()) return done();
        MainLoopDriver* d;
        {
            std::lock_guard lock(q.m);
            d = q.driver;
        }
        if (d) {
            d->processEvents(0.005);
        } else {
            std::unique_lock lock(q.m);
            const auto wait = std::min(Clock::realWaitFor(std::max(deadline - Clock::mediaTime(), 0.0)), slice);
            if (!q.cv.wait_for(lock, wait, [&] { return !q.tasks.empty(); }))
                slice = std::min(slice * 2, kLongestSlice);
        }
    }
}

bool RunLoop::runUntilRealTime(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
    bool met = false;
    // The clock's own bound is out of reach; the condition ends the loop at the real deadline.
    runUntil([&] {
        met = done();
        return met || std::chrono::steady_clock::now() >= deadline;
    }, 1e9);
    return met;
}

Timer::Timer(double interval, bool repeats, Handler handler, QueuePtr queue)
    : interval_(interval), repeats_(repeats), handler_(std::move(handler)), queue_(std::move(queue)) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Handler handler, QueuePtr queue) {
    if (!queue) queue = Queue::main();
    // A repeating timer of zero interval would spin; the platform treats it as 0.1 ms.
    if (repeats && interval < 0.0001) interval = 0.0001;
    auto t = std::make_shared<Timer>(interval, repeats, std::move(handler), std::move(queue));
    const double due = Clock::mediaTime() + std::max(0.0, interval);
    t->fireTime_ = due;
    std::weak_ptr<Timer> weak = t;
    TimerService::shared().schedule(due, [weak, due] {
        if (auto s = weak.lock()) s->fire(due);
    });
    return t;
}

void Timer::fire(double due) {
    if (!valid_) return;
    auto self = shared_from_this();
    // The next firing is placed before this one's handler is queued: what the handler sets off
    // (another thread moving the clock on, say) cannot come first and pass for a stall.
    double next = 0;
    if (repeats_) {
        next = due + interval_;
        // After a long stall, fire once and catch up rather than firing a burst.
        double now = Clock::mediaTime();
        if (next < now) next = now + interval_;
        std::weak_ptr<Timer> weak = self;
        TimerService::shared().schedule(next, [weak, next] {
            if (auto s = weak.lock()) s->fire(next);
        });
    }
    queue_->async([self] {
        if (!self->valid_) return;
        if (!self->repeats_) self->valid_ = false;
        self->handler_(*self);
    });
    // Told only once the handler is queued: whoever sees the next firing may count on this
    // one's handler being on its queue.
    if (repeats_) fireTime_ = next;
}

void Timer::invalidate() { valid_ = false; }

void Semaphore::signal() {
    // Notified under the lock: a waiter that wakes may destroy the semaphore at once (sync()
    // keeps it on its stack), so nothing here may touch it after the lock is released.
    std::lock_guard lock(m_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait(double timeoutSeconds) {
    std::unique_lock lock(m_);
    Clock::WaitingScope waiting;
    if (timeoutSeconds < 0) {
        cv_.wait(lock, [this] { return value_ > 0; });
    } else if (!Clock::waitUntil(cv_, lock, Clock::mediaTime() + timeoutSeconds, [this] { return value_ > 0; })) {
        return false;
    }
    --value_;
    return true;
}

} // namespace platform::dispatch
