#pragma once
// A white noise the tests can repeat: the same seed gives the same sounds on every machine.

#include <cstdint>

namespace testsupport {

// The next sample of the noise seeded with `state` (not zero), evenly in [-1, 1).
inline double nextWhiteNoise(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return double(state >> 11) / double(1ull << 53) * 2.0 - 1.0;
}

} // namespace testsupport
