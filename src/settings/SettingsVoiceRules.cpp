#include "settings/SettingsVoiceRules.h"

#include <cmath>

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

float gainForStoredAdjustment(float stored, bool levelling) {
    if (!levelling || !std::isfinite(stored) || !(stored > 0))
        return 1.0f;
    return stored > kMaximumGain ? kMaximumGain : stored;
}

} // namespace settings
