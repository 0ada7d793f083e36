#include "session/LostSoundAccount.h"

#include "session/SessionSummaryText.h"

#include <cmath>
#include <cstdio>

namespace session {

void LostSoundAccount::clear() {
    missing_.clear();
    notAnalysedSeconds_ = 0;
    notAnalysedFrom_.clear();
}

void LostSoundAccount::addMissing(const std::string& at, double seconds, Cause cause) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    missing_.push_back({at, seconds, cause});
}

void LostSoundAccount::addNotAnalysed(const std::string& at, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    if (notAnalysedFrom_.empty())
        notAnalysedFrom_ = at;
    notAnalysedSeconds_ += seconds;
}

double LostSoundAccount::secondsMissing() const {
    double total = 0;
    for (const Loss& l : missing_)
        total += l.seconds;
    return total;
}

std::string LostSoundAccount::missingText() const {
    std::vector<SessionSummaryText::MissingStretch> stretches;
    stretches.reserve(missing_.size());
    for (const Loss& l : missing_)
        stretches.push_back({l.at, l.seconds, std::string(platform::audio::lostSoundCauseWords(l.cause))});
    return SessionSummaryText::missingSound(stretches);
}

std::string LostSoundAccount::notAnalysedText() const {
    if (!(notAnalysedSeconds_ > 0))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "Not analysed: %.1f s from ", notAnalysedSeconds_);
    return text + notAnalysedFrom_ + " (the analysis fell behind; the recording keeps it)";
}

std::string LostSoundAccount::summaryText() const {
    std::string text;
    SessionSummaryText::appendPart(text, missingText());
    SessionSummaryText::appendPart(text, notAnalysedText());
    // appendPart opens with a space for the counts before it; a part of its own does not.
    return text.empty() ? text : text.substr(1);
}

std::string LostSoundAccount::latestLine() const {
    if (missing_.empty())
        return notAnalysedText();
    const Loss& l = missing_.back();
    char text[96];
    std::snprintf(text, sizeof text, "Sound missing: %.1f s at ", l.seconds);
    std::string line = text + l.at + " (" + std::string(platform::audio::lostSoundCauseWords(l.cause)) + ")";
    if (missing_.size() > 1) {
        std::snprintf(text, sizeof text, "; %.1f s in all", secondsMissing());
        line += text;
    }
    return line;
}

} // namespace session
