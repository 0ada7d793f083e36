#pragma once
// Makes the audio device the launcher asks for with --audio-input and --audio-output:
//   input:  "" or "default" (the system's capture device), a device's name (the one the
//           program shows, or the sound server's own: PortAudioDevice), or "file:PATH" (a
//           recording that stands in for the microphone);
//   output: "" or "default" (the system's playback device), a device's name, "none" (playback
//           discarded), or "file:PATH.wav" (playback written to a WAV file).
// A device named that is not there is refused with the names there are (DeviceNames).
// A recording as input pairs with "none" or a WAV file as output (an empty output means
// "none" then); real capture devices pair with real playback devices or "none".

#include "platform/audio/AudioDevice.h"

#include <memory>
#include <string>

namespace platform::audio {

class AudioDeviceFactory {
public:
    struct Result {
        std::shared_ptr<AudioDevice> device; // null on failure
        std::string error;                   // why, in words for the user
        explicit operator bool() const { return device != nullptr; }
    };

    static Result make(const std::string& input, const std::string& output);

    static constexpr const char* kFilePrefix = "file:";
};

} // namespace platform::audio
