/*
 * Checks the line of text that tells the user about errors and reports, and the free functions
 * that decide what goes on it. FeedbackLine itself holds the text, whether it is an error and when
 * that error came; an error blocks ordinary reports until it is cleared. The other tests cover the
 * steps around it: turning report codes into text keys, choosing an action from a state and a
 * message, and fitting the text into its frame.
 */
#include "screens/monitor/FeedbackLine.h"

#include <gtest/gtest.h>

using screens::FeedbackLine;
using screens::StatusMessageAction;

namespace {
// Times are handed in rather than read from a clock, so an error can grow two minutes old without
// waiting.
platform::Date at(double s) {
    return platform::Date::fromSecondsSince1970(s);
}
} // namespace

// The limit applies to the two texts without the separator: 80 + 40 = 120 still joins, though the
// line is then 122 long, while 80 + 41 = 121 drops the older error. The time kept after a
// replacement is that of the newer one.
TEST(FeedbackLine, ErrorsJoinBelow121AndReplaceAbove) {
    FeedbackLine line;
    line.showError(std::string(80, 'a'), at(10));
    line.showError(std::string(40, 'b'), at(11));
    EXPECT_EQ(line.text(), std::string(80, 'a') + "; " + std::string(40, 'b'));
    FeedbackLine other;
    other.showError(std::string(80, 'a'), at(10));
    other.showError(std::string(41, 'b'), at(11));
    EXPECT_EQ(other.text(), std::string(41, 'b'));
    EXPECT_TRUE(other.isError());
    EXPECT_DOUBLE_EQ(other.errorTime()->timeIntervalSince1970(), 11);
    // Lengths count UTF-16 units: an emoji counts two.
    EXPECT_EQ(FeedbackLine::utf16Length("é🐶"), 3u);
}

TEST(FeedbackLine, ReportsWaitWhileAnErrorShows) {
    FeedbackLine line;
    EXPECT_TRUE(line.update("12:00 - Snapshot posted"));
    line.showError(std::string("Disk full"), at(0));
    // A refused report is not kept for later: once the error is cleared the line is empty, not
    // showing the 12:01 report.
    EXPECT_FALSE(line.update("12:01 - Snapshot posted"));
    EXPECT_EQ(line.text(), "Disk full");
    // An error without text is the way to clear one; it takes the text, the error flag and the
    // time with it.
    line.showError(std::nullopt, at(1));
    EXPECT_FALSE(line.isError());
    EXPECT_EQ(line.text(), "");
    EXPECT_FALSE(line.errorTime());
}

TEST(FeedbackLine, AStaleErrorIsOlderThan120Seconds) {
    FeedbackLine line;
    line.showError(std::string("x"), at(100));
    // Exactly 120 seconds old is not yet stale; the age has to exceed the limit.
    EXPECT_FALSE(line.isStale(at(220)));
    EXPECT_TRUE(line.isStale(at(220.5)));
}

// None and Unknown are kept apart: "E" is a known code that puts nothing on the line, "X" is not a
// code at all. The two functions have their own sets, so "I" is unknown to the e-mail one. The
// table matters as well as the key, since "T" is looked up in a different one from "P".
TEST(FeedbackLine, ReportCodes) {
    using K = screens::ReportText::Kind;
    EXPECT_EQ(screens::iCloudReportText("P").key, "ICLOUD_PERIODIC_UPDATE_STATUS_MESSAGE");
    EXPECT_EQ(screens::iCloudReportText("P").table, "Localizable");
    EXPECT_EQ(screens::iCloudReportText("T").table, "Tessivon");
    EXPECT_EQ(screens::iCloudReportText("F").key, "ICLOUD_FINAL_UPDATE_STATUS_MESSAGE");
    EXPECT_EQ(screens::iCloudReportText("E").kind, K::None);
    EXPECT_EQ(screens::iCloudReportText("X").kind, K::Unknown);
    EXPECT_EQ(screens::emailReportText("T").key, "EMAIL_ALERT_TARGETTED_NOISE_SEND_STATUS_MESSAGE");
    EXPECT_EQ(screens::emailReportText("I").kind, K::Unknown);
    EXPECT_EQ(screens::emailReportText("E").kind, K::None);
    EXPECT_EQ(*screens::joinedManagerReports("a", "b"), "a; b");
    EXPECT_EQ(*screens::joinedManagerReports(std::nullopt, "b"), "b");
    // With neither report there is no value at all, rather than an empty text or a lone separator.
    EXPECT_FALSE(screens::joinedManagerReports(std::nullopt, std::nullopt));
}

