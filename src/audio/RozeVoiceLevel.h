#pragma once
// The level of a voice command: the advice a loudness measurement gives the delegate, and the
// factor a command's playback applies for a guide (RozeManager_voice.cpp).

#include <optional>

namespace audio::roze {

// Highest level factor a playback applies.
inline constexpr double kMaximumLevelFactor = 25.0;

// The advice for a measurement, or nullopt when none is given (mean not above 0).
std::optional<float> levelAdjustmentForMean(float mean, float standardDeviation);
// The factor a playback applies for a guide.
float levelFactorForGuide(double guide);

} // namespace audio::roze
