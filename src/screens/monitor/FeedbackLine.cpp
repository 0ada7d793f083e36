/*
 * Keeps the state of one text line, and beside it stateless helpers that fit the text, choose
 * report keys and sort status messages into actions for the caller to carry out. An error locks
 * the line against `update` until `clear` runs, directly or through `showError` without a text.
 * The error flag and its time are set and reset together.
 */
#include "screens/monitor/FeedbackLine.h"

#include <algorithm>
#include <string_view>

namespace screens {

bool FeedbackLine::update(const std::string& text) {
    if (isError_)
        return false;
    text_ = text;
    return true;
}

void FeedbackLine::clear() {
    text_.clear();
    isError_ = false;
    errorTime_.reset();
}

void FeedbackLine::showError(const std::optional<std::string>& text, platform::Date now) {
    if (!text) {
        clear();
        return;
    }
    // This must read `isError_` before it is set below, or a first error would be joined to the
    // ordinary report it replaces. The time is then renewed, so each further error restarts the
    // stale period.
    text_ = isError_ ? joined(text_, *text) : *text;
    isError_ = true;
    errorTime_ = now;
}

bool FeedbackLine::isStale(platform::Date now) const {
    return isError_ && errorTime_ && now.timeIntervalSince1970() - errorTime_->timeIntervalSince1970() > kStaleErrorSeconds;
}

std::size_t FeedbackLine::utf16Length(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        // Counting lead bytes is enough: a two-byte "é" adds 1 and a four-byte emoji adds 2.
        units += c >= 0xF0 ? 2 : 1; // four-byte sequences are surrogate pairs
    }
    return units;
}

std::string FeedbackLine::joined(const std::string& old, const std::string& next) {
    // The separator is not part of the sum: lengths 60 and 60 are joined, 60 and 61 leave `next`
    // alone.
    if (utf16Length(old) + utf16Length(next) < kJoinLimit)
        return old + "; " + next;
    return next;
}

double shrinkToFitScale(double textWidth, double availableWidth, double minimumScale) {
    // A text 200 wide in 150 gives 0.75; in 100 it would give 0.5 and is held at a minimum of 0.6.
    // The negated tests send a NaN width to 1.
    if (!(textWidth > availableWidth) || !(textWidth > 0))
        return 1.0;
    return std::max(minimumScale, std::max(availableWidth, 0.0) / textWidth);
}

FeedbackFit fitFeedbackText(double textWidth, double lineHeight, double width, double height,
                            const std::function<bool(double scale)>& fitsInTwoLines, double minimumScale) {
    const double one = shrinkToFitScale(textWidth, width, minimumScale);
    if (one >= 1.0)
        return {1.0, false};
    // False when the minimum scale stopped the shrinking before the text fitted; two lines are
    // then worth trying even at a scale no larger than `one`.
    const bool oneLineWhole = textWidth * one <= width;
    // Whole steps of 0.05 from the full size down, so that rounding never lands a hair above
    // the minimum.
    for (int step = 20; step >= 0; --step) {
        const double scale = step / 20.0;
        // With `one` at 0.75 and the line whole, the scales tried are 1.0 down to 0.8, since two
        // lines must read larger to be chosen. The small tolerance keeps rounding from shutting
        // out the minimum itself.
        if (scale < minimumScale - 1e-9 || (oneLineWhole && scale <= one))
            break;
        if (2.0 * lineHeight * scale <= height && fitsInTwoLines && fitsInTwoLines(scale))
            return {scale, true};
    }
    return {one, false};
}

// Codes are matched exactly. "E" gives `Kind::None`, a known code without a text, while an
// unlisted one falls through to the default `Kind::Unknown`, so the caller can tell the two apart.
ReportText iCloudReportText(const std::string& code) {
    if (code == "P")
        return {ReportText::Kind::Text, "ICLOUD_PERIODIC_UPDATE_STATUS_MESSAGE", "Localizable"};
    if (code == "T")
        return {ReportText::Kind::Text, "ICLOUD_TARGETTED_NOISE_UPDATE_STATUS_MESSAGE", "Tessivon"};
    if (code == "I")
        return {ReportText::Kind::Text, "ICLOUD_INITIAL_UPDATE_STATUS_MESSAGE", "Tessivon"};
    if (code == "F")
        return {ReportText::Kind::Text, "ICLOUD_FINAL_UPDATE_STATUS_MESSAGE", "Tessivon"};
    if (code == "E")
        return {ReportText::Kind::None, {}, {}};
    return {};
}

// Works as `iCloudReportText` does, but "I" and "F" are not codes here and come back as
// `Kind::Unknown`.
ReportText emailReportText(const std::string& code) {
    if (code == "P")
        return {ReportText::Kind::Text, "EMAIL_ALERT_PERIODIC_SEND_STATUS_MESSAGE", "Localizable"};
    if (code == "T")
        return {ReportText::Kind::Text, "EMAIL_ALERT_TARGETTED_NOISE_SEND_STATUS_MESSAGE", "Tessivon"};
    if (code == "E")
        return {ReportText::Kind::None, {}, {}};
    return {};
}

std::optional<std::string> joinedManagerReports(const std::optional<std::string>& iCloud,
                                                const std::optional<std::string>& email) {
    if (iCloud && email)
        return *iCloud + "; " + *email;
    if (iCloud)
        return iCloud;
    return email;
}

namespace {

// "Microphone 'name' is back": the chosen microphone heard again after it went, good news that
// ends the red note of its going. The note of its going ends in "until it is back" and stays
// an error.
bool isMicrophoneBack(const std::string& message) {
    static constexpr std::string_view start = "Microphone '", end = "' is back";
    // The length test keeps the two parts from sharing a quote: "Microphone ' is back" has 20
    // characters, passes both other tests, and is refused because 12 + 9 = 21 are needed.
    return message.size() >= start.size() + end.size() && message.starts_with(start) && message.ends_with(end);
}

} // namespace

StatusMessageAction statusMessageAction(int audioState, const std::optional<std::string>& message) {
    // The replay states are settled first, so the text rules further down do not apply to them.
    if (audioState >= 3 && audioState <= 5) {
        if (!message || message->empty())
            return StatusMessageAction::Ignore;
        return StatusMessageAction::PlaybackAlert;
    }
    if (!message)
        return StatusMessageAction::ShowError;
    // A prefix test, made before the search for "changed from", so a memory text holding those
    // words still counts as memory.
    if (message->rfind("Memory:", 0) == 0)
        return StatusMessageAction::ReplaceIfEmptyOrMemory;
    if (message->empty())
        return StatusMessageAction::ClearLine;
    if (message->find("changed from") != std::string::npos || isMicrophoneBack(*message))
        return StatusMessageAction::ShowPlain;
    return StatusMessageAction::ShowError;
}

} // namespace screens
