#pragma once
// The feedback line of the monitoring screen as plain state: one line of text that carries
// reports and errors. An error shows in red; while it shows, ordinary reports are not shown
// until the error is cleared; a second error is appended to the first while the two together
// stay shorter than 121 UTF-16 units. Also the report codes of the two reporting managers and
// how the session model's status messages reach the line. No widgets; main thread.

#include "platform/Clock.h"

#include <functional>
#include <optional>
#include <string>

namespace screens {

class FeedbackLine {
public:
    static constexpr std::size_t kJoinLimit = 121;  // joined texts stay below this length
    static constexpr double kStaleErrorSeconds = 120.0;

    const std::string& text() const { return text_; }
    bool isError() const { return isError_; }
    std::optional<platform::Date> errorTime() const { return errorTime_; }

    // An ordinary report: ignored while an error shows. True when the text was taken.
    bool update(const std::string& text);
    // Empties the line in black (the error, if any, is cleared with it).
    void clear();
    // An error (none: clear the error). Appends as "old; new" while an error shows and the two
    // lengths add up to less than 121, else replaces; records `now` as the error's time.
    void showError(const std::optional<std::string>& text, platform::Date now);
    // A red error shown more than 120 s before `now` (a live data point then clears it).
    bool isStale(platform::Date now) const;

    // "old; new" while shorter than 121 UTF-16 units altogether, else `next` alone.
    static std::string joined(const std::string& old, const std::string& next);
    static std::size_t utf16Length(const std::string& text);

private:
    std::string text_;
    bool isError_ = false;
    std::optional<platform::Date> errorTime_;
};

// The texts the two reporting managers' codes select.
struct ReportText {
    enum class Kind { Text, None, Unknown };
    Kind kind = Kind::Unknown;
    std::string key;
    std::string table;
};
ReportText iCloudReportText(const std::string& code);
ReportText emailReportText(const std::string& code);
// Both managers' last reports for the line: "iCloud; e-mail", or the one that exists; nullopt
// when neither exists (a logic error of the caller).
std::optional<std::string> joinedManagerReports(const std::optional<std::string>& iCloud,
                                                const std::optional<std::string>& email);

// The line's text shrinks to fit its width, down to `minimumScale` of its font's size: the
// scale for a text `textWidth` wide at full size in `availableWidth` (1 when it fits; a text
// that does not fit even at the smallest size is shortened by the caller).
inline constexpr double kFeedbackMinimumScale = 0.6;
double shrinkToFitScale(double textWidth, double availableWidth, double minimumScale = kFeedbackMinimumScale);

// How the line's text is set in a frame `width` wide and `height` tall (a line's height at full
// size is `lineHeight`): on one line, shrunk as above; or, where the frame has room for two
// lines and the text then reads larger (or whole where one line would cut it), on two lines at
// the largest scale, in steps of 0.05, at which `fitsInTwoLines` says it fits.
struct FeedbackFit {
    double scale = 1.0;
    bool twoLines = false;
    bool operator==(const FeedbackFit&) const = default;
};
FeedbackFit fitFeedbackText(double textWidth, double lineHeight, double width, double height,
                            const std::function<bool(double scale)>& fitsInTwoLines,
                            double minimumScale = kFeedbackMinimumScale);

// What a status message of the session model does on the line.
enum class StatusMessageAction {
    ReplaceIfEmptyOrMemory, // a "Memory:" text: only over an empty line or another "Memory:" text
    ClearLine,              // an empty text: the line is emptied in black
    ShowPlain,              // a route change ("changed from"), a microphone back: shown in black
    ShowError,              // any other text, and no text (which clears the error)
    Ignore,                 // replay: an empty text
    PlaybackAlert,          // replay: the playback-issue alert, and the text as an error
};
StatusMessageAction statusMessageAction(int audioState, const std::optional<std::string>& message);

} // namespace screens
