#pragma once
// Window functions of length n, sample i = 0 .. n-1, periodic form (the denominator is n,
// not n - 1), written into `out`.

#include <cstddef>

namespace platform::dsp {

// 0.5 (1 - cos(2 pi i / n)); `normalised` scales it by sqrt(2/3) (0.8165), the form whose
// mean square equals that of a flat window of height 1/2.
void hannWindow(float* out, std::size_t n, bool normalised);
// 0.54 - 0.46 cos(2 pi i / n)
void hammingWindow(float* out, std::size_t n);
// 0.42 - 0.5 cos(2 pi i / n) + 0.08 cos(4 pi i / n)
void blackmanWindow(float* out, std::size_t n);

} // namespace platform::dsp
