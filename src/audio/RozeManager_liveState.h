#pragma once
// The live monitoring path's state, shared by its files: the start and the stop
// (RozeManager_live.cpp), the input block and the feeder (RozeManager_liveInput.cpp), the engine
// queue (RozeManager_liveQueue.cpp) and the rate-converting write (RozeManager_liveWrite.cpp).
// What the path could not keep is told through RozeManager_lostSound.cpp.

#include "audio/NVLowpassFilter.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "audio/TextFormat.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/SpscRing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <libresample.h>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

namespace audio::livepath {


// Processing times are measured on the real monotonic clock, not the platform clock: they
// judge whether this processor keeps up, and a sped-up platform clock would multiply them.
// steady_clock is read without a lock, so the audio I/O thread may read it too.
inline double realSeconds() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline constexpr std::uint32_t kWriteBufferSamples = 10240;
inline constexpr std::uint32_t kDecimationHistory = 3;
// Blocks the feeder hands on together at real speed are what the sound server hands the capture
// at each of its wake-ups (platform::audio::periodsPerCaptureWake()), so each wake-up of the
// capture wakes the feeder and the engine once, not once or twice by turns.

// What the input block has to say, said later by the feeder thread.
struct LiveEvent {
    enum class Kind : std::uint8_t {
        ConcurrentSkipped,
        ConcurrentResumed,
        CleanupRequested,
        FramesTooMany,
        FramesTooFew,
        AllZero,
        Duplicate,
        Channels,
        QueueLength,
        QueueBackToZero,
        RealTimeOverrun,
        RingFull,
    };
    Kind kind = Kind::AllZero;
    std::int64_t count = 0;
    double value = 0;
    double packet = 0;
};

} // namespace audio::livepath

namespace audio {

using livepath::LiveEvent;
using livepath::realSeconds;
using livepath::kWriteBufferSamples;
using livepath::kDecimationHistory;

// One block on its way from the input block to the engine queue. The input block fills every
// field but `date`, which the feeder adds; the engine queue reads it all.
struct LiveSlot {
    std::array<float, RozeManager::kLiveFrames> samples{};
    double packetCount = 0;
    double timeIntoRecording = 0;
    double capturedAt = 0; // real seconds
    platform::Date date;
    bool commandPlaying = false;
    bool frequencyPlaying = false;
    std::uint64_t generation = 0;
    // Frames the real-time callback had to drop just before this block (the ring was full):
    // written as silence first, so the recording keeps the session's length.
    std::uint64_t droppedBefore = 0;
};

struct RozeManager::LiveState {
    // ---- The hand-off ------------------------------------------------------------------------
    // A ring of slots with three counters that only grow. The input block fills slot
    // `written` and publishes it with a release store of `written`; the feeder (or, on the
    // thread of a recording that drives the clock, the input block itself) acquires it,
    // stamps the date and publishes with a release store of `stamped`; the engine queue
    // acquires that, processes the slot and hands it back with a release store of `consumed`,
    // which the input block acquires before reusing the slot. Each field of a slot thus has
    // one writer at a time and every reader sees it complete.
    std::unique_ptr<LiveSlot[]> slots{new LiveSlot[kLiveSlots]};
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> stamped{0};
    alignas(64) std::atomic<std::uint64_t> consumed{0};
    platform::audio::SpscRing<LiveEvent, 512> events;
    std::atomic<std::uint64_t> droppedEvents{0};
    std::atomic<std::uint64_t> droppedForRoom{0};
    // Frames dropped since the last block written (input block only).
    std::uint64_t droppedUnplaced = 0;
    sem_t wake;
    std::atomic<bool> stopFeeder{false};
    std::atomic<bool> drainScheduled{false};
    std::atomic<bool> wakePending{false};
    // At real speed the input block wakes the feeder for every `blocksPerHandOff`-th block (the
    // displays take a point every three blocks; the engine queue then takes the blocks in
    // batches and sleeps in between), for an event, and for any block while the feeder sleeps
    // idle. The feeder waits for at most `handOffWait` real seconds, so the blocks of a batch
    // that the input leaves short (at its end) are taken all the same. A stepped or sped-up
    // clock hands every block on at once.
    std::atomic<std::uint64_t> blocksPerHandOff{1};
    std::atomic<double> handOffWait{0.1};
    std::atomic<bool> feederIdle{false};
    std::thread feeder;
    // The hand-over of written blocks to the engine queue: the feeder's, or the input block's
    // own on the thread of a recording that drives the clock (handOnLiveBlocks).
    std::mutex handOnM;
    platform::Date lastDate; // under handOnM
    bool feederStarted = false;

