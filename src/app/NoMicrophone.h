#pragma once
// The launcher's decision when a monitoring session is asked for without a window and no
// microphone is heard: no session starts (as the window's "No Microphone" alert stops one), and
// nothing stands in for the microphone unasked, so that the owner's recordings never fill with
// a recording of someone else's dog. The packaged sample plays only where it is given as the
// input, and a session it makes is marked so. Pure functions; the caller's thread.

#include "platform/audio/CaptureStartProblem.h"

#include <optional>
#include <string>

namespace app::no_microphone {

// The exit status of a run that started no session for want of a microphone.
inline constexpr int kExitStatus = 1;

// What the terminal says: what is missing (`problem`, as the device tells it; nullopt: no
// microphone at all), that nothing was started or recorded, and how to try the program on a
// recording instead (`samplePath`, the packaged sample's path, "" when there is none).
std::string refusal(std::optional<platform::audio::CaptureStartProblem> problem, const std::string& samplePath);

// Whether the --audio-input value `input` names the packaged sample recording at `samplePath`
// (the same file, whatever the path's spelling).
bool namesPackagedSample(const std::string& input, const std::string& samplePath);

} // namespace app::no_microphone
