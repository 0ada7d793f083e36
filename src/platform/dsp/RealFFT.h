#pragma once
// Forward FFT of a real block in the packed split-complex format the analysis is written for.
//
// For a block x of n = 2^log2n real samples with discrete Fourier transform
// X(k) = sum_j x[j] e^(-2 pi i j k / n), forward() writes n/2 complex values:
//   realp[0] = 2 X(0)        (0 Hz, real)
//   imagp[0] = 2 X(n/2)      (half the sampling rate, real: packed into the spare slot)
//   realp[k] + i imagp[k] = 2 X(k)   for k = 1 .. n/2 - 1
// The factor 2 and the packing are part of the contract: levels and thresholds downstream
// were tuned on exactly these numbers.
//
// Plans are made once per size for the whole process (planning is slow and not thread-safe
// in the library, so it happens under one lock); each RealFFT owns its own aligned work
// buffers, so two objects may transform at the same time on different threads. One object
// is used by one thread at a time. forward() does not allocate.

#include <cstddef>
#include <cstdint>

struct fftwf_plan_s;

namespace platform::dsp {

struct SplitComplex {
    float* realp = nullptr;
    float* imagp = nullptr;
};

class RealFFT {
public:
    // Largest order accepted (2^16 samples); larger requests make an invalid object.
    static constexpr unsigned kMaximumLog2n = 16;

    // 1 <= log2n <= kMaximumLog2n; anything else gives an object with valid() false.
    explicit RealFFT(unsigned log2n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    bool valid() const { return plan_ != nullptr; }
    unsigned log2n() const { return log2n_; }
    std::size_t size() const { return n_; }

    // Transforms size() samples of `input` into out.realp[0 .. n/2-1] and out.imagp[0 .. n/2-1]
    // (packed as above). `input` may alias neither output array. Does nothing when !valid().
    void forward(const float* input, SplitComplex out);

    // The order of the smallest power of two that holds n samples: ceil(log2 n), 0 for n <= 1.
    static unsigned orderFor(std::size_t n);

private:
    unsigned log2n_ = 0;
    std::size_t n_ = 0;
    fftwf_plan_s* plan_ = nullptr;
    float* in_ = nullptr;
    float* out_ = nullptr; // n/2 + 1 interleaved complex values
};

} // namespace platform::dsp
