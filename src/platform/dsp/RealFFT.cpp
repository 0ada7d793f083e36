#include "platform/dsp/RealFFT.h"

#include "platform/Log.h"

#include <cstring>
#include <fftw3.h>
#include <map>
#include <mutex>

namespace platform::dsp {
namespace {

// Plans live for the process: they are made once per size and shared by every RealFFT of
// that size. Executing a shared plan on other (equally aligned) arrays is thread-safe;
// making one is not, hence the lock.
std::mutex& planLock() {
    static std::mutex* m = new std::mutex; // leaked: transforms may still run during exit
    return *m;
}

fftwf_plan planFor(unsigned log2n, float* in, fftwf_complex* out) {
    static auto* plans = new std::map<unsigned, fftwf_plan>;
    std::lock_guard lock(planLock());
    auto it = plans->find(log2n);
    if (it != plans->end())
        return it->second;
    const int n = 1 << log2n;
    // Estimated rather than measured plans: the same numbers on every run and every machine,
    // so a detector decision near a threshold does not depend on which algorithm won a race.
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (p)
        plans->emplace(log2n, p);
    return p;
}

} // namespace

unsigned RealFFT::orderFor(std::size_t n) {
    unsigned order = 0;
    while ((std::size_t{1} << order) < n)
        ++order;
    return order;
}

RealFFT::RealFFT(unsigned log2n) {
    if (log2n < 1 || log2n > kMaximumLog2n) {
        ADX_LOG("FFT order %u is outside 1..%u", log2n, kMaximumLog2n);
        return;
    }
    log2n_ = log2n;
    n_ = std::size_t{1} << log2n;
    in_ = fftwf_alloc_real(n_);
    out_ = reinterpret_cast<float*>(fftwf_alloc_complex(n_ / 2 + 1));
    if (!in_ || !out_) {
        ADX_LOG("FFT buffers of %zu samples could not be allocated", n_);
        return;
    }
    plan_ = reinterpret_cast<fftwf_plan_s*>(planFor(log2n, in_, reinterpret_cast<fftwf_complex*>(out_)));
    if (!plan_)
        ADX_LOG("FFT plan of order %u could not be made", log2n);
}

RealFFT::~RealFFT() {
    if (in_)
        fftwf_free(in_);
    if (out_)
        fftwf_free(out_);
}

void RealFFT::forward(const float* input, SplitComplex out) {
    if (!plan_)
        return;
    std::memcpy(in_, input, n_ * sizeof(float));
    fftwf_execute_dft_r2c(reinterpret_cast<fftwf_plan>(plan_), in_, reinterpret_cast<fftwf_complex*>(out_));
    const std::size_t half = n_ / 2;
    const float* c = out_;
    out.realp[0] = 2.0f * c[0];
    out.imagp[0] = 2.0f * c[2 * half];
    for (std::size_t k = 1; k < half; ++k) {
        out.realp[k] = 2.0f * c[2 * k];
        out.imagp[k] = 2.0f * c[2 * k + 1];
    }
}

} // namespace platform::dsp
