#pragma once
// A second-order (biquad) IIR filter on float audio, with its own state for each of up to
// two channels, so a stream filtered block by block sounds as if filtered whole. The
// subclasses compute the coefficients of the usual shapes from a frequency, a Q and, for
// three of them, a gain; a filter whose coefficients were never computed outputs silence.
//
// One instance is used by one queue at a time (the engine queue, or the recorder's path);
// it takes no lock and filtering does not allocate.

#include "platform/dsp/Biquad.h"

#include <cstdint>

namespace audio {

class NVDSP {
public:
    explicit NVDSP(float samplingRate);
    virtual ~NVDSP() = default;
    NVDSP(const NVDSP&) = delete;
    NVDSP& operator=(const NVDSP&) = delete;

    float samplingRate() const { return samplingRate_; }

    // Interleaved samples, in place: 1 channel filters channel 0, 2 channels filter left with
    // state 0 and right with state 1; any other count is logged and left unchanged.
    void filterData(float* data, std::uint32_t numFrames, std::uint32_t numChannels);
    // One channel's contiguous samples, in place, with that channel's state (0 or 1).
    void filterContiguousData(float* data, std::uint32_t numFrames, std::uint32_t channel);

    static void applyGain(float* data, std::uint32_t length, float gain);
    // Splits `length` interleaved stereo frames into two buffers, and back.
    static void deinterleave(const float* data, float* left, float* right, std::uint32_t length);
    static void interleave(float* data, const float* left, const float* right, std::uint32_t length);

    // omega = 2 pi frequency / samplingRate, omegaS = sin, omegaC = cos, alpha = omegaS / (2 Q).
    void intermediateVariables(float frequency, float Q);
    // Copies b0, b1, b2, a1, a2 (already divided by a0) into the coefficients and checks
    // their stability.
    void setCoefficients();
    // Logs when |a1| is not below 1 + a2 or |a2| is not below 1; the coefficients stay in use.
    void stabilityWarning() const;
    void logCoefficients() const;

    // b0, b1, b2, a1, a2, all divided by a0.
    const float* coefficients() const { return coefficients_; }
    float omega() const { return omega_; }
    float omegaS() const { return omegaS_; }
    float omegaC() const { return omegaC_; }
    float alpha() const { return alpha_; }
    float a0() const { return a0_; }

protected:
    // Recomputes the coefficients from the subclass's properties (nothing while the
    // frequency or the Q is 0).
    virtual void calculateCoefficients() {}

    const float zero_ = 0.0f;
    const float one_ = 1.0f;
    float omega_ = 0, omegaS_ = 0, omegaC_ = 0, alpha_ = 0;
    float a0_ = 0, a1_ = 0, a2_ = 0, b0_ = 0, b1_ = 0, b2_ = 0;

private:
    float samplingRate_;
    float coefficients_[5] = {0, 0, 0, 0, 0};
    platform::dsp::BiquadCoefficients biquad_;
    // The last two inputs and outputs of each channel.
    float gInputKeepBuffer_[2][2] = {{0, 0}, {0, 0}};
    float gOutputKeepBuffer_[2][2] = {{0, 0}, {0, 0}};
};

} // namespace audio
