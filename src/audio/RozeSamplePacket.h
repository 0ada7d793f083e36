#pragma once
// Everything the analysis of one block produced: levels, background statistics, target-band
// statistics, per-bin interval and baseline means, the hill state and, in the block where a
// sound hill ended, the hill's features and peaks.
//
// Made and filled on the engine's queue and handed to the delegate there; the receiver
// copies it (the copy constructor is deep: it shares no buffer) before using it anywhere
// else. No locks.

#include "audio/RozeHillPeaks.h"
#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

class RozeSamplePacket {
public:
    // The only way to make one: the rate (Hz) and the block length N fix the packet's four
    // per-bin arrays at N/2 zeroed floats each. (Every array has room for at least 512
    // floats, zeroed beyond N/2, so readers that assume the usual 1,024-frame block never
    // read outside it.)
    RozeSamplePacket(double sampleRate, std::int64_t numberOfFrames);
    RozeSamplePacket(const RozeSamplePacket& other);
    RozeSamplePacket& operator=(const RozeSamplePacket& other);
    std::shared_ptr<RozeSamplePacket> copy() const { return std::make_shared<RozeSamplePacket>(*this); }

    double sampleRate() const { return sampleRate_; }
    std::int64_t numberOfFrames() const { return numberOfFrames_; }
    // N/2: the number of entries of each per-bin array that the analysis fills.
    std::size_t binCount() const { return bins_; }

    const platform::Date& timestamp() const { return v_.timestamp_; }
    void setTimestamp(const platform::Date& d) { v_.timestamp_ = d; }
    double currentTime() const { return v_.currentTime_; }
    void setCurrentTime(double v) { v_.currentTime_ = v; }
    double interval() const { return v_.interval_; }
    void setInterval(double v) { v_.interval_ = v; }
    double frequencyPerBin() const { return v_.frequencyPerBin_; }
    void setFrequencyPerBin(double v) { v_.frequencyPerBin_ = v; }
    double meanDecibels() const { return v_.meanDecibels_; }
    void setMeanDecibels(double v) {
        v_.meanDecibels_ = v;
        checkFloatValue(v);
    }
    double peakDecibels() const { return v_.peakDecibels_; }
    void setPeakDecibels(double v) {
        v_.peakDecibels_ = v;
        checkFloatValue(v);
    }

    // The four per-bin arrays: the getters give the packet's own buffer; the setters copy
    // binCount() floats from `values` (the buffer is never adopted).
    float* magMeanOfFrequencyBinsForInterval() { return array(0); }
    const float* magMeanOfFrequencyBinsForInterval() const { return array(0); }
    void setMagMeanOfFrequencyBinsForInterval(const float* values) { copyInto(0, values); }
    float* magMeanOfBaselineFrequencyBinsForInterval() { return array(1); }
    const float* magMeanOfBaselineFrequencyBinsForInterval() const { return array(1); }
    void setMagMeanOfBaselineFrequencyBinsForInterval(const float* values) { copyInto(1, values); }
    float* hillAscentMagMeanOfBins() { return array(2); }
    const float* hillAscentMagMeanOfBins() const { return array(2); }
    void setHillAscentMagMeanOfBins(const float* values) { copyInto(2, values); }
    float* hillDescentMagMeanOfBins() { return array(3); }
    const float* hillDescentMagMeanOfBins() const { return array(3); }
    void setHillDescentMagMeanOfBins(const float* values) { copyInto(3, values); }

    float magMeanOfFrequencyBinsAccumulationInterval() const { return v_.magMeanOfFrequencyBinsAccumulationInterval_; }
    void setMagMeanOfFrequencyBinsAccumulationInterval(float v) { v_.magMeanOfFrequencyBinsAccumulationInterval_ = v; }

