#include "session/LostSoundAccount.h"

#include "session/SessionSummaryText.h"

#include <cmath>
#include <cstdio>

namespace session {

void LostSoundAccount::clear() {
    missing_.clear();
    notAnalysedSeconds_ = 0;
    notAnalysedFrom_.clear();
    stopGaveUpOnTheDisk_ = false;
}

void LostSoundAccount::addMissing(const std::string& at, double seconds, Cause cause) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    missing_.push_back({at, seconds, cause, stopGaveUpOnTheDisk_ && cause == Cause::SlowDisk});
}

std::string LostSoundAccount::causeWords(const Loss& loss) {
    // The writer tells what a disk did not take as a slow disk's; a disk the stop waited for to
    // its limit did not answer at all, and the stop's own words said so.
    if (loss.diskDidNotAnswer)
        return "the recordings disk did not answer";
    return std::string(platform::audio::lostSoundCauseWords(loss.cause));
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
        stretches.push_back({l.at, l.seconds, causeWords(l)});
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
    std::string line = text + l.at + " (" + causeWords(l) + ")";
    if (missing_.size() > 1) {
        std::snprintf(text, sizeof text, "; %.1f s in all", secondsMissing());
        line += text;
    }
    return line;
}

} // namespace session
