// The numeric helpers of the block analysis and of the voice-command recorder
// (RozeAnalysisMath.h).

#include "audio/RozeAnalysisMath.h"

#include "audio/TextFormat.h"
#include "platform/Log.h"
#include "platform/dsp/VectorMath.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace audio::roze {
namespace dsp = platform::dsp;

// Working forward in place loses nothing, because the write index i never passes the read index
// 2i: frames (2, 4), (6, 8) become 3, 7. The second half of the buffer keeps its old samples.
void convertToMono(float* data, std::uint32_t numberOfFrames, std::uint32_t numberOfChannels) {
    if (!data || numberOfChannels != 2)
        return;
    for (std::uint32_t i = 0; i < numberOfFrames; ++i)
        data[i] = (data[2 * i] + data[2 * i + 1]) * 0.5f;
}

// packetCount must already include this block, and all blocks must share one length, since the
// divisor is numberOfFrames x packetCount. The caller owns both running sums and must start them
// at zero; on a null pointer they and the outputs stay as they were.
void meanAndStandardDeviationOfInput(const float* input, float* workingBuffer, std::uint32_t numberOfFrames,
                                     double packetCount, double& sumSamples, double& sumSamplesSquared,
                                     float& outputMean, float& outputStandardDeviation) {
    if (!input || !workingBuffer)
        return;
    dsp::absolute(input, workingBuffer, numberOfFrames);
    sumSamples += dsp::sum(workingBuffer, numberOfFrames);
    sumSamplesSquared += dsp::sumOfSquares(workingBuffer, numberOfFrames);
    const double observations = double(numberOfFrames) * packetCount;
    outputMean = static_cast<float>(sumSamples / observations);
    // Dividing by n(n - 1) gives the sample deviation, so at least two observations are needed:
    // levels 1 and 3 give sqrt((10 x 2 - 4 x 4) / (2 x 1)) = 1.41.
    outputStandardDeviation = static_cast<float>(std::sqrt(
        (sumSamplesSquared * observations - sumSamples * sumSamples) / (observations * (observations - 1.0))));
}

float standardDeviation(float sum, float sumSquared, float observations) {
    const float n = observations;
    return std::sqrt((n * sumSquared - sum * sum) / ((n - 1.0f) * n));
}

void standardDeviationAndMeanOfVector(const float* vector, std::uint32_t length, float& outputMean,
                                      float& outputStdDev) {
    if (!vector)
        return;
    outputMean = dsp::mean(vector, length);
    outputStdDev = standardDeviation(static_cast<float>(dsp::sum(vector, length)),
                                     static_cast<float>(dsp::sumOfSquares(vector, length)), float(length));
}

std::uint32_t calculateChecksumOfFloatArray(const float* data, std::uint32_t elements, std::uint32_t withStride) {
    // The product is taken in 64 bits because 65,536 x 65,536 would wrap to 0 in 32 bits and pass
    // for an empty array.
    if (!data || std::uint64_t{elements} * withStride == 0)
        return 0;
    std::uint32_t sum = 0;
    // The shift makes the sum depend on position: two values of 1.0f give 0x3F800000 + 0x7F000000
    // = 0xBE800000. Shifting a 32-bit value by 32 or more is undefined, hence the mod.
    for (std::uint32_t i = 0; i < elements; ++i)
        sum += std::bit_cast<std::uint32_t>(data[std::size_t{i} * withStride]) << (i % 32);
    return sum;
}

std::string getLargestTimeInterval(const TimingList& timestampArray) {
    std::string label;
    double longest = -std::numeric_limits<double>::infinity();
    double previous = 0;
    for (std::size_t i = 0; i < timestampArray.size(); ++i) {
        // The times are cumulative, so a step is the difference from the entry before. Times 0.1,
        // 0.5, 0.6 give steps 0.1, 0.4, 0.1 and the second label wins; on a tie the earlier label
        // stays.
        const double length = i == 0 ? timestampArray[i].second : timestampArray[i].second - previous;
        previous = timestampArray[i].second;
        if (length > longest) {
            longest = length;
            label = timestampArray[i].first;
        }
    }
    // Without entries the search value is still minus infinity, which would otherwise be printed.
    if (timestampArray.empty())
        longest = 0;
    return textFormat("'%s': %f", label.c_str(), longest);
}

void dumpFloatArray(const float* data, std::uint32_t numberOfElements) {
    if (!data)
        return;
    std::string text;
    for (std::uint32_t i = 0; i < numberOfElements; ++i) {
        if (i > 0 && i % 16 == 0)
            text += "\n";
        // The trailing spaces guarantee ten characters to cut, so the columns line up: 0.5 takes
        // eight places and two blanks, while 1234.5 loses its last digit.
        text += textFormat("%f        ", double(data[i])).substr(0, 10);
    }
    ADX_LOG("%s", text.c_str());
}

void dumpFloatArray(const float* data, std::uint32_t elements, const std::string& name) {
    if (!data)
        return;
    std::string text = name;
    text += ":\n";
    for (std::uint32_t i = 0; i < elements; ++i) {
        if (i > 0)
            text += " ";
        text += textFormat("%8s", textFormat("%0.4f", double(data[i])).c_str());
    }
    ADX_LOG("%s", text.c_str());
}

void dumpComplexArray(const dsp::SplitComplex& data, std::uint32_t elements, const std::string& name) {
    if (!data.realp || !data.imagp)
        return;
    std::string text = name;
    text += ":\n";
    for (std::uint32_t i = 0; i < elements; ++i) {
        if (i > 0)
            text += " ";
        text += textFormat("(%.2f %.2f)", double(data.realp[i]), double(data.imagp[i]));
    }
    platform::Log::writeLine(text);
}

} // namespace audio::roze
