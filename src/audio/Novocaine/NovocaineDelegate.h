#pragma once
// What the audio I/O engine tells its owner.

#include "platform/audio/AudioSessionTypes.h"

#include <string>
#include <vector>

namespace audio {

class AudioFileWriter;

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
    // Optional: the file of `writer`, a writer this delegate serves, stopped taking data (a
    // disk error); `message` says why, for the owner. Called once, on the writer's feeder.
    // True when the delegate ends the recording itself; false (the default) has the writer
    // post the fatal error message.
    virtual bool recordingFileFailed(const AudioFileWriter& writer, const std::string& message) {
        (void)writer;
        (void)message;
        return false;
    }
};

} // namespace audio
