#pragma once
// The session model's state: its audioState, which the screens read (AudioModel::AudioState),
// and the records of its private state (AudioModel's PlotState, AutoSensitivityState,
// CorrectionState, WaitingPacket, PeakPlace and SegmentState), which are the model's own.

#include "audio/RozeSamplePacket.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace session::model_state {

// The model's audioState (AudioModel::AudioState; the enumerators are AudioModel's too).
enum AudioState : std::int32_t {
    kIdle = 0,
    kMonitoring = 1,
    kFinalising = 2,
    kPlaying = 3,
    kScanning = 4,
    kPaused = 5,
};

// Per-packet values kept from one packet to the next (packet queue only).
struct PlotState {
    std::int32_t packetCount = 0;
    double movingMeanMagnitude = 0.0;
    double movingStddevMagnitude = 0.0;
    double movingMeanValue = 0.0;
    double movingBackgroundValue = 0.0;
    float smallestPeakValue = 120.0f;
    float largestPeakValue = 0.0f;
    std::int32_t lastWholeSecond = 0;
    std::int32_t lastWholeMinuteChecked = 0;
    std::int64_t currentActivity = 2;
    std::int64_t historyEntryActivity = 2;
    bool barkMarkForResult = false;
    bool barkMarkForHistory = false;
    double resultAccumulated = 0.0;
    double historyAccumulated = 0.0;
    double replayTimeAccumulated = 0.0;
    double noiseSeekAccumulated = 0.0;
    float maximumPeakMagnitude = 0.05f;
    std::int64_t previousResultState = 2;
    bool mismatchReported = false;
};
// Automatic sensitivity, kept for the life of the model.
struct AutoSensitivityState {
    std::optional<platform::Date> lastChangeTime;
    double lastTimeSeen = 0.0;
    std::vector<float> targets; // oldest first, at most 75
};
// The correction chain the monitoring screen holds.
struct CorrectionState {
    mutable std::mutex m;
    std::optional<std::vector<std::string>> steps;
    bool playingBackReprimand = false;
    bool playingBackPraiseMessage = false;
    double audioLevelAdjustment = 3.4028234663852886e38;
    std::int64_t activations = 0;
    // A step of the running chain has sounded: the chain is counted once, at its first sound.
    bool chainSounded = false;
};
// A packet on its way to the packet queue, and whether it is a hill's.
struct WaitingPacket {
    std::shared_ptr<audio::RozeSamplePacket> packet;
    bool hill;
};
// One of the peak magnitudes kept in order: its value and its number in the ring.
struct PeakPlace {
    float value;
    std::uint64_t number;
};
// The analysis-results segments written during and after a session.
struct SegmentState {
    mutable std::mutex m; // analysisResultsFilenames, pendingHandOffs
    std::vector<std::string> analysisResultsFilenames;
    std::vector<std::string> lostAnalysisResultsFilenames; // segments that could not be written
    std::vector<std::string> serialisedAnalysisResults;
    platform::Date startAnalysisResultsMigration;
    platform::dispatch::Semaphore analysisResultsMigrationSemaphore{1};
    std::atomic<std::int64_t> pendingHandOffs{0};
    std::atomic<bool> isStagedMigrationInProgress{false};
    std::atomic<std::int64_t> remaining{0};
    std::atomic<std::int64_t> initialRemaining{0};
    std::atomic<std::int64_t> currentRemaining{0};
};

} // namespace session::model_state
