/*
 * Keeps separate running statistics for rises and falls, each as a count, a sum and a sum of
 * squares, so no history of values is held and the getters work out mean and deviation on each
 * call.
 */
#include "audio/AdxRangeSet.h"

#include "audio/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio {

float AdxRangeSet::runningStandardDeviation(std::int64_t n, float sum, float sumOfSquares) {
    if (n < 2)
        return std::numeric_limits<float>::quiet_NaN();
    const float count = static_cast<float>(n);
    // For the values 2 and 4, n is 2, the sum 6 and the squares 20: the numerator is 2 * 20 - 36 =
    // 4, the divisor 2, the result sqrt(2).
    const float numerator = count * sumOfSquares - sum * sum;
    return std::sqrt(std::max(numerator, 0.0f) / ((count - 1.0f) * count));
}

void AdxRangeSet::setAscentMean(double value) {
    // A value set while statistics are off never enters the sums; switching them off keeps the
    // sums, so switching on again resumes from there.
    if (bMaintainStatistics_) {
        countA_ += 1;
        const float v = static_cast<float>(value);
        sumA_x1_ += v;
        sumA_x2_ += v * v;
    }
    ascentMean_ = value;
}

double AdxRangeSet::ascentMean() const {
    if (!bMaintainStatistics_)
        return ascentMean_;
    return static_cast<double>(sumA_x1_) / static_cast<double>(countA_);
}

double AdxRangeSet::ascentStddev() const {
    if (!bMaintainStatistics_)
        return ascentStddev_;
    return runningStandardDeviation(countA_, sumA_x1_, sumA_x2_);
}

void AdxRangeSet::setDescentMean(double value) {
    if (bMaintainStatistics_) {
        countD_ += 1;
        const float v = static_cast<float>(value);
        sumD_x1_ += v;
        sumD_x2_ += v * v;
    }
    // Stored in both modes, so with statistics off the getter answers the last value set.
    descentMean_ = value;
}

double AdxRangeSet::descentMean() const {
    if (!bMaintainStatistics_)
        return descentMean_;
    return static_cast<double>(sumD_x1_) / static_cast<double>(countD_);
}

double AdxRangeSet::descentStddev() const {
    if (!bMaintainStatistics_)
        return descentStddev_;
    return runningStandardDeviation(countD_, sumD_x1_, sumD_x2_);
}

std::string AdxRangeSet::description() const {
    return textFormat("ascentMean: %f\tascentStddev: %f\tdescentMean: %f\tdescentStddev: %f\t", ascentMean(),
                      ascentStddev(), descentMean(), descentStddev());
}

} // namespace audio
