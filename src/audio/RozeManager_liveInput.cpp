// Live monitoring: the input block on the audio I/O thread and the feeder thread that hands its
// blocks on to the engine queue.

#include "audio/RozeAnalysisMath.h"
#include "audio/RozeManager_liveState.h"

namespace audio {

// ---------------------------------------------------------------------------------------
// The input block (audio I/O thread): no allocation, no lock, no wait (but in the hand-over
// on the thread of a recording that drives the clock, which is no sound card's)
// ---------------------------------------------------------------------------------------

void RozeManager::liveInputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    LiveState& L = *live_;
    const double started = realSeconds();

    if (concurrentBlocks_.load() > 0) {
        if (L.skipped % L.reportStep == 0) {
            L.say({LiveEvent::Kind::ConcurrentSkipped, L.skipped});
            L.reportStep *= 10;
        }
        ++L.skipped;
        return;
    }
    if (L.skipped > 0) {
        L.say({LiveEvent::Kind::ConcurrentResumed, L.skipped});
        L.skipped = 0;
        L.reportStep = 1;
    }

    std::int64_t state = monitorState_.load();
    if (state == monitorSetUp) {
        monitorState_.compare_exchange_strong(state, monitorRunning);
        state = monitorState_.load();
    }
    if (state == monitorFinalWritten) {
        if (monitorState_.compare_exchange_strong(state, monitorCleaningUp))
            L.say({LiveEvent::Kind::CleanupRequested});
        return;
    }
    if (state == monitorCleaningUp)
        return;

    if (numFrames != kLiveFrames || numChannels == 0 || !data) {
        L.say({numFrames > kLiveFrames ? LiveEvent::Kind::FramesTooMany : LiveEvent::Kind::FramesTooFew,
               static_cast<std::int64_t>(numFrames)});
        return;
    }

    concurrentBlocks_.fetch_add(1);
    const std::uint64_t w = L.written.load(std::memory_order_relaxed);
    const bool full = w - L.consumed.load(std::memory_order_acquire) >= kLiveSlots;
    if (full && platform::audio::IOUnit::inputThreadMayWait()) {
        // The engine queue is the whole ring behind, and the device can hold this period: it
        // is handed back untouched and offered again, its source's sound waiting where the
        // device holds it. Nothing is counted for it yet, and nothing waits here.
        platform::audio::IOUnit::holdInputPeriod();
        L.wakeFeeder();
        concurrentBlocks_.fetch_sub(1);
        return;
    }
    // What the session heard: up to its stop.
    if (state == monitorRunning)
        L.framesDelivered.fetch_add(numFrames, std::memory_order_relaxed);
    const std::uint32_t checksum = roze::calculateChecksumOfFloatArray(data, numFrames * numChannels, 1);
    // Silence (a muted microphone) is recorded like any sound: the recording and its time line
    // last as long as the session. Only the start of a silent stretch is said, not each block.
    if (checksum == 0) {
        if (L.previousChecksum != 0 || L.packetCount < 0.5)
            L.say({LiveEvent::Kind::AllZero, 0, 0, L.packetCount + 1});
    } else if (checksum == L.previousChecksum) {
        L.say({LiveEvent::Kind::Duplicate, 0, 0, L.packetCount + 1});
    }
    L.previousChecksum = checksum;

    if (full) {
        // The engine queue is the whole ring behind and this is the real-time callback: the
        // slice cannot be kept. It is counted, and its place is kept as silence.
        L.droppedForRoom.fetch_add(1, std::memory_order_relaxed);
        L.droppedUnplaced += kLiveFrames;
        L.say({LiveEvent::Kind::RingFull, static_cast<std::int64_t>(L.droppedForRoom.load(std::memory_order_relaxed)),
               0, L.packetCount + 1});
        L.timeIntoRecording += L.blockInterval;
        concurrentBlocks_.fetch_sub(1);
        return;
    }
    LiveSlot& slot = L.slots[w % kLiveSlots];
    slot.droppedBefore = L.droppedUnplaced;
    L.droppedUnplaced = 0;
    // Mono: the mean of the channels of each frame (one channel is copied as it is).
    if (numChannels == 1) {
        std::memcpy(slot.samples.data(), data, kLiveFrames * sizeof(float));
    } else {
        const float scale = 1.0f / static_cast<float>(numChannels);
        for (std::uint32_t i = 0; i < kLiveFrames; ++i) {
            float sum = 0;
            for (std::uint32_t c = 0; c < numChannels; ++c)
                sum += data[std::size_t(i) * numChannels + c];
            slot.samples[i] = sum * scale;
        }
    }
    L.packetCount += 1;
    if (L.packetCount < 1.1)
        L.say({LiveEvent::Kind::Channels, static_cast<std::int64_t>(numChannels)});

