#pragma once
// Everything the sound detector carries from one block to the next: the background tracking,
// the running per-bin statistics, the interval, baseline, ascent and descent accumulators,
// the block-peak statistics, the hill state machine and its list of recent nodes.
//
// One detector belongs to one engine and is used only on that engine's queue (or its replay
// analysis path, never at the same time), so it takes no lock. The tables have fixed room
// for 512 bins (blocks of up to 1,024 frames) and are allocated once with the state; the
// background window and the node list get their room at the first block.

#include "audio/RozeHillNode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace audio {

struct RozeDetectorState {
    static constexpr std::size_t kMaximumBins = 512;
    static constexpr std::size_t kRecentRingCapacity = 40;
    using BinTable = std::array<float, kMaximumBins>;

    // Set at the first block this detector sees.
    bool initialised = false;

    // Band sums of the latest blocks, unscaled: the oldest first.
    std::array<float, kRecentRingCapacity> recentRing{};
    std::size_t recentRingCount = 0;
    // Minimum of the recent ring after each block, over the last 20 s; its capacity W is
    // fixed by the first block (937 for 1,024 frames at 48,000 Hz).
    std::vector<float> backgroundWindow;
    std::size_t backgroundWindowCapacity = 0;
    std::size_t backgroundWindowCount = 0;
    std::size_t backgroundWindowNext = 0; // where the next value goes
    // The window's odd statistics (digital silence, a wild deviation) were reported and have
    // not recovered since: a microphone that stays silent for hours is reported once, not on
    // every block.
    bool backgroundOddReported = false;

    float lastSensitivity = 1.0f;
    float startThreshold = 15.0f; // 15 / sensitivity^0.7

    // Block geometry: half the frames, the band's length, the bin width and the block time,
    // and the block length, rate and band they were computed from.
    std::int64_t halfFrames = 0;
    std::int64_t bandLength = 0;
    float frequencyPerBin = 0;
    float secondsPerBlock = 0;
    std::uint32_t geometryFrames = 0;
    double geometryRate = 0;
    std::uint32_t geometryMinBin = 0;
    std::uint32_t geometryMaxBin = 0;

    // Running statistics of each band bin since the last reset.
    float perBinCount = 0;
    BinTable perBinSum{};
    BinTable perBinSumOfSquares{};
    BinTable perBinMean{};

    // Scaled spectra of the current accumulation interval.
    BinTable intervalAccumulator{};
    float intervalCount = 0;
    // Scaled spectra of quiet blocks; never reset, the count stops at 200.
    BinTable baselineAccumulator{};
    float baselineCount = 0;
    // Scaled spectra of the rising and falling blocks of the running hill.
    BinTable ascentAccumulator{};
    float ascentCount = 0;
    BinTable descentAccumulator{};
    float descentCount = 0;

    // Block peaks over the last 20 s.
    float lastPeak = 0;
    float peakSum = 0;
    float peakSumOfSquares = 0;
    float peakCount = 0;
    float peakMean = 0;
    float peakDeviation = 0;

    // 0 idle, 1 hill running.
    std::int64_t hillState = 0;
    bool startFlag = false;
    bool riseFlag = false;
    float hillStartMagnitude = 0;
    float hillMaximum = 0;
    std::vector<RozeHillNode> nodes;
};

} // namespace audio
