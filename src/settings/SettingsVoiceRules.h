#pragma once
// The rules of the voice commands and sound tests, without widgets or sound: the level
// bookkeeping of a recording or playback, the gain a stored level gives, the sound sequences
// of the tri-tone and realistic tests, and the disk room a recording needs.
//
// Any thread for the plain functions; LevelBookkeeping may be reported to from any thread.

#include "audio/VoiceRecordingAccount.h"

#include <atomic>
#include <cfloat>
#include <string>
#include <vector>

namespace settings {

// Step names of a sound sequence, compared as exact strings.
inline constexpr const char* kStepInitialise = "Initialise";
inline constexpr const char* kStepWhistle = "Whistle";
inline constexpr const char* kStepWhistleTone1 = "WhistleTone1";
inline constexpr const char* kStepWhistleTone2 = "WhistleTone2";
inline constexpr const char* kStepWhistleTone3 = "WhistleTone3";
inline constexpr const char* kStepReprimand = "Reprimand";
inline constexpr const char* kStepFinished = "Finished";
inline constexpr const char* kActionPlaybackOfVoiceCommand = "playbackOfVoiceCommand";

std::vector<std::string> tritoneTestSequence();
std::vector<std::string> realisticTestSequence(bool beforeWhistle, bool beforeTritone, bool reprimand, bool afterWhistle,
                                               bool afterTritone);

// The lowest level adjustment the engine reported since start(). A recording that got no
// report stores 1.0 (no adjustment), never the start value.
class LevelBookkeeping {
public:
    void start() { lowest_.store(FLT_MAX); }
    void report(float adjustment);
    bool hasReport() const { return lowest_.load() < FLT_MAX; }
    float lowest() const { return lowest_.load(); }
    float valueToStoreAfterRecording() const { return hasReport() ? lowest() : 1.0f; }
    // A playback replaces the stored value only with a measured one below 100.
    bool playbackValueIsStorable() const { return lowest() < 100.0f; }

private:
    std::atomic<float> lowest_{FLT_MAX};
};

// The gain a command is played at: 1 unless levelling is asked for; a stored value that is
// 0, not a number or not above 0 plays at 1; no value plays louder than kMaximumGain.
inline constexpr float kMaximumGain = 100.0f;
float gainForStoredAdjustment(float stored, bool levelling);

// A recording runs until the owner stops it; it stops by itself only when the disk keeps less
// than this free.
inline constexpr unsigned long long kMinimumFreeBytesWhileRecording = 50ull * 1024 * 1024;

// What the owner is told when a recording lost sound (nothing when it lost none): how long the
// new command lasts of what was recorded, and each loss with its length and its cause in the
// words of the one account of lost sound (what never reached the file; the silence placed for
// sound not captured), or that the file failed; for the command named (the owner's word for
// it, "reprimand" or "praise"), ending with the choice to keep it or record it again.
std::string lostSoundMessage(const audio::VoiceRecordingAccount& account, const std::string& commandName);
// What the owner is told when a new recording of a command (the owner's word for it) was not
// kept: what happened (`why`, the system's words) and what the command is now: the new recording,
// in place but not known to be on the disk (`placed`); else the command recorded before, which
// stays (`earlierStays`); or none at all.
std::string recordingNotKeptMessage(const std::string& commandName, const std::string& why, bool placed,
                                    bool earlierStays);
// Seconds as the owner reads them: one decimal, two below a tenth, never "0.0" for a loss.
std::string secondsForOwner(double seconds);

} // namespace settings