    // Up to two hand-overs' worth waits as a matter of course: a capture's wake-up may end a
    // block short of its hand-over, which then waits for the next.
    const std::int64_t queued = backgroundThreadQueueCount_.load();
    const auto usual = static_cast<std::int64_t>(
        std::max<std::uint64_t>(3, 2 * L.blocksPerHandOff.load(std::memory_order_relaxed) - 1));
    if (queued > usual && queued > L.largestQueueReported) {
        L.largestQueueReported = queued;
        L.say({LiveEvent::Kind::QueueLength, queued});
    } else if (queued == 0 && L.largestQueueReported > 0) {
        L.largestQueueReported = 0;
        L.say({LiveEvent::Kind::QueueBackToZero});
    }

    backgroundThreadQueueCount_.fetch_add(1);
    slot.packetCount = L.packetCount;
    slot.timeIntoRecording = L.timeIntoRecording;
    slot.capturedAt = started;
    slot.commandPlaying = isRecordedCommandPlaying_.load();
    slot.frequencyPlaying = isFrequencyCurrentlyPlaying_.load();
    slot.generation = L.generation.load(std::memory_order_relaxed);
    // Sequentially consistent with the feeder's idle flag: either the feeder sees this block
    // before it sleeps idle, or this block sees the flag and wakes it.
    L.written.store(w + 1, std::memory_order_seq_cst);
    // The thread of a recording that drives the clock, not a sound card's, waits for each
    // block's work anyway: it hands the block on itself (below, once the input block's own
    // work is timed), which spares the feeder a wake-up a block.
    const bool handOnHere = platform::Clock::drivesOnThisThread();
    if (!handOnHere && ((w + 1) % L.blocksPerHandOff.load(std::memory_order_relaxed) == 0 ||
                        L.feederIdle.load(std::memory_order_seq_cst) || platform::Clock::isDriven())) {
        // A driven clock waits for each block: it is handed on at once.
        L.wakeFeeder();
    }

    L.timeIntoRecording += L.blockInterval;
    concurrentBlocks_.fetch_sub(1);
    const double elapsed = realSeconds() - started;
    if (elapsed > L.blockInterval + 1e-6)
        L.say({LiveEvent::Kind::RealTimeOverrun, 0, elapsed, L.packetCount});
    L.lastInputProcessingTime.store(elapsed, std::memory_order_relaxed);
    L.inputSeconds.fetch_add(elapsed, std::memory_order_relaxed);
    if (handOnHere)
        handOnLiveBlocks();
}

