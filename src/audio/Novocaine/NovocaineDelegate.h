#pragma once
// What the audio I/O engine tells its owner.

#include "platform/audio/AudioSessionTypes.h"

#include <string>
#include <vector>

namespace audio {

class NovocaineDelegate {
public:
    virtual ~NovocaineDelegate() = default;
    // The input ports now available.
    virtual void availableMicrophones(const std::vector<platform::audio::AudioPortDescription>& microphones) = 0;
    // Optional: a failure the owner should show (title, message). Nothing by default.
    virtual void fatalErrorOccurrence(const std::string& title, const std::string& message) {
        (void)title;
        (void)message;
    }
    // Whether fatalErrorOccurrence is implemented (the optional method answered).
    virtual bool respondsToFatalErrorOccurrence() const { return false; }
};

} // namespace audio