TEST(FeedbackLine, StatusMessagesByState) {
    struct Case {
        int state;
        std::optional<std::string> message;
        StatusMessageAction action;
    };
    // The same message means different things by state: an empty text clears the line in state 1
    // but is ignored in state 3, and a missing message is an error in state 1 but ignored in state
    // 5. Missing and empty must therefore stay distinct.
    const Case cases[] = {
        {1, "Memory: 80Mb", StatusMessageAction::ReplaceIfEmptyOrMemory},
        {1, "", StatusMessageAction::ClearLine},
        {0, "Input changed from A to B", StatusMessageAction::ShowPlain},
        {2, "Disk nearly full", StatusMessageAction::ShowError},
        {1, std::nullopt, StatusMessageAction::ShowError},
        {3, "", StatusMessageAction::Ignore},
        {5, std::nullopt, StatusMessageAction::Ignore},
        {4, "File unreadable", StatusMessageAction::PlaybackAlert},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screens::statusMessageAction(c.state, c.message), c.action) << c.state << " " << c.message.value_or("-");
}

// Which notes of the microphone's comings and goings are errors: its going (silence is recorded
// in its place) is; its return, and a change of route, are not.
TEST(FeedbackLine, MicrophoneNotesThatAreErrors) {
    struct Case {
        int state;
        std::string message;
        StatusMessageAction action;
    };
    // Looking for "is back" is not enough to tell a return: the notes of a loss end in the same
    // words, and a microphone may even be named so. The last case shows that the state outranks
    // the wording, as a return in state 3 becomes a playback alert.
    const Case cases[] = {
        {2, "Microphone 'OtherMic' is back", StatusMessageAction::ShowPlain},
        {1, "Microphone 'Built-in Audio Analog Stereo' is back", StatusMessageAction::ShowPlain},
        {0, "Microphone 'OtherMic' is back", StatusMessageAction::ShowPlain},
        {2, "Microphone 'OtherMic' is gone: silence is recorded until it is back", StatusMessageAction::ShowError},
        {2, "Microphone 'OtherMic' could not be kept: silence is recorded until it is back",
         StatusMessageAction::ShowError},
        {2, "Microphone 'is back' is gone: silence is recorded until it is back", StatusMessageAction::ShowError},
        {2, "Microphone changed from 'OtherMic' to 'Monitor of Null Output'", StatusMessageAction::ShowPlain},
        {2, "Speaker changed from 'Speaker' to 'Headphones'", StatusMessageAction::ShowPlain},
        {3, "Microphone 'OtherMic' is back", StatusMessageAction::PlaybackAlert},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screens::statusMessageAction(c.state, c.message), c.action) << c.state << " " << c.message;
}

TEST(FeedbackLine, TextShrinksToFitDownToSixTenths) {
    struct Case {
        const char* what;
        double textWidth, available, scale;
    };
    // The scale is available / textWidth, held between 0.6 and 1: 300 / 400 gives 0.75, while 300
    // / 1000 = 0.3 is raised to 0.6. An empty text has zero width and must come out at full size
    // without dividing by it.
    const Case cases[] = {
        {"fits: full size", 200, 300, 1.0},
        {"exactly fits", 300, 300, 1.0},
        {"a little too wide: shrunk to fit", 400, 300, 0.75},
        {"far too wide: no smaller than 0.6", 1000, 300, 0.6},
        {"no room at all", 100, 0, 0.6},
        {"empty text", 0, 300, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(screens::shrinkToFitScale(c.textWidth, c.available), c.scale) << c.what;
}

// A text set in a frame as tall as two lines (the line beside a row of buttons): it goes onto
// two lines where it then reads larger, or whole where one line would cut it.
TEST(FeedbackLine, ATextTooLongForOneLineTakesTwoWhereTheFrameHasRoom) {
    struct Case {
        const char* what;
        double textWidth, width, height;
        screens::FeedbackFit fit;
    };
    const double lineHeight = 17;
    // The second value of the fit tells whether two lines are used. Height limits the scale too:
    // 30 / (2 x 17) is about 0.88, so the step taken is 0.85. At 290 wide two lines hold 522, so
    // 650 fits at 0.8 (520), while 1200 needs 720 even at 0.6 and goes back to one line.
    const Case cases[] = {
        {"fits on one line", 200, 300, 34, {1.0, false}},
        {"one line tall: shrunk on one line", 400, 300, 17, {0.75, false}},
        {"two lines tall: full size on two", 480, 290, 34, {1.0, true}},
        {"a little less than two lines tall: the largest step that fits", 480, 290, 30, {0.85, true}},
        {"too long even for two lines: shrunk on one line and cut there", 1200, 290, 34, {0.6, false}},
        {"cut on one line: whole on two, smaller", 650, 290, 34, {0.8, true}},
        {"whole on two lines only at the smallest size", 860, 290, 34, {0.6, true}},
    };
    // Two lines hold what is up to nine tenths of twice the width (words do not break).
    for (const auto& c : cases) {
        // Stands in for real word wrapping: fitFeedbackText is given this test of whether the text
        // fits on two lines at a scale, so no font is needed here.
        const auto fits = [&c](double scale) { return c.textWidth * scale <= 2 * c.width * 0.9; };
        EXPECT_EQ(screens::fitFeedbackText(c.textWidth, lineHeight, c.width, c.height, fits), c.fit) << c.what;
    }
}
