#pragma once
// Why a stretch of a session's sound could not be kept. Every part that finds sound it cannot
// keep (the capture, the engine's queue, the writer, a signal) names one of these, so that the
// session keeps one account of what it lost and can say each loss with its cause.

#include <string_view>

namespace platform::audio {

enum class LostSoundCause {
    HeldUp,             // the program was held up longer than the sound server keeps sound
    Suspended,          // the sound server suspended the microphone
    SlowDisk,           // the recordings disk stalled past what the writer holds
    NoMemory,           // no memory was left to hold the sound for a slow recordings disk
    MicrophoneAway,     // the chosen microphone could not be kept (the server would not move the capture to it)
    MicrophoneUnplugged, // the chosen microphone went away from the sound server, and came back or not
    MicrophoneChanged,  // the default microphone changed while the program was held up
    Overflow,           // the capture device overflowed (no sound server to keep it)
    WriterRefused,      // the writer could not take a block
    Signal,             // the session ended on a signal before its last sound was written
};

// The cause in the owner's words, as the summary and the window say it after the length.
constexpr std::string_view lostSoundCauseWords(LostSoundCause cause) {
    switch (cause) {
    case LostSoundCause::HeldUp: return "the program was held up longer than the sound server keeps sound";
    case LostSoundCause::Suspended: return "the microphone was suspended";
    case LostSoundCause::SlowDisk: return "the recordings disk was too slow";
    case LostSoundCause::MicrophoneAway: return "the chosen microphone was away";
    case LostSoundCause::MicrophoneUnplugged: return "the microphone was unplugged";
    case LostSoundCause::NoMemory: return "there was no memory left to hold it";
    case LostSoundCause::MicrophoneChanged: return "the default microphone changed";
    case LostSoundCause::Overflow: return "the machine could not keep up with the input";
    case LostSoundCause::WriterRefused: return "the recording could not take it";
    case LostSoundCause::Signal: return "a signal ended the session";
    }
    return "unknown";
}

} // namespace platform::audio
