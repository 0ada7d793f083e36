#pragma once
// The features of a hill and the peaks along it: which nodes of a hill's list make its last
// rising run, the hill's durations, slopes, plateaus and frequencies, and the peaks of a run
// of magnitudes. Pure functions of their arguments; the block analysis (RozeManager) calls
// them on the engine queue, the session model and the correction scoring on theirs.

#include "audio/RozeHillNode.h"
#include "audio/RozeHillPeaks.h"
#include "audio/RozeSamplePacket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio::roze {

// Keeps only the rising run of nodes that ends the list (reaching back over a one-node
// dip and up to six nodes that are not lower).
void retainAscendingHillNodesOnly(std::vector<RozeHillNode>& hillNodes);
std::size_t checkHillNodesForPriorAscent(const std::vector<RozeHillNode>& hillNodes, std::size_t lastIndex,
                                         float lastValue);
// One line per node: number, running deviations, baseline deviation, peak.
std::string getRhmsProgressionOfHillNodes(const std::vector<RozeHillNode>& hillNodes);

// The features of a finished hill (at least 3 nodes) into the packet: durations, slopes,
// plateaus, mean frequencies while rising and falling, and the peaks along it.
void analyseHillNodes(const std::vector<RozeHillNode>& hillNodes, RozeSamplePacket& rozeSamplePkt,
                      float withMaximumMag);
// Peaks of magnitudes[1 .. maxIndex] that rise more than peakThreshold above the valley
// before them and fall more than it after; frequencies gives each position's frequency.
// Both arrays hold at least maxIndex + 2 values (maxIndex + 1 when maxIndex < 2).
RozeHillPeaks countPeaksInBins(const float* magnitudes, const float* withFrequency, std::int32_t minIndex,
                               std::uint32_t maxIndex, float peakThreshold);

} // namespace audio::roze
