#pragma once
// The block analysis's own tables (RozeManager's AnalysisTables, RozeManager_analysis.cpp),
// made with the engine so that no block allocates them, and the longest block they take.

#include "platform/dsp/RealFFT.h"

#include <array>
#include <cstdint>
#include <memory>

namespace audio::roze {

// Blocks longer than this are refused: the analysis tables hold 512 bins.
inline constexpr std::uint32_t kMaximumAnalysisFrames = 1024;

// Used by one thread at a time: the engine queue or the replay analysis path.
struct AnalysisTables {
    // The window of the last type and length used, kept so it is not recomputed per block.
    std::array<float, kMaximumAnalysisFrames> windowTable{};
    int windowTableType = -1;
    std::uint32_t windowTableFrames = 0;
    // Spectrum and scratch tables of one block.
    std::array<float, kMaximumAnalysisFrames / 2> spectrumReal{};
    std::array<float, kMaximumAnalysisFrames / 2> spectrumImag{};
    std::array<float, kMaximumAnalysisFrames / 2> magnitudes{};
    std::array<float, kMaximumAnalysisFrames / 2> levelScratch{};
    std::array<float, kMaximumAnalysisFrames / 2> rankScratch{};
    std::array<float, kMaximumAnalysisFrames> workingBuffer{};
    // Transforms for block lengths the caller's set-up does not fit, made on first need.
    std::array<std::unique_ptr<platform::dsp::RealFFT>, 11> ownTransforms;
};

} // namespace audio::roze