    double tfrBackgroundNoiseLevelDecibels() const { return v_.tfrBackgroundNoiseLevelDecibels_; }
    void setTfrBackgroundNoiseLevelDecibels(double v) { v_.tfrBackgroundNoiseLevelDecibels_ = v; }
    double tfrBackgroundNoiseLevelMag() const { return v_.tfrBackgroundNoiseLevelMag_; }
    void setTfrBackgroundNoiseLevelMag(double v) { v_.tfrBackgroundNoiseLevelMag_ = v; }
    double tfrBackgroundNoiseLevelMagStandardDeviation() const {
        return v_.tfrBackgroundNoiseLevelMagStandardDeviation_;
    }
    void setTfrBackgroundNoiseLevelMagStandardDeviation(double v) {
        v_.tfrBackgroundNoiseLevelMagStandardDeviation_ = v;
    }
    double tfrMeanOfMagnitudes() const { return v_.tfrMeanOfMagnitudes_; }
    void setTfrMeanOfMagnitudes(double v) { v_.tfrMeanOfMagnitudes_ = v; }
    void setMeanOfSamples(double v) {
        v_.tfrMeanOfMagnitudes_ = v;
        checkFloatValue(v);
    }
    double tfrPeakOfMagnitudes() const { return v_.tfrPeakOfMagnitudes_; }
    void setTfrPeakOfMagnitudes(double v) { v_.tfrPeakOfMagnitudes_ = v; }
    double tfrStandardDeviationOfMagnitudes() const { return v_.tfrStandardDeviationOfMagnitudes_; }
    void setTfrStandardDeviationOfMagnitudes(double v) { v_.tfrStandardDeviationOfMagnitudes_ = v; }
    void setStandardDeviationOfSamples(double v) {
        v_.tfrStandardDeviationOfMagnitudes_ = v;
        checkFloatValue(v);
    }

    double tfrHillTotalDuration() const { return v_.tfrHillTotalDuration_; }
    void setTfrHillTotalDuration(double v) {
        v_.tfrHillTotalDuration_ = v;
        checkFloatValue(v);
    }
    std::int64_t tfrHillObservations() const { return v_.tfrHillObservations_; }
    void setTfrHillObservations(std::int64_t v) { v_.tfrHillObservations_ = v; }
    const RozeHillPeaks& tfrHillPeaks() const { return v_.tfrHillPeaks_; }
    RozeHillPeaks& tfrHillPeaks() { return v_.tfrHillPeaks_; }
    void setTfrHillPeaks(RozeHillPeaks peaks) { v_.tfrHillPeaks_ = std::move(peaks); }
    double tfrHillStartingMagnitude() const { return v_.tfrHillStartingMagnitude_; }
    void setTfrHillStartingMagnitude(double v) {
        v_.tfrHillStartingMagnitude_ = v;
        checkFloatValue(v);
    }
    // 0 no hill, 1 hill running, 2 a false start closed in this block, 7 first block after an
    // audio interruption or a block-size restart.
    std::int64_t tfrHillState() const { return v_.tfrHillState_; }
    void setTfrHillState(std::int64_t v) { v_.tfrHillState_ = v; }

    double tfrHillAscentDuration() const { return v_.tfrHillAscentDuration_; }
    void setTfrHillAscentDuration(double v) { v_.tfrHillAscentDuration_ = v; }
    double tfrHillAscentSlope() const { return v_.tfrHillAscentSlope_; }
    void setTfrHillAscentSlope(double v) {
        v_.tfrHillAscentSlope_ = v;
        checkFloatValue(v);
    }
    double tfrHillAscentMaximumMag() const { return v_.tfrHillAscentMaximumMag_; }
    void setTfrHillAscentMaximumMag(double v) { v_.tfrHillAscentMaximumMag_ = v; }
    double tfrHillAscentMeanStdOverBg() const { return v_.tfrHillAscentMeanStdOverBg_; }
    void setTfrHillAscentMeanStdOverBg(double v) {
        v_.tfrHillAscentMeanStdOverBg_ = v;
        checkFloatValue(v);
    }
    double tfrHillAscentMeanFrequency() const { return v_.tfrHillAscentMeanFrequency_; }
    void setTfrHillAscentMeanFrequency(double v) { v_.tfrHillAscentMeanFrequency_ = v; }

    double tfrHillDescentDuration() const { return v_.tfrHillDescentDuration_; }
    void setTfrHillDescentDuration(double v) {
        v_.tfrHillDescentDuration_ = v;
        checkFloatValue(v);
    }
    double tfrHillDescentSlope() const { return v_.tfrHillDescentSlope_; }
    void setTfrHillDescentSlope(double v) {
        v_.tfrHillDescentSlope_ = v;
        checkFloatValue(v);
    }
    double tfrHillDescentMinimumMag() const { return v_.tfrHillDescentMinimumMag_; }
    void setTfrHillDescentMinimumMag(double v) { v_.tfrHillDescentMinimumMag_ = v; }
    double tfrHillDescentMeanStdOverBg() const { return v_.tfrHillDescentMeanStdOverBg_; }
    void setTfrHillDescentMeanStdOverBg(double v) {
        v_.tfrHillDescentMeanStdOverBg_ = v;
        checkFloatValue(v);
    }
    double tfrHillDescentMeanFrequency() const { return v_.tfrHillDescentMeanFrequency_; }
    void setTfrHillDescentMeanFrequency(double v) { v_.tfrHillDescentMeanFrequency_ = v; }

