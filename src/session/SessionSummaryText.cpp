/*
 * Words what happened to a session's sound as bounded lists and joins such text onto a summary or
 * message. Both list builders leave the cutting to one helper, and both append functions ignore
 * empty text, so a builder's result can be passed straight on.
 */
#include "session/SessionSummaryText.h"

#include <algorithm>
#include <cstdio>

namespace session {

std::string SessionSummaryText::boundedList(const std::vector<std::string>& entries, std::size_t shown) {
    std::string text;
    // At least one entry is shown even when `shown` is 0.
    const std::size_t n = std::min(entries.size(), std::max<std::size_t>(shown, 1));
    for (std::size_t i = 0; i < n; ++i)
        text += (i ? "; " : "") + entries[i];
    if (entries.size() > n)
        text += " \u2026 and " + std::to_string(entries.size() - n) + " more";
    return text;
}

std::string SessionSummaryText::routeChanges(const std::vector<std::string>& changes) {
    return changes.empty() ? std::string() : "Route changes: " + boundedList(changes);
}

std::string SessionSummaryText::missingSound(const std::vector<MissingStretch>& stretches) {
    if (stretches.empty())
        return {};
    double total = 0;
    std::vector<std::string> entries;
    entries.reserve(stretches.size());
    char text[64];
    for (const auto& s : stretches) {
        // Stretches cut from the list still count: seven of 2.0 s show five but total 14.0 s.
        total += s.seconds;
        std::snprintf(text, sizeof text, "%.1f s at ", s.seconds);
        entries.push_back(text + s.at + (s.cause.empty() ? "" : ", " + s.cause));
    }
    std::snprintf(text, sizeof text, "Sound missing: %.1f s (", total);
    return text + boundedList(entries) + ")";
}

void SessionSummaryText::appendPart(std::string& summary, const std::string& part) {
    if (part.empty())
        return;
    const bool first = summary.find_first_not_of(' ') == std::string::npos;
    summary += (first ? " " : ". ") + part;
}

void SessionSummaryText::appendSentence(std::string& message, const std::string& sentence) {
    if (sentence.empty())
        return;
    // Trailing blanks go first so the test below sees the last visible character: "Failed. " gains
    // no second full stop.
    const auto end = message.find_last_not_of(' ');
    message.erase(end == std::string::npos ? 0 : end + 1);
    if (message.empty())
        message = sentence;
    else
        message += (message.back() == '.' ? " " : ". ") + sentence;
}

} // namespace session
