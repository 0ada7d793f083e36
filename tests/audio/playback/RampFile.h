#pragma once
// A mono WAV holding a ramp: every sample different and none zero, so a replay passes every
// block on (all-zero and repeated blocks are skipped).

#include "platform/audio/WavFileWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace playback_test {

inline std::string writeRampFile(const std::string& directory, std::size_t frames, int rate, const std::string& name) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = 0.25f + 0.5f * float(i) / float(frames);
    const std::string path = directory + "/" + name;
    auto w = platform::audio::WavFileWriter::create(path, rate, 1);
    EXPECT_TRUE(w);
    if (w) {
        EXPECT_TRUE(w->write(x.data(), std::uint32_t(frames)));
        EXPECT_TRUE(w->close());
    }
    return path;
}

} // namespace playback_test
