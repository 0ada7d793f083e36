#pragma once
// The file replay's state, shared by its two files: the control on the main thread (open,
// start, pause, seek, end: RozeManager_playback.cpp) and the real-time side (the output block,
// its helper thread and the engine queue that takes the played blocks:
// RozeManager_playbackBlocks.cpp). The hand-off between them is a ring of slots, described
// with the state below.

#include "audio/Novocaine/Novocaine.h"
#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeManager.h"
#include "platform/audio/SpscRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore.h>
#include <thread>
#include <vector>

namespace audio {

// Said by the helper thread for the output block, which may not log.
struct PlaybackEvent {
    enum class Kind : std::uint8_t {
        ConcurrentSkipped,
        ConcurrentResumed,
        EndOfFile,
        TimeDrift,
        BothChannelsZero,
        OneChannelZero,
        ChannelsDiffer,
        DuplicateStereo,
        AllZero,
        Duplicate,
        RingFull,
        BlockTooLarge,
        NotAnalysable,
        UnknownSpeed,
    };
    Kind kind = Kind::AllZero;
    std::int64_t count = 0;
    double a = 0;
    double b = 0;
    double c = 0;
    std::uint64_t run = 0;
};

// One played block on its way from the output block to the engine queue. The output block
// fills it and publishes it; the engine queue reads it and hands it back.
struct PlaybackSlot {
    std::array<float, RozeManager::kMaximumAnalysisFrames> samples{};
    std::uint32_t frames = 0;
    double analysisPacketCount = 0;
    double currentTime = 0;
    double interval = 0;
    platform::Date date;
    bool analyse = false;
    std::uint64_t run = 0;
};

struct RozeManager::PlaybackState {
    // ---- The hand-off ----------------------------------------------------------------------
    // A ring of slots and two counters that only grow. The output block fills slot `written`
    // and publishes it with a release store of `written`; the engine queue acquires it,
    // handles the slot and hands it back with a release store of `consumed`, which the
    // output block acquires before it reuses the slot.
    std::unique_ptr<PlaybackSlot[]> slots{new PlaybackSlot[kPlaybackSlots]};
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> consumed{0};
    platform::audio::SpscRing<PlaybackEvent, 256> events;
    std::atomic<std::uint64_t> droppedEvents{0};
    sem_t wake;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> stopHelper{false};
    std::atomic<bool> drainScheduled{false};
    std::thread helper;
    bool helperStarted = false;

    // ---- One replay: set on the main thread before the output block is installed --------
    std::atomic<std::uint64_t> run{0};
    std::atomic<bool> active{false};
    platform::Date startDate;
    double outputRate = 32000;
    std::atomic<double> labelRate{0};
    std::uint32_t minBin = 1;
    std::uint32_t maxBin = 2;
    std::unique_ptr<platform::dsp::RealFFT> fft;
    // The speed-2 reads: two blocks of the largest callback, sized at the start.
    std::vector<float> scratch;
    std::uint32_t readChannels = 1;
    // The I/O engine that holds the output block, while it does (main thread).
    std::weak_ptr<Novocaine> engineWithBlock;
    bool blockInstalled = false;

    // ---- The output block (audio I/O thread only) --------------------------------------------
    double packetCount = 0;
    double interval = 0;
    std::int64_t skipped = 0;
    std::int64_t reportStep = 1;
    bool finalRead = false;
    bool endNotified = false;
    double currentTime = 0;
    bool notStereoReported = false;
    std::uint32_t lastChecksum = 0;
    double analysisPacketCount = 0;
    std::atomic<std::uint64_t> skippedTotal{0};

    // ---- The engine queue ------------------------------------------------------------------------
    RozeAnalysisPacket analysisPacket{static_cast<std::int32_t>(kMaximumAnalysisFrames)};
    std::array<float, kMaximumAnalysisFrames> working{};

    PlaybackState() { sem_init(&wake, 0, 0); }
    ~PlaybackState() { sem_destroy(&wake); }

    void say(const PlaybackEvent& e) noexcept {
        if (!events.push(e))
            droppedEvents.fetch_add(1, std::memory_order_relaxed);
        wakeHelper();
    }
    // One wake-up for whatever was published since the helper last woke: the helper clears
    // the flag before it looks at the rings, so nothing published after that is missed.
    void wakeHelper() noexcept {
        if (!wakePending.exchange(true, std::memory_order_acq_rel))
            sem_post(&wake);
    }
};

} // namespace audio
