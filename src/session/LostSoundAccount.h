#pragma once
// The one account of a session's lost sound. Whatever could not be kept (the program held up
// past what the sound server holds, a suspended or absent microphone, a slow disk, a capture
// that overflowed, a block the recording refused, a signal) comes here once, with how long it
// was, when it began and its cause; and so does the sound that was recorded but not analysed
// because the analysis fell behind (a slow or loaded machine). The window's status line while
// a session runs, its end line, the headless end line and the stored summary all read it; so
// no loss is said twice or through a side door.
//
// A plain value: its owner (the session model) guards it with its own lock.

#include "platform/audio/LostSoundCause.h"

#include <string>
#include <vector>

namespace session {

class LostSoundAccount {
public:
    using Cause = platform::audio::LostSoundCause;
    struct Loss {
        std::string at;      // time of day it began, "HH:mm:ss"
        double seconds = 0;  // how long
        Cause cause = Cause::HeldUp;
        // A disk's loss told after the stop gave up waiting for the disk: it did not answer.
        bool diskDidNotAnswer = false;
    };

    void clear();
    // A stretch of sound that is missing from the recording (silence at its place).
    void addMissing(const std::string& at, double seconds, Cause cause);
    // The stop reached its limit waiting for the recordings disk, which did not answer: what
    // the disk is told to have lost from now on (the sound the stop could not write) is said
    // with that cause, never as a slow disk.
    void stopGaveUpOnTheDisk() { stopGaveUpOnTheDisk_ = true; }
    // The owner's words for why a stretch is missing.
    static std::string causeWords(const Loss& loss);
    // Sound the recording keeps but the analysis never reached; stretches add up in one entry.
    void addNotAnalysed(const std::string& at, double seconds);

    const std::vector<Loss>& missing() const { return missing_; }
    double secondsMissing() const;
    double secondsNotAnalysed() const { return notAnalysedSeconds_; }
    bool empty() const { return missing_.empty() && !(notAnalysedSeconds_ > 0); }

    // "Sound missing: 12.4 s (10.0 s at 05:12:01, <cause>; 2.4 s at 05:20:13, <cause>)", or empty.
    std::string missingText() const;
    // "Not analysed: 3.2 s from 05:12:01 (the analysis fell behind; the recording keeps it)", or
    // empty.
    std::string notAnalysedText() const;
    // Both parts as they close a session's summary: "Sound missing: ... . Not analysed: ...".
    std::string summaryText() const;
    // What the window's status line says of the latest loss while the session runs, with the
    // session's total so far: "Sound missing: 2.4 s at 05:20:13 (<cause>); 12.4 s in all".
    std::string latestLine() const;

private:
    std::vector<Loss> missing_;
    double notAnalysedSeconds_ = 0;
    std::string notAnalysedFrom_;
    bool stopGaveUpOnTheDisk_ = false;
};

} // namespace session
