/*
 * Holds one audio block's analysis results as a block of scalar values plus four per-bin float
 * arrays laid end to end in a single allocation. The constructor fixes the array sizes, the copy
 * operations duplicate buffer and scalars together, and the array setters declared in the header
 * all go through one bounded copy. The rest logs non-finite values and renders the packet as text.
 */
#include "audio/RozeSamplePacket.h"

#include "audio/TextFormat.h"
#include "frame/Common.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
RozeSamplePacket::RozeSamplePacket(double sampleRate, std::int64_t numberOfFrames)
    : numberOfFrames_(numberOfFrames), sampleRate_(sampleRate) {
    // Integer division drops an odd frame, so 1,025 frames give 512 bins; a length of 1, zero or
    // below gives none.
    bins_ = numberOfFrames > 1 ? static_cast<std::size_t>(numberOfFrames / 2) : 0;
    // With 256 frames there are 128 bins but room for 512; with 4,096 both are 2,048, and the
    // buffer holds 8,192 floats.
    room_ = std::max(bins_, kMinimumArrayRoom);
    arrays_ = std::make_unique<float[]>(4 * room_); // zeroed
}

RozeSamplePacket::RozeSamplePacket(const RozeSamplePacket& other)
    : numberOfFrames_(other.numberOfFrames_), sampleRate_(other.sampleRate_), bins_(other.bins_), room_(other.room_),
      arrays_(std::make_unique<float[]>(4 * other.room_)), v_(other.v_) {
    std::memcpy(arrays_.get(), other.arrays_.get(), 4 * room_ * sizeof(float));
}

RozeSamplePacket& RozeSamplePacket::operator=(const RozeSamplePacket& other) {
    if (this == &other)
        return *this;
    // An equal room keeps the present buffer, so pointers from the array getters stay valid; a
    // different one frees it and leaves them dangling.
    if (room_ != other.room_)
        arrays_ = std::make_unique<float[]>(4 * other.room_);
    numberOfFrames_ = other.numberOfFrames_;
    sampleRate_ = other.sampleRate_;
    bins_ = other.bins_;
    room_ = other.room_;
    // The size uses the room just taken from the source, so this must follow that assignment.
    std::memcpy(arrays_.get(), other.arrays_.get(), 4 * room_ * sizeof(float));
    v_ = other.v_;
    return *this;
}

void RozeSamplePacket::copyInto(int which, const float* values) {
    // A null source leaves the array as it was; memmove allows a source overlapping the packet's
    // own buffer.
    if (values && bins_ > 0)
        std::memmove(array(which), values, bins_ * sizeof(float));
}

void RozeSamplePacket::checkFloatValue(double value) {
    if (std::isnan(value))
        ADX_LOG("NaN");
    else if (std::isinf(value))
        ADX_LOG("Infinity");
}

std::string RozeSamplePacket::description() const {
    std::string text = textFormat(
        "Time: %s\t\tTime into recording: %.3f\t\tInterval: %.3f\tFreq/Bin: %.0f\tMean Db: %.3f\tPeak Db: %.3f\t"
        "tfrBg Mag: %f\ttfrBg MagSDev: %f\ntfrMean Mag: %f\ttfrPeak Mag: %f\ttfrStd Dev Mag: %f",
        frame::Common::getDateString(v_.timestamp_, "HH':'mm':'ss.SSS").c_str(), v_.currentTime_, v_.interval_,
        v_.frequencyPerBin_, v_.meanDecibels_, v_.peakDecibels_, v_.tfrBackgroundNoiseLevelMag_,
        v_.tfrBackgroundNoiseLevelMagStandardDeviation_, v_.tfrMeanOfMagnitudes_, v_.tfrPeakOfMagnitudes_,
        v_.tfrStandardDeviationOfMagnitudes_);
    // A NaN duration fails this comparison too, so the hill section is then left out.
    if (v_.tfrHillTotalDuration_ > 0) {
        text += textFormat(
            "\nHILL STATS\tTotal Dur: %f\tStarting Magnitude:%f\nHILL ASCENT\tDur: %f\tSlope: %f\t\tMag: %f\tStd: %f\t"
            "Freq: %f\nHILL DESCENT\tDur: %f\tSlope: %f\tMag: %f\tStd: %f\tFreq: %f\nPLATEAUS\t\tPeak Dur: %f\t "
            "Valley Dur: %f\t Middle Dur: %f\t Leading Dur: %f",
            v_.tfrHillTotalDuration_, v_.tfrHillStartingMagnitude_, v_.tfrHillAscentDuration_, v_.tfrHillAscentSlope_,
            v_.tfrHillAscentMaximumMag_, v_.tfrHillAscentMeanStdOverBg_, v_.tfrHillAscentMeanFrequency_,
            v_.tfrHillDescentDuration_, v_.tfrHillDescentSlope_, v_.tfrHillDescentMinimumMag_,
            v_.tfrHillDescentMeanStdOverBg_, v_.tfrHillDescentMeanFrequency_, v_.tfrHillPeakPlateauDuration_,
            v_.tfrHillValleyPlateauDuration_, v_.tfrHillMiddleFlipFlopping_, v_.tfrHillLeadingFlipFlopping_);
        text += v_.tfrHillPeaks_.description();
    }
    return text;
}

} // namespace audio
