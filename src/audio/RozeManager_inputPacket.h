#pragma once
// One block of live monitoring input as the engine queue's packet routine takes it
// (RozeManager::InputPacket, RozeManager::audioProcessingRoutineForInputPacket).

#include "audio/RozeManager_states.h"
#include "platform/Clock.h"
#include "platform/dsp/RealFFT.h"

#include <cstdint>

namespace audio {
class NVLowpassFilter;
}

namespace audio::roze {

// Frames of one block of live input (RozeManager::kLiveFrames).
inline constexpr std::uint32_t kLiveFrames = 1024;

struct InputPacket {
    float* samples = nullptr;
    std::uint32_t frameCount = kLiveFrames;
    std::uint32_t maxFrames = kLiveFrames;
    double packetCount = 0;
    platform::Date startDate;
    double currentElapsedTime = 0;
    double intervalBetweenPackets = 0;
    std::int64_t inputMonitorState = monitorRunning;
    bool recordedCommandPlaying = false;
    bool frequencyCurrentlyPlaying = false;
    double monitorSampleRate = 48000;
    double recordingSampleRate = 16000;
    std::uint32_t targettedFrequencyRangeMinimumBin = 1;
    std::uint32_t targettedFrequencyRangeMaximumBin = 2;
    bool hasOutputFile = true;
    platform::dsp::RealFFT* preInitialisedFFT = nullptr;
    class NVLowpassFilter* lowPassFilter = nullptr;
    std::int64_t numberOfPacketsQueued = 0;
    // False: the block is written but not analysed (the analysis is too far behind).
    bool analyse = true;
};

} // namespace audio::roze
