/*
 * Measures or removes clipping in a block of float samples, treating all channels as one flat
 * array. The queries leave the data alone and take a null pointer as an empty block, while
 * counterClipping rewrites the block and leaves the threshold at 1.0 for later queries.
 */
#include "audio/NVClippingDetection.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace audio {

std::uint32_t NVClippingDetection::getClippedSamples(const float* data, std::uint32_t numFrames,
                                                     std::uint32_t numChannels) const {
    const std::size_t n = std::size_t{numFrames} * numChannels;
    std::uint32_t count = 0;
    // Infinities count as clipped, but NaN compares false and is left out.
    for (std::size_t i = 0; data && i < n; ++i)
        if (std::fabs(data[i]) >= threshold_)
            ++count;
    return count;
}

float NVClippingDetection::getClippedPercentage(const float* data, std::uint32_t numFrames,
                                                std::uint32_t numChannels) const {
    // The result is a fraction from 0 to 1: 3 clipped values in 6 stereo frames give 3 / 12 =
    // 0.25.
    const std::uint32_t clipped = getClippedSamples(data, numFrames, numChannels);
    // Returning here also avoids 0 / 0 for an empty block.
    if (clipped == 0)
        return 0.0f;
    return float(clipped) / float(std::size_t{numFrames} * numChannels);
}

float NVClippingDetection::getClippingSample(const float* data, std::uint32_t numFrames,
                                             std::uint32_t numChannels) const {
    const std::size_t n = std::size_t{numFrames} * numChannels;
    float largest = 0.0f;
    for (std::size_t i = 0; data && i < n; ++i) {
        const float a = std::fabs(data[i]);
        if (a > threshold_ && a > largest)
            largest = a;
    }
    return largest;
}

void NVClippingDetection::counterClipping(float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
    threshold_ = 1.0f;
    if (!data)
        return;
    const std::size_t n = std::size_t{numFrames} * numChannels;
    float largest = 0.0f;
    std::size_t nonFinite = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(data[i]))
            ++nonFinite;
        else
            largest = std::max(largest, std::fabs(data[i]));
    }
    if (nonFinite > 0)
        ADX_LOG("%zu samples are not finite numbers and cannot be scaled down", nonFinite);
    // Scaling by 0.9 brings even the largest float below 1.0 in under 850 rounds; the
    // bound is only a guard.
    for (int round = 0; largest >= threshold_ && round < 1000; ++round) {
        // The peak is measured afresh in each round: 1.2 becomes 1.08, then 0.972, and the loop
        // ends with the whole block at 0.81 of its level.
        largest = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            data[i] *= 0.9f;
            if (std::isfinite(data[i]))
                largest = std::max(largest, std::fabs(data[i]));
        }
    }
}

} // namespace audio