    double tfrHillPeakPlateauDuration() const { return v_.tfrHillPeakPlateauDuration_; }
    void setTfrHillPeakPlateauDuration(double v) {
        v_.tfrHillPeakPlateauDuration_ = v;
        checkFloatValue(v);
    }
    double tfrHillValleyPlateauDuration() const { return v_.tfrHillValleyPlateauDuration_; }
    void setTfrHillValleyPlateauDuration(double v) {
        v_.tfrHillValleyPlateauDuration_ = v;
        checkFloatValue(v);
    }
    double tfrHillMiddleFlipFlopping() const { return v_.tfrHillMiddleFlipFlopping_; }
    void setTfrHillMiddleFlipFlopping(double v) { v_.tfrHillMiddleFlipFlopping_ = v; }
    double tfrHillLeadingFlipFlopping() const { return v_.tfrHillLeadingFlipFlopping_; }
    void setTfrHillLeadingFlipFlopping(double v) { v_.tfrHillLeadingFlipFlopping_ = v; }

    // Logs "NaN" or "Infinity" for such a value; the value is kept either way.
    static void checkFloatValue(double value);

    // One line of levels and band statistics; with a hill that ended here, its features and
    // peaks follow.
    std::string description() const;

private:
    static constexpr std::size_t kMinimumArrayRoom = 512;
    float* array(int which) { return arrays_.get() + static_cast<std::size_t>(which) * room_; }
    const float* array(int which) const { return arrays_.get() + static_cast<std::size_t>(which) * room_; }
    void copyInto(int which, const float* values);

    std::int64_t numberOfFrames_ = 0;
    double sampleRate_ = 0;
    std::size_t bins_ = 0;            // N/2
    std::size_t room_ = 0;            // floats per array (at least bins_)
    std::unique_ptr<float[]> arrays_; // the four arrays, one after the other

    // Every scalar field and the peaks, copied as a whole by the copy operations.
    struct Values {
        platform::Date timestamp_;
        double currentTime_ = 0;
        double interval_ = 0;
        double frequencyPerBin_ = 0;
        double meanDecibels_ = 0;
        double peakDecibels_ = 0;
        float magMeanOfFrequencyBinsAccumulationInterval_ = 0;
        double tfrBackgroundNoiseLevelDecibels_ = 0;
        double tfrBackgroundNoiseLevelMag_ = 0;
        double tfrBackgroundNoiseLevelMagStandardDeviation_ = 0;
        double tfrMeanOfMagnitudes_ = 0;
        double tfrPeakOfMagnitudes_ = 0;
        double tfrStandardDeviationOfMagnitudes_ = 0;
        double tfrHillTotalDuration_ = 0;
        std::int64_t tfrHillObservations_ = 0;
        RozeHillPeaks tfrHillPeaks_;
        double tfrHillStartingMagnitude_ = 0;
        std::int64_t tfrHillState_ = 0;
        double tfrHillAscentDuration_ = 0;
        double tfrHillAscentSlope_ = 0;
        double tfrHillAscentMaximumMag_ = 0;
        double tfrHillAscentMeanStdOverBg_ = 0;
        double tfrHillAscentMeanFrequency_ = 0;
        double tfrHillDescentDuration_ = 0;
        double tfrHillDescentSlope_ = 0;
        double tfrHillDescentMinimumMag_ = 0;
        double tfrHillDescentMeanStdOverBg_ = 0;
        double tfrHillDescentMeanFrequency_ = 0;
        double tfrHillPeakPlateauDuration_ = 0;
        double tfrHillValleyPlateauDuration_ = 0;
        double tfrHillMiddleFlipFlopping_ = 0;
        double tfrHillLeadingFlipFlopping_ = 0;
    } v_;
};

} // namespace audio
