#pragma once
// The state of the file read's rate converter (RozeManager::FileReadConverterStatus), and the
// file read's buffer size, frame counts and channel conversion, which need no engine.

#include <cstdint>
#include <thread>

namespace audio::roze {

// Where the file read's rate converter stands; any thread.
struct FileReadConverterStatus {
    bool open = false;
    std::thread::id openedOn; // the thread that opened the converter last
    float rate = 0;           // the output rate it was last opened for
    bool runFinished = false; // the run's final block has been delivered
};

// Samples held by each of the file read's two buffers.
inline constexpr std::uint32_t kFileReadBufferSamples = 10240;

// Frames taken from the reader per refill of the converter: the reduced file-rate term,
// scaled up so that one refill gives at least 1,024 output frames.
std::uint32_t getNumberOfFramesToReadEachTimeForInputFileSampleRate(float inputFileSampleRate,
                                                                    float playbackSampleRate);
// 1 to 2 channels duplicates every sample (the buffer holds 2 × frames); 2 to 1 takes the
// mean of each pair; any other pair leaves the buffer alone.
void setTheNumberOfChannelsToRequired(std::uint32_t required, std::uint32_t actual, float* buffer,
                                      std::uint32_t numberOfFrames);

} // namespace audio::roze