    // ---- One monitoring run: set by the start before the input block is installed ---------
    std::atomic<std::uint64_t> generation{0};
    // The ring's count when the stop was asked: every block written before it belongs to the
    // session and is recorded, however far behind the engine queue is; the last of them is the
    // final block.
    std::atomic<std::uint64_t> finalIndex{~std::uint64_t(0)};
    double monitoringRate = 48000;
    double recordingRate = 16000;
    double blockInterval = kLiveFrames / 48000.0;
    std::uint32_t minBin = 1;
    std::uint32_t maxBin = 2;
    std::string recordingPath;
    std::unique_ptr<platform::dsp::RealFFT> fft;
    std::unique_ptr<NVLowpassFilter> lowPass;
    // The engine queue's own reference to the recording's writer.
    std::shared_ptr<AudioFileWriter> writer;

    // ---- The input block (audio I/O thread only) ----------------------------------------------
    std::int64_t skipped = 0;
    std::int64_t reportStep = 1;
    std::uint32_t previousChecksum = 0;
    double packetCount = 0;
    double timeIntoRecording = 0;
    std::int64_t largestQueueReported = 0;
    std::atomic<double> lastInputProcessingTime{0};
    std::atomic<double> inputSeconds{0};
    // Frames of whole blocks the input gave since the engine was made, kept or dropped.
    std::atomic<std::uint64_t> framesDelivered{0};

    // ---- The packet routine (engine queue) ------------------------------------------------
    std::array<std::pair<const char*, double>, 8> timing{};
    std::size_t timingCount = 0;
    double timingStart = 0;
    bool timingCreated = false;
    bool slowProcessor = false;
    float partialFrameTracker = 0;
    std::int32_t resampleOverrunCounter = 0;
    std::array<float, kLiveFrames> clipped{};
    std::array<float, kLiveFrames + 1> writeBuffer{};
    std::array<float, kLiveFrames> analysisWorking{};
    RozeAnalysisPacket analysisPacket{static_cast<std::int32_t>(kLiveFrames)};
    // The analysis keeps up or passes over blocks: with more than `analysisBacklogLimit` blocks
    // waiting, a block is written but not analysed, so that the recording never waits for the
    // analysis. Counted, and told to the session model when the analysis has caught up (or
    // every few seconds while it stays behind).
    std::uint64_t analysisBacklogLimit = 94;
    std::uint64_t notAnalysedUnreported = 0;
    double notAnalysedReportedAt = 0; // the run's seconds
    std::atomic<std::uint64_t> notAnalysedBlocks{0};
    // A test's seam: real seconds each analysis of a block takes in addition, as on a slow or
    // loaded machine.
    std::atomic<double> analysisDelayForTesting{0};
    std::array<float, kLiveFrames + 1> silence{};
    double refusedUnreported = 0; // seconds of blocks the recording refused, not yet told

    // ---- The write step (engine queue) ----------------------------------------------------
    bool fastProcessorTaken = false;
    bool fastProcessor = false;
    void* resampler = nullptr;
    double factor = 1.0;
    std::array<float, kWriteBufferSamples> resampleIn{};
    std::int32_t resampleInFill = 0;
    std::array<float, kWriteBufferSamples> resampleOut{};
    std::array<float, kDecimationHistory + kLiveFrames> decimation{};
    std::uint32_t decimationFactor = 1;

    // While a recording drives the clock, time waits for the blocks handed on here: from the
    // input block through the feeder to the engine queue, until the block has been processed.
    int busyCheck = 0;

    LiveState() {
        sem_init(&wake, 0, 0);
        busyCheck = platform::Clock::addBusyCheck([this] {
            return written.load(std::memory_order_acquire) != consumed.load(std::memory_order_acquire);
        });
    }
    ~LiveState() {
        platform::Clock::removeBusyCheck(busyCheck);
        if (resampler)
            resample_close(resampler);
        sem_destroy(&wake);
    }

    void mark(const char* label) {
        if (timingCount < timing.size())
            timing[timingCount++] = {label, realSeconds() - timingStart};
    }
    void say(const LiveEvent& e) noexcept {
        if (!events.push(e))
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
        wakeFeeder();
    }
    // One wake-up for whatever was published since the feeder last woke: the feeder clears
    // the flag before it looks at the rings, so nothing published after that is missed.
    void wakeFeeder() noexcept {
        if (!wakePending.exchange(true, std::memory_order_acq_rel))
            sem_post(&wake);
    }
};

} // namespace audio
