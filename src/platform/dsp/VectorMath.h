#pragma once
// Vector helpers on float arrays: sums and means, element-wise arithmetic, clipping,
// complex magnitudes, decibels, ranking. Plain loops the compiler vectorises; none of them
// allocates. Sums are accumulated in double so that long vectors of tiny values (the
// spectrum floor is 1.6e-13) keep their precision.

#include "platform/dsp/RealFFT.h"

#include <cstddef>
#include <cstdint>

namespace platform::dsp {

double sum(const float* x, std::size_t n);
double sumOfSquares(const float* x, std::size_t n);
// 0 / 0 (NaN) for n == 0, as a mean of nothing is.
float mean(const float* x, std::size_t n);
float minimum(const float* x, std::size_t n); // +inf for n == 0
float maximum(const float* x, std::size_t n); // -inf for n == 0

// Sample standard deviation from running sums: sqrt((n sumSq - sum^2) / ((n - 1) n)).
// Rounding can make the radicand of nearly equal values a hair below zero; that is read
// as zero spread, never as NaN. n < 2 gives NaN (there is no spread of one value).
double standardDeviationFromSums(double sum, double sumSquared, double n);
// Mean and standard deviation with divisor n (the spread of the values themselves).
void meanAndPopulationDeviation(const float* x, std::size_t n, double& mean, double& deviation);

void add(const float* a, const float* b, float* out, std::size_t n);
void multiply(const float* a, const float* b, float* out, std::size_t n);
void scale(const float* x, float factor, float* out, std::size_t n);
void divide(const float* x, float divisor, float* out, std::size_t n);
void absolute(const float* x, float* out, std::size_t n);
// Each value limited to low..high (NaN stays NaN).
void clip(const float* x, float low, float high, float* out, std::size_t n);

// |realp[k] + i imagp[k]| for k < n.
void complexMagnitudes(const SplitComplex& in, float* out, std::size_t n);

// 20 log10(x / reference) for amplitudes, 10 log10(x / reference) for powers.
enum class DecibelKind { Power, Amplitude };
float decibels(float x, float reference, DecibelKind kind);
void decibels(const float* x, float reference, DecibelKind kind, float* out, std::size_t n);

// indices[0 .. n-1] := 0 .. n-1 ordered so that x[indices[i]] ascends. Equal values keep
// their index order, so the result is the same on every run. NaN values go last.
void sortIndicesAscending(const float* x, std::uint32_t* indices, std::size_t n);

// The mean of the values an ascending sort of x would put at positions first .. last
// (inclusive): the same number as sorting and averaging that slice, in linear time and
// without sorting. `scratch` holds n floats (x is left as it is). An empty or out-of-range
// slice gives NaN. The values must not be NaN (they have no place in an order).
float meanOfRankedRange(const float* x, std::size_t n, std::size_t first, std::size_t last, float* scratch);

} // namespace platform::dsp
