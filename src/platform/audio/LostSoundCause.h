#pragma once
// Why a stretch of a session's sound could not be kept. Every part that finds sound it cannot
// keep (the capture, the engine's queue, the writer, a signal) names one of these, so that the
// session keeps one account of what it lost and can say each loss with its cause.

namespace platform::audio {

enum class LostSoundCause {
    HeldUp,             // the program was held up longer than the sound server keeps sound
    Suspended,          // the sound server suspended the microphone
    SlowDisk,           // the recordings disk stalled past what the writer holds
    MicrophoneAway,     // the chosen microphone was gone
    MicrophoneChanged,  // the default microphone changed while the program was held up
    Overflow,           // the capture device overflowed (no sound server to keep it)
    WriterRefused,      // the writer could not take a block
    Signal,             // the session ended on a signal before its last sound was written
};

} // namespace platform::audio
