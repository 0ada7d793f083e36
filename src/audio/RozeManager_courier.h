#pragma once
// What the audio I/O thread's voice, tone and playback blocks report to the engine's courier
// thread (RozeManager::AudioThreadReport).

#include <cstdint>

namespace audio::roze {

// What the audio I/O thread hands to the courier.
struct AudioThreadReport {
    enum class Kind : std::uint8_t { LevelAdvice, OddSlice, PlaybackChannels, VoicePlaybackEnded, ToneEnded };
    Kind kind = Kind::LevelAdvice;
    float value = 0;
    std::uint32_t count = 0;
    std::uint64_t generation = 0;
};

} // namespace audio::roze
