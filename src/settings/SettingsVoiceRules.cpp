/*
 * Decides what the voice and whistle settings play and say, without touching a widget or a file.
 * It builds the ordered steps of the test sequences, keeps the lowest level adjustment reported,
 * and turns a stored adjustment into a playback gain. For a recording that lost sound or was not
 * kept, it turns frame counts and outcomes into localized text. The only state kept between calls
 * is that lowest adjustment, updated atomically so that reports may come from several threads.
 */
#include "settings/SettingsVoiceRules.h"

#include "platform/Localization.h"
#include "session/LostSoundAccount.h"

#include <cmath>
#include <cstdio>

namespace settings {

std::vector<std::string> tritoneTestSequence() {
    return {kStepInitialise, kStepWhistleTone1, kStepWhistleTone2, kStepWhistleTone3, kStepFinished};
}

// Steps follow the order of the parameters, between a fixed first and last step. With
// beforeWhistle and reprimand set, the result is initialise, whistle, reprimand, finished; with
// nothing set, only the first and last remain.
std::vector<std::string> realisticTestSequence(bool beforeWhistle, bool beforeTritone, bool reprimand, bool afterWhistle,
                                               bool afterTritone) {
    std::vector<std::string> q{kStepInitialise};
    auto tones = [&] {
        q.insert(q.end(), {kStepWhistleTone1, kStepWhistleTone2, kStepWhistleTone3});
    };
    if (beforeWhistle)
        q.push_back(kStepWhistle);
    if (beforeTritone)
        tones();
    if (reprimand)
        q.push_back(kStepReprimand);
    if (afterWhistle)
        q.push_back(kStepWhistle);
    if (afterTritone)
        tones();
    q.push_back(kStepFinished);
    return q;
}

void LevelBookkeeping::report(float adjustment) {
    if (!std::isfinite(adjustment) || !(adjustment > 0))
        return;
    float current = lowest_.load();
    // A failed exchange reloads `current`, so the comparison is made afresh. If 0.5 and 0.6 are
    // reported together over 0.8, 0.5 remains whichever thread writes first.
    while (adjustment < current && !lowest_.compare_exchange_weak(current, adjustment)) {
    }
}

// Small losses keep a second decimal so they do not read as zero: 0.004 gives "less than 0.01",
// 0.05 gives "0.05", 2.34 gives "2.3". Negative or non-finite input gives "0.0".
std::string secondsForOwner(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    char text[32];
    if (seconds > 0 && seconds < 0.01)
        return "less than 0.01";
    std::snprintf(text, sizeof text, seconds > 0 && seconds < 0.1 ? "%.2f" : "%.1f", seconds);
    return text;
}

// Returns an empty string when no sound was lost. A failed file is told first and alone, with its
// own reason; otherwise the losses are listed by cause.
std::string lostSoundMessage(const audio::VoiceRecordingAccount& account, const std::string& commandName) {
    if (!account.lostSound())
        return {};
    const std::string heard = secondsForOwner(account.secondsHeard());
    if (account.fileFailed)
        return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_FILE_FAILED_MESSAGE"),
                                          {commandName, account.failure, secondsForOwner(account.secondsLost()), heard});
    using Cause = session::LostSoundAccount::Cause;
    const auto seconds = [&account](std::int64_t frames) {
        // 24000 frames at 48000 per second are 0.5 s. An unknown rate or a count of zero or less
        // gives 0 instead of a division by zero or a negative time.
        return account.sampleRate > 0 && frames > 0 ? double(frames) / account.sampleRate : 0.0;
    };
    // Each stretch is said with its cause in the one account's words: what never reached the
    // file (dropped by the audio I/O thread, or refused by the file), and the silence the
    // capture placed inside the command for sound it could not get.
    session::LostSoundAccount notKept;
    notKept.addMissing({}, seconds(account.framesDropped), Cause::Overflow);
    // framesLost includes the dropped frames, so they are subtracted to avoid telling them twice:
    // 4800 lost with 1200 dropped leaves 3600 refused.
    notKept.addMissing({}, seconds(account.framesLost - account.framesDropped), Cause::WriterRefused);
    session::LostSoundAccount silence;
    std::int64_t told = 0;
    for (const audio::VoiceRecordingAccount::Silence& s : account.silencedBy) {
        silence.addMissing({}, seconds(s.frames), s.cause);
        told += s.frames;
    }
    // Silence the capture placed without a cause: its own default, the program held up.
    silence.addMissing({}, seconds(account.framesSilenced - told), Cause::HeldUp);
    std::string parts;
    const auto add = [&parts](const char* key, const session::LostSoundAccount::Loss& loss) {
        parts += (parts.empty() ? "" : "; ") +
                 platform::fillPlaceholders(platform::localizedString(key),
                                            {secondsForOwner(loss.seconds), session::LostSoundAccount::causeWords(loss)});
    };
    for (const auto& loss : notKept.missing())
        add("VOICE_RECORDING_PART_NOT_KEPT", loss);
    for (const auto& loss : silence.missing())
        add("VOICE_RECORDING_PART_SILENCE", loss);
    // Nothing is missing from the file, only silenced within it, so the seconds in the file are
    // not told apart from those heard.
    if (account.framesLost <= 0)
        return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_SILENCE_MESSAGE"),
                                          {commandName, heard, parts});
    return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_GAPS_MESSAGE"),
                                      {commandName, secondsForOwner(account.secondsInFile()), heard, parts});
}

// `placed` decides first: once the new recording has the command's name, earlierStays has no
// effect on the message.
std::string recordingNotKeptMessage(const std::string& commandName, const std::string& why, bool placed,
                                    bool earlierStays) {
    const char* key = placed         ? "VOICE_RECORDING_NOT_SAFE_MESSAGE"
                      : earlierStays ? "VOICE_RECORDING_NOT_SAVED_EARLIER_STAYS_MESSAGE"
                                     : "VOICE_RECORDING_NOT_SAVED_NONE_MESSAGE";
    return platform::fillPlaceholders(platform::localizedString(key), {commandName, why, commandName});
}

// A gain of 1 leaves the level unchanged, and is the answer when levelling is off or the stored
// value is zero, negative or not finite. Other values pass as they are, up to kMaximumGain.
float gainForStoredAdjustment(float stored, bool levelling) {
    if (!levelling || !std::isfinite(stored) || !(stored > 0))
        return 1.0f;
    return stored > kMaximumGain ? kMaximumGain : stored;
}

} // namespace settings
