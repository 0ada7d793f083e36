#pragma once
// Why no capture could be opened, as the device sees it right after one failed to open: what
// the owner is told and can put right. Plain values; any thread.

namespace platform::audio {

enum class CaptureStartProblem {
    ServerSilent,       // the sound server the microphones are reached through does not answer
    NoMicrophone,       // there is no capture device at all
    MicrophoneRefused,  // a microphone is there, but it could not be opened
    SoundSystemMissing, // the sound system itself could not start
};

} // namespace platform::audio
