#pragma once
// A recorded command for the tests: a steady tone, faded in and out over 10 ms so that it has
// no clicks, written as the program's recordings are.

#include "platform/media/MediaWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace testsupport {

inline ::testing::AssertionResult writeToneRecording(const std::string& path, double hertz, double seconds,
                                                     int rate = 44100) {
    auto created = platform::media::MediaWriter::create(path, rate, 1);
    if (!created)
        return ::testing::AssertionFailure() << created.error;
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    const double fade = 0.01 * rate;
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double edge = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        samples[std::size_t(i)] = static_cast<float>(0.5 * edge * std::sin(2 * std::numbers::pi * hertz * i / rate));
    }
    if (!created.writer->write(samples.data(), frames) || !created.writer->close())
        return ::testing::AssertionFailure() << created.writer->lastError();
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
