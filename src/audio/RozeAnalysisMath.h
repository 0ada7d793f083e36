#pragma once
// The numeric helpers of the block analysis and of the voice-command recorder: mono
// conversion, running levels, means and deviations, checksums of sample blocks, the longest
// step of a block's timing list and diagnostic dumps. Pure functions of their arguments (the
// dumps write to the log).

#include "platform/dsp/RealFFT.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audio::roze {

// One timed step of a block: a label and the seconds since the block's start.
using TimingList = std::vector<std::pair<std::string, double>>;

// Two channels: sample i becomes the mean of the interleaved pair (2i, 2i+1), in place.
// Any other channel count leaves the data alone.
void convertToMono(float* data, std::uint32_t numberOfFrames, std::uint32_t numberOfChannels);
// Running level of a recording made block by block: |x| of the block into the working
// buffer, its sum and sum of squares added to the running sums; with M = N x packetCount
// observations, the mean and deviation of all of them so far.
void meanAndStandardDeviationOfInput(const float* input, float* workingBuffer, std::uint32_t numberOfFrames,
                                     double packetCount, double& sumSamples, double& sumSamplesSquared,
                                     float& outputMean, float& outputStandardDeviation);
// sqrt((n sumSq - sum^2) / ((n - 1) n))
float standardDeviation(float sum, float sumSquared, float observations);
void standardDeviationAndMeanOfVector(const float* vector, std::uint32_t length, float& outputMean,
                                      float& outputStdDev);
// For every stride-th element i: its bit pattern shifted left by i mod 32, summed with
// 32-bit wrap-around; 0 when elements x stride is 0.
std::uint32_t calculateChecksumOfFloatArray(const float* data, std::uint32_t elements, std::uint32_t withStride);
// "'LABEL': SECONDS" of the longest step of a block's timing list.
std::string getLargestTimeInterval(const TimingList& timestampArray);
// Diagnostic dumps.
void dumpFloatArray(const float* data, std::uint32_t numberOfElements);
void dumpFloatArray(const float* data, std::uint32_t elements, const std::string& name);
void dumpComplexArray(const platform::dsp::SplitComplex& data, std::uint32_t elements, const std::string& name);

} // namespace audio::roze
