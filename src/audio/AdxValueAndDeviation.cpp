/*
 * Holds one mean and deviation, either as plain stored numbers or worked out on each call from the
 * count and sums that setMean feeds.
 */
#include "audio/AdxValueAndDeviation.h"

#include "audio/TextFormat.h"

#include <cmath>

namespace audio {

void AdxValueAndDeviation::setMean(double value) {
    mean_ = value;
    if (bMaintainStatistics_) {
        ++count_;
        sum_x1_ += static_cast<float>(value);
        sum_x2_ += static_cast<float>(value * value);
    }
}

double AdxValueAndDeviation::mean() const {
    if (!bMaintainStatistics_)
        return mean_;
    return double(sum_x1_) / double(count_);
}

double AdxValueAndDeviation::stddev() const {
    if (!bMaintainStatistics_)
        return stddev_;
    const double n = double(count_);
    // The products are formed in double; the values 2 and 4 give sqrt((2 * 20 - 36) / 2) =
    // sqrt(2).
    return std::sqrt((n * sum_x2_ - double(sum_x1_) * sum_x1_) / ((n - 1.0) * n));
}

std::string AdxValueAndDeviation::description() const {
    return textFormat("<AdxValueAndDeviation: mean: %f   stddev: %f>", mean(), stddev());
}

} // namespace audio
