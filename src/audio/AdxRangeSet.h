#pragma once
// A rise-and-fall statistic: the mean and deviation of rise values and of fall values. With
// bMaintainStatistics off the four values are plain stored numbers; with it on every mean set
// is also accumulated, and the getters answer the running mean and deviation of all the
// values set so far. Nothing in the running system makes one.

#include <cstdint>
#include <string>

namespace audio {

class AdxRangeSet {
public:
    AdxRangeSet() = default;

    bool bMaintainStatistics() const { return bMaintainStatistics_; }
    void setBMaintainStatistics(bool maintain) { bMaintainStatistics_ = maintain; }

    std::int64_t countA() const { return countA_; }
    std::int64_t countD() const { return countD_; }
    float sumA_x1() const { return sumA_x1_; }
    float sumA_x2() const { return sumA_x2_; }
    float sumD_x1() const { return sumD_x1_; }
    float sumD_x2() const { return sumD_x2_; }

    // Stores the value; with statistics on, also adds it (and its square, in single
    // precision) to the rise sums.
    void setAscentMean(double value);
    // Statistics off: the stored value; on: the mean of the values set (NaN before any).
    double ascentMean() const;
    void setAscentStddev(double value) { ascentStddev_ = value; }
    // Statistics off: the stored value; on: the sample deviation of the values set (NaN with
    // fewer than two).
    double ascentStddev() const;

    void setDescentMean(double value);
    double descentMean() const;
    void setDescentStddev(double value) { descentStddev_ = value; }
    double descentStddev() const;

    // "ascentMean: %f\tascentStddev: %f\tdescentMean: %f\tdescentStddev: %f\t"
    std::string description() const;

    // sqrt((n Σx² − (Σx)²) / ((n − 1) n)) in single precision; NaN for n below 2. A numerator
    // that rounding leaves just below zero (equal values) counts as zero.
    static float runningStandardDeviation(std::int64_t n, float sum, float sumOfSquares);

private:
    std::int64_t countA_ = 0;
    std::int64_t countD_ = 0;
    float sumA_x1_ = 0;
    float sumA_x2_ = 0;
    float sumD_x1_ = 0;
    float sumD_x2_ = 0;
    bool bMaintainStatistics_ = false;
    double ascentMean_ = 0;
    double ascentStddev_ = 0;
    double descentMean_ = 0;
    double descentStddev_ = 0;
};

} // namespace audio
