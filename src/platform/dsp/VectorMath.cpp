#include "platform/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace platform::dsp {

// The reductions keep four partial sums so that the additions do not wait on each other
// (and may be done two or four at a time); the result differs from a plain left-to-right sum
// only in the last bits.
double sum(const float* x, std::size_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i];
        s1 += x[i + 1];
        s2 += x[i + 2];
        s3 += x[i + 3];
    }
    for (; i < n; ++i)
        s0 += x[i];
    return (s0 + s1) + (s2 + s3);
}

double sumOfSquares(const float* x, std::size_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += double(x[i]) * x[i];
        s1 += double(x[i + 1]) * x[i + 1];
        s2 += double(x[i + 2]) * x[i + 2];
        s3 += double(x[i + 3]) * x[i + 3];
    }
    for (; i < n; ++i)
        s0 += double(x[i]) * x[i];
    return (s0 + s1) + (s2 + s3);
}

float mean(const float* x, std::size_t n) {
    return static_cast<float>(sum(x, n) / double(n));
}

float minimum(const float* x, std::size_t n) {
    float m = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        m = std::min(m, x[i]);
    return m;
}

float maximum(const float* x, std::size_t n) {
    float m = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        m = std::max(m, x[i]);
    return m;
}

double standardDeviationFromSums(double sum, double sumSquared, double n) {
    if (!(n >= 2.0))
        return std::numeric_limits<double>::quiet_NaN();
    const double radicand = (n * sumSquared - sum * sum) / ((n - 1.0) * n);
    if (std::isnan(radicand))
        return radicand;
    return std::sqrt(std::max(0.0, radicand));
}

void meanAndPopulationDeviation(const float* x, std::size_t n, double& mean, double& deviation) {
    if (n == 0) {
        mean = deviation = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    mean = sum(x, n) / double(n);
    // Deviations from the mean, not the difference of two large sums: a steady background
    // has a tiny spread next to its level.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double d0 = double(x[i]) - mean, d1 = double(x[i + 1]) - mean;
        const double d2 = double(x[i + 2]) - mean, d3 = double(x[i + 3]) - mean;
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; i < n; ++i) {
        const double d = double(x[i]) - mean;
        s0 += d * d;
    }
    deviation = std::sqrt(((s0 + s1) + (s2 + s3)) / double(n));
}

void add(const float* a, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i];
}

void multiply(const float* a, const float* b, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

void scale(const float* x, float factor, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = x[i] * factor;
}

void divide(const float* x, float divisor, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = x[i] / divisor;
}

void absolute(const float* x, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fabs(x[i]);
}

void clip(const float* x, float low, float high, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i];
        out[i] = v < low ? low : (v > high ? high : v);
    }
}

void complexMagnitudes(const SplitComplex& in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::sqrt(in.realp[i] * in.realp[i] + in.imagp[i] * in.imagp[i]);
}

float decibels(float x, float reference, DecibelKind kind) {
    const float factor = kind == DecibelKind::Amplitude ? 20.0f : 10.0f;
    return factor * std::log10(x / reference);
}

void decibels(const float* x, float reference, DecibelKind kind, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = decibels(x[i], reference, kind);
}

void sortIndicesAscending(const float* x, std::uint32_t* indices, std::size_t n) {
    std::iota(indices, indices + n, std::uint32_t{0});
    std::sort(indices, indices + n, [x](std::uint32_t a, std::uint32_t b) {
        const float va = x[a], vb = x[b];
        const bool na = std::isnan(va), nb = std::isnan(vb);
        if (na != nb)
            return nb; // numbers before NaN
        if (na)
            return a < b;
        return va < vb || (va == vb && a < b);
    });
}

namespace {

// Puts the value of ascending rank k of a[lo .. hi-1] at a[k], smaller or equal values before
// it and greater or equal ones after. A quickselect whose partition moves every element with
// a conditional increment instead of a branch: spectra are in no particular order, and
// mispredicted comparisons would otherwise cost more than the comparisons themselves.
void selectRank(float* a, std::size_t lo, std::size_t hi, std::size_t k) {
    while (hi - lo > 16) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const float x = a[lo], y = a[mid], z = a[hi - 1];
        const float pivot = std::max(std::min(x, y), std::min(std::max(x, y), z)); // median of three
        std::size_t store = lo;
        for (std::size_t i = lo; i < hi; ++i) {
            const float v = a[i];
            a[i] = a[store];
            a[store] = v;
            store += v < pivot;
        }
        if (store == lo) {
            // Nothing below the pivot: it is the smallest value. Gather its equals in front.
            for (std::size_t i = lo; i < hi; ++i) {
                const float v = a[i];
                a[i] = a[store];
                a[store] = v;
                store += v <= pivot;
            }
            if (k < store)
                return; // a[k] equals the pivot
        }
        if (k < store)
            hi = store;
        else
            lo = store;
    }
    std::sort(a + lo, a + hi);
}

} // namespace

float meanOfRankedRange(const float* x, std::size_t n, std::size_t first, std::size_t last, float* scratch) {
    if (n == 0 || first > last || last >= n)
        return std::numeric_limits<float>::quiet_NaN();
    std::copy(x, x + n, scratch);
    // Everything from rank `first` up to the right, then, within that, everything above
    // `last` further right: what lies between is exactly the requested slice of the order.
    selectRank(scratch, 0, n, first);
    if (last + 1 < n)
        selectRank(scratch, first, n, last);
    double s = 0.0;
    for (std::size_t i = first; i <= last; ++i)
        s += scratch[i];
    return static_cast<float>(s / double(last - first + 1));
}

} // namespace platform::dsp
