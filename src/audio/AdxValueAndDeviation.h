#pragma once
// A mean and a standard deviation that are either stored as given or, with statistics on,
// maintained from the values passed to setMean(). One of the analysis toolkit's records;
// nothing creates one at present.

#include <cstdint>
#include <string>

namespace audio {

class AdxValueAndDeviation {
public:
    bool bMaintainStatistics() const { return bMaintainStatistics_; }
    void setBMaintainStatistics(bool on) { bMaintainStatistics_ = on; }

    // Stores the value; with statistics on, also counts it into the running sums.
    void setMean(double value);
    // The stored value, or with statistics on the mean of the values counted.
    double mean() const;
    void setStddev(double value) { stddev_ = value; }
    // The stored value, or with statistics on the sample deviation of the values counted.
    double stddev() const;

    std::string description() const;

private:
    std::int64_t count_ = 0;
    float sum_x1_ = 0;
    float sum_x2_ = 0;
    bool bMaintainStatistics_ = false;
    double mean_ = 0;
    double stddev_ = 0;
};

} // namespace audio
