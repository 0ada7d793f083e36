#pragma once
// What a voice-command recording kept and what it lost, as the engine counted it: the frames
// the microphone gave, the frames that never reached the file (the hand-over ring of the audio
// I/O thread was full, or the file refused a block), the frames of silence the capture had to
// place inside the command for sound it could not get (a suspended microphone, a hole the sound
// server left), and whether the file stopped taking data altogether (a full disk), with the
// reason; and whether the finished file could be given its name durably. Plain value, read from
// any thread as a copy.

#include "platform/audio/LostSoundCause.h"

#include <cstdint>
#include <string>
#include <vector>

namespace audio {

struct VoiceRecordingAccount {
    double sampleRate = 0;
    std::int64_t framesHeard = 0;
    std::int64_t framesLost = 0;
    // Silence in the command where the microphone gave nothing: the file keeps its length, but
    // the owner's words there are missing all the same.
    std::int64_t framesSilenced = 0;
    // Of framesLost, those the audio I/O thread could not hand over (its ring was full: the
    // program fell behind the input); the rest the file refused.
    std::int64_t framesDropped = 0;
    // Of framesSilenced, how much each cause placed, as the capture told it.
    struct Silence {
        platform::audio::LostSoundCause cause = platform::audio::LostSoundCause::HeldUp;
        std::int64_t frames = 0;
    };
    std::vector<Silence> silencedBy;
    bool fileFailed = false;
    std::string failure; // the file's own words, when it failed
    // Why the finished recording could not take its name with its sound on the disk (a sync or
    // the rename refused): it is not to be kept. Before the rename nothing of it is left, and
    // whatever the name held stays; after it, it is under its name, not known to be on the disk.
    // Empty when it took its name durably.
    std::string notKept;

    bool lostSound() const { return framesLost > 0 || framesSilenced > 0 || fileFailed; }
    double secondsLost() const { return sampleRate > 0 ? double(framesLost) / sampleRate : 0.0; }
    double secondsSilenced() const { return sampleRate > 0 ? double(framesSilenced) / sampleRate : 0.0; }
    double secondsHeard() const { return sampleRate > 0 ? double(framesHeard) / sampleRate : 0.0; }
    // What the file holds: the frames heard less those that never reached it (the silence
    // placed for sound not captured is in it).
    double secondsInFile() const {
        return sampleRate > 0 && framesHeard > framesLost ? double(framesHeard - framesLost) / sampleRate : 0.0;
    }
};

} // namespace audio
