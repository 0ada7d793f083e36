#pragma once
// One mono block of samples on its way to the analysis, with where it sits in time. Made on
// the engine's queue (or the replay analysis path) and read there; it takes no lock.

#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

class RozeAnalysisPacket {
public:
    // A buffer of `capacity` floats (zeroed); a capacity below 1 gives no buffer.
    explicit RozeAnalysisPacket(std::int32_t capacity);

    RozeAnalysisPacket(const RozeAnalysisPacket&) = delete;
    RozeAnalysisPacket& operator=(const RozeAnalysisPacket&) = delete;

    std::int32_t size() const { return size_; }
    float* audioData() { return audioData_.get(); }
    const float* audioData() const { return audioData_.get(); }

    std::uint32_t numFrames() const { return numFrames_; }
    void setNumFrames(std::uint32_t n) { numFrames_ = n; }
    const platform::Date& dateTimeStamp() const { return dateTimeStamp_; }
    void setDateTimeStamp(const platform::Date& d) { dateTimeStamp_ = d; }
    double timeIntoRecording() const { return timeIntoRecording_; }
    void setTimeIntoRecording(double t) { timeIntoRecording_ = t; }
    double packetCount() const { return packetCount_; }
    void setPacketCount(double c) { packetCount_ = c; }

    // Over all `size` samples of the buffer (see calculateChecksumOfFloatArray).
    std::uint32_t audioDataChecksum() const;

    // The samples as text, sixteen to a line.
    std::string description() const;

    // For each float: its 32-bit pattern rotated left by one bit, added with 32-bit
    // wrap-around. 0 for a count below 1.
    static std::uint32_t calculateChecksumOfFloatArray(const float* data, std::int32_t elements);
    // Each value as "%f    " cut to six characters, sixteen to a line, lines joined by "\n".
    static std::string stringFloatArray(const float* data, std::int32_t numberOfElements);

private:
    std::int32_t size_ = 0;
    std::unique_ptr<float[]> audioData_;
    std::uint32_t numFrames_ = 0;
    platform::Date dateTimeStamp_;
    double timeIntoRecording_ = 0;
    double packetCount_ = 0;
};

} // namespace audio
