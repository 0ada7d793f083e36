#include "settings/SettingsVoiceRules.h"

#include "platform/Localization.h"

#include <cmath>
#include <cstdio>

namespace settings {

std::vector<std::string> tritoneTestSequence() {
    return {kStepInitialise, kStepWhistleTone1, kStepWhistleTone2, kStepWhistleTone3, kStepFinished};
}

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
    while (adjustment < current && !lowest_.compare_exchange_weak(current, adjustment)) {
    }
}

std::string secondsForOwner(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    char text[32];
    if (seconds > 0 && seconds < 0.01)
        return "less than 0.01";
    std::snprintf(text, sizeof text, seconds > 0 && seconds < 0.1 ? "%.2f" : "%.1f", seconds);
    return text;
}

std::string lostSoundMessage(const audio::VoiceRecordingAccount& account, const std::string& commandName) {
    if (!account.lostSound())
        return {};
    const std::string lost = secondsForOwner(account.secondsLost());
    const std::string heard = secondsForOwner(account.secondsHeard());
    if (account.fileFailed)
        return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_FILE_FAILED_MESSAGE"),
                                          {commandName, account.failure, lost, heard});
    if (account.framesSilenced > 0) {
        // Silence where the microphone gave nothing: the command has its length, not the words.
        const std::string missing = secondsForOwner(account.secondsSilenced() + account.secondsLost());
        return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_SOUND_MISSING_MESSAGE"),
                                          {missing, heard, commandName});
    }
    return platform::fillPlaceholders(platform::localizedString("VOICE_RECORDING_SOUND_LOST_MESSAGE"),
                                      {lost, heard, commandName});
}

float gainForStoredAdjustment(float stored, bool levelling) {
    if (!levelling || !std::isfinite(stored) || !(stored > 0))
        return 1.0f;
    return stored > kMaximumGain ? kMaximumGain : stored;
}

} // namespace settings
