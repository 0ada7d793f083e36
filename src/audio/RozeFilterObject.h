#pragma once
// One filter of the engine's requested filter chain: which of the nine biquad shapes, at what
// frequency, Q and (for the shelving and peaking shapes) gain.

#include <cstdint>

namespace audio {

struct RozeFilterObject {
    // 1 all-pass, 2 band-pass, 3 band-pass with peak gain Q, 4 high-pass, 5 high shelf,
    // 6 low-pass, 7 low shelf, 8 notch, 9 peaking EQ; any other type is skipped.
    std::int64_t filter = 0;
    float frequency = 0; // centre or corner frequency, Hz
    float Q = 0;
    float G = 0; // gain in dB, for types 5, 7 and 9
};

} // namespace audio
