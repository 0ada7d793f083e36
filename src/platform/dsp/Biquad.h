#pragma once
// The two-pole, two-zero difference equation behind every biquad filter:
//   y[i] = b0 x[i] + b1 x[i-1] + b2 x[i-2] - a1 y[i-1] - a2 y[i-2]
// run in place over n samples taken every `stride` floats (1 for a mono buffer, 2 for one
// channel of an interleaved stereo buffer). The two previous inputs and outputs come from
// `inputKeep` / `outputKeep` ([0] the older, [1] the newer) and are left there for the next
// call, so a signal filtered block by block comes out as if filtered whole. No allocation.

#include <cstddef>

namespace platform::dsp {

struct BiquadCoefficients {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

void biquadFilter(float* data, std::size_t n, std::size_t stride, const BiquadCoefficients& c, float inputKeep[2],
                  float outputKeep[2]);

} // namespace platform::dsp