// ---------------------------------------------------------------------------------------
// The feeder thread: dates the blocks, says the events, wakes the engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::feederLoop() {
    pthread_setname_np(pthread_self(), "roze.feeder");
    // The blocks' analysis and what the session makes of them may run here while their queues
    // are idle: the ring, seconds deep, holds what the capture brings meanwhile.
    platform::dispatch::markThreadPassesWorkOn();
    LiveState& L = *live_;
    bool sleepIdle = false;
    for (;;) {
        bool timedOut = false;
        if (sleepIdle) {
            // Nothing came during a whole wait: sleep until the input block or an event wakes.
            L.feederIdle.store(true, std::memory_order_seq_cst);
            if (L.written.load(std::memory_order_seq_cst) == L.stamped.load(std::memory_order_relaxed) &&
                L.events.empty() && !L.stopFeeder.load()) {
                while (sem_wait(&L.wake) != 0 && errno == EINTR) {
                }
            }
            L.feederIdle.store(false, std::memory_order_seq_cst);
        } else {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            const double wait = std::max(L.handOffWait.load(std::memory_order_relaxed), 0.001);
            until.tv_sec += static_cast<time_t>(wait);
            until.tv_nsec += static_cast<long>((wait - std::floor(wait)) * 1e9);
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            while (sem_clockwait(&L.wake, CLOCK_MONOTONIC, &until) != 0) {
                if (errno != EINTR) {
                    timedOut = true;
                    break;
                }
            }
        }
        // An exchange, not a store: it reads the producer's "true", so whatever the producer
        // published before setting it is visible below.
        L.wakePending.exchange(false, std::memory_order_acq_rel);
        bool anything = false;
        LiveEvent e;
        while (L.events.pop(e)) {
            anything = true;
            try {
                switch (e.kind) {
                case LiveEvent::Kind::ConcurrentSkipped:
                    ADX_LOG("CONCURRENT INPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case LiveEvent::Kind::ConcurrentResumed:
                    platform::Log::writeLine(
                        textFormat("RESUMED AFTER CONCURRENT INPUT - %d BLOCKS SKIPPED", int(e.count)));
                    break;
                case LiveEvent::Kind::CleanupRequested: {
                    ADX_LOG("Cleanup Started");
                    std::weak_ptr<int> alive = lifetime_;
                    platform::dispatch::asyncMain([this, alive] {
                        if (alive.lock())
                            finaliseCeaseMonitoringAudio(false);
                    });
                    ADX_LOG("Cleanup Finalised");
                    break;
                }
                case LiveEvent::Kind::FramesTooMany:
                    ADX_LOG("Number of input frames from microphone is not N, got [%u]", unsigned(e.count));
                    break;
                case LiveEvent::Kind::FramesTooFew:
                    ADX_LOG("Number of input frames from microphone is not the same as N, got  [%u]",
                            unsigned(e.count));
                    break;
                case LiveEvent::Kind::AllZero:
                    ADX_LOG("Silent input from packet %.0f: all-zero blocks are recorded", e.packet);
                    break;
                case LiveEvent::Kind::Duplicate:
                    platform::Log::writeLine(textFormat(
                        "Duplicated Microphone Input Data Block Detected - not skipped. Packet: %.0f", e.packet));
                    break;
                case LiveEvent::Kind::Channels:
                    ADX_LOG("***** No of Channels: %d", int(e.count));
                    break;
                case LiveEvent::Kind::QueueLength:
                    platform::Log::writeLine(
                        textFormat("Queue for audio Analysis Background Queue is now %ld", long(e.count)));
                    break;
                case LiveEvent::Kind::QueueBackToZero:
                    platform::Log::writeLine("Queue for audio Analysis Background Queue is back to zero");
                    break;
                case LiveEvent::Kind::RealTimeOverrun:
                    platform::Log::writeLine(textFormat("REAL TIME THREAD PROCESSING TIME %.3f Exceeds Audio Interval %f",
                                                        e.value, L.blockInterval));
                    platform::Log::writeLine(textFormat("Packet Count: %.0f  \tTimestamps:\n%s", e.packet,
                                                        "'Start Block. Before check of atomic property'"));
                    break;
                case LiveEvent::Kind::RingFull:
                    ADX_LOG("The analysis queue is full: slice of packet %.0f dropped (%ld so far)", e.packet,
                            long(e.count));
                    break;
                }
            } catch (...) {
                // A log line that cannot be made is not worth the thread.
            }
        }
        if (std::uint64_t dropped = L.droppedEvents.exchange(0))
            ADX_LOG("%llu engine log lines were not said (their ring was full)", (unsigned long long)dropped);

        const bool pending = L.written.load(std::memory_order_acquire) != L.stamped.load(std::memory_order_acquire);
        anything = anything || pending;
        sleepIdle = timedOut && !anything;
        if (pending)
            handOnLiveBlocks();
        if (L.stopFeeder.load() && L.events.empty() &&
            L.stamped.load(std::memory_order_relaxed) == L.written.load(std::memory_order_acquire))
            return;
    }
}

// Dates the blocks written since the last hand-over and wakes the engine queue for them.
void RozeManager::handOnLiveBlocks() noexcept {
    LiveState& L = *live_;
    if (!stampLiveBlocks() || L.drainScheduled.exchange(true, std::memory_order_seq_cst))
        return;
    // Nothing else waits on the engine queue (the usual case): the blocks are drained here, on
    // the thread that would only have woken the queue's own to do it. A hand-over then costs
    // the engine queue no wake-up, which at real speed was its only one.
    try {
        if (backgroundQueue_->runHereIfIdle([this] { drainLiveBlocks(); }))
            return;
        backgroundQueue_->async([this] { drainLiveBlocks(); });
    } catch (...) {
        L.drainScheduled.store(false);
    }
}

bool RozeManager::stampLiveBlocks() noexcept {
    LiveState& L = *live_;
    std::lock_guard lock(L.handOnM);
    const std::uint64_t w = L.written.load(std::memory_order_acquire);
    std::uint64_t s = L.stamped.load(std::memory_order_relaxed);
    if (s == w)
        return false;
    const platform::Date now = platform::Date::now();
    const double nowReal = realSeconds();
    // A clock held still or driven by the recording stands at the block's start.
    const double speed = platform::Clock::isManual() || platform::Clock::isDriven() ? 0.0 : platform::Clock::speed();
    for (; s != w; ++s) {
        LiveSlot& slot = L.slots[s % kLiveSlots];
        // Never earlier than the block before: two readings of the clocks are not taken at one
        // instant.
        slot.date = std::max(now.addingTimeInterval(-(nowReal - slot.capturedAt) * speed), L.lastDate);
        L.lastDate = slot.date;
    }
    L.stamped.store(w, std::memory_order_seq_cst);
    return true;
}

void RozeManager::stopFeeder() {
    LiveState& L = *live_;
    if (!L.feederStarted)
        return;
    L.stopFeeder.store(true);
    sem_post(&L.wake);
    if (L.feeder.joinable())
        L.feeder.join();
    L.feederStarted = false;
}

} // namespace audio
