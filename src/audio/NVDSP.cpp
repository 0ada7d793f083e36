/*
 * Runs a biquad filter over float samples in place and supplies the arithmetic its subclasses
 * share. A subclass calls intermediateVariables, fills b0_ to a2_ from the results, divides them
 * by a0_ and calls setCoefficients, which puts them into use for filtering. Each channel's history
 * is kept between calls, so the blocks of a stream must be passed in order.
 */
#include "audio/NVDSP.h"

#include "platform/Log.h"

#include <cmath>
#include <numbers>

namespace audio {

NVDSP::NVDSP(float samplingRate) : samplingRate_(samplingRate) {}

void NVDSP::filterData(float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
    if (!data)
        return;
    switch (numChannels) {
    case 1:
        platform::dsp::biquadFilter(data, numFrames, 1, biquad_, gInputKeepBuffer_[0], gOutputKeepBuffer_[0]);
        break;
    case 2:
        // Each channel is filtered where it lies, every second float, rather than split out
        // and interleaved back: the same numbers without two temporary buffers per call.
        platform::dsp::biquadFilter(data, numFrames, 2, biquad_, gInputKeepBuffer_[0], gOutputKeepBuffer_[0]);
        // Starting one float in with a stride of 2 picks out the right channel.
        platform::dsp::biquadFilter(data + 1, numFrames, 2, biquad_, gInputKeepBuffer_[1], gOutputKeepBuffer_[1]);
        ADX_LOG("free(left); free(right);");
        break;
    default:
        ADX_LOG("WARNING: Unsupported number of channels %u", numChannels);
        break;
    }
}

void NVDSP::filterContiguousData(float* data, std::uint32_t numFrames, std::uint32_t channel) {
    if (!data)
        return;
    if (channel > 1) {
        ADX_LOG("WARNING: Unsupported channel %u", channel);
        return;
    }
    platform::dsp::biquadFilter(data, numFrames, 1, biquad_, gInputKeepBuffer_[channel], gOutputKeepBuffer_[channel]);
}

void NVDSP::applyGain(float* data, std::uint32_t length, float gain) {
    for (std::uint32_t i = 0; i < length; ++i)
        data[i] *= gain;
}

void NVDSP::deinterleave(const float* data, float* left, float* right, std::uint32_t length) {
    // length counts frames, so data holds twice as many floats: L0 R0 L1 R1 splits into L0 L1 and
    // R0 R1.
    for (std::uint32_t i = 0; i < length; ++i) {
        left[i] = data[2 * i];
        right[i] = data[2 * i + 1];
    }
}

void NVDSP::interleave(float* data, const float* left, const float* right, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        data[2 * i] = left[i];
        data[2 * i + 1] = right[i];
    }
}

void NVDSP::intermediateVariables(float frequency, float Q) {
    // Both samplingRate_ and Q are divisors and must not be 0. For example, 12000 Hz at a rate of
    // 48000 with Q 0.5 gives omega pi / 2, omegaS 1 and alpha 1.
    omega_ = static_cast<float>(2.0 * std::numbers::pi * frequency / samplingRate_);
    omegaS_ = std::sin(omega_);
    omegaC_ = std::cos(omega_);
    alpha_ = omegaS_ / (2.0f * Q);
}

void NVDSP::setCoefficients() {
    coefficients_[0] = b0_;
    coefficients_[1] = b1_;
    coefficients_[2] = b2_;
    coefficients_[3] = a1_;
    coefficients_[4] = a2_;
    // The channel histories are not cleared, so a property changed in mid-stream carries on from
    // the last samples.
    biquad_ = {b0_, b1_, b2_, a1_, a2_};
    stabilityWarning();
}

void NVDSP::stabilityWarning() const {
    // The comparison is negated so that NaN coefficients, for which it is false, are reported too.
    if (!(std::fabs(a1_) < 1.0f + a2_)) {
        ADX_LOG("|a1| < 1 + a2 ");
        ADX_LOG("Warning: a1 is unstable\n");
    }
    if (!(std::fabs(a2_) < 1.0f)) {
        ADX_LOG("|a2| < 1");
        ADX_LOG("Warning: a2 is unstable\n");
    }
}

void NVDSP::logCoefficients() const {
    ADX_LOG("coefficients: b0 %f b1 %f b2 %f a1 %f a2 %f (a0 %f)", b0_, b1_, b2_, a1_, a2_, a0_);
    ADX_LOG("|a1| < 1 + a2: %s", std::fabs(a1_) < 1.0f + a2_ ? "YES" : "NO");
    ADX_LOG("|a2| < 1: %s", std::fabs(a2_) < 1.0f ? "YES" : "NO");
}

} // namespace audio
