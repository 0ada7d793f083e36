/*
 * Holds one mono block in a zero-filled buffer whose size is fixed at construction, and reports on
 * it as a checksum or as text. Both reports hand the whole buffer to static helpers, so samples
 * beyond numFrames() are included.
 */
#include "audio/RozeAnalysisPacket.h"

#include "audio/TextFormat.h"

#include <bit>
#include <cstring>

namespace audio {

RozeAnalysisPacket::RozeAnalysisPacket(std::int32_t capacity) {
    if (capacity > 0) {
        size_ = capacity;
        audioData_ = std::make_unique<float[]>(static_cast<size_t>(capacity));
    }
}

std::uint32_t RozeAnalysisPacket::audioDataChecksum() const {
    return calculateChecksumOfFloatArray(audioData_.get(), size_);
}

std::string RozeAnalysisPacket::description() const {
    return stringFloatArray(audioData_.get(), size_);
}

std::uint32_t RozeAnalysisPacket::calculateChecksumOfFloatArray(const float* data, std::int32_t elements) {
    if (elements < 1 || !data)
        return 0;
    std::uint32_t sum = 0;
    // The rotation keeps the sign bit by moving it to the bottom: 1.0f adds 0x7F000000 and -1.0f
    // adds 0x7F000001. The order of the samples does not affect the sum.
    for (std::int32_t i = 0; i < elements; ++i)
        sum += std::rotl(std::bit_cast<std::uint32_t>(data[i]), 1);
    return sum;
}

std::string RozeAnalysisPacket::stringFloatArray(const float* data, std::int32_t numberOfElements) {
    std::string text;
    if (!data)
        return text;
    for (std::int32_t i = 0; i < numberOfElements; ++i) {
        if (i > 0 && i % 16 == 0)
            text += "\n";
        // Digits are cut, not rounded, and nothing separates neighbours: 0.123456 becomes
        // "0.1234".
        text += textFormat("%f    ", data[i]).substr(0, 6);
    }
    return text;
}

} // namespace audio
