// The summary's lists of what happened to a session's sound: bounded however often a device
// flaps, and set apart from the counts before them.

#include "session/SessionSummaryText.h"

#include <gtest/gtest.h>

using session::SessionSummaryText;

namespace {

std::vector<std::string> changes(int n) {
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i)
        list.push_back("05:00:0" + std::to_string(i % 10) + " Microphone changed from 'A' to 'B'");
    return list;
}

} // namespace

TEST(SessionSummaryText, BoundedListShowsTheFirstEntriesAndSaysHowManyMore) {
    struct Case {
        std::vector<std::string> entries;
        std::size_t shown;
        std::string text;
    } cases[] = {
        {{}, 5, ""},
        {{"a"}, 5, "a"},
        {{"a", "b", "c"}, 3, "a; b; c"},
        {{"a", "b", "c", "d"}, 3, "a; b; c \u2026 and 1 more"},
        {{"a", "b", "c", "d", "e", "f", "g"}, 2, "a; b \u2026 and 5 more"},
        {{"a", "b"}, 0, "a \u2026 and 1 more"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionSummaryText::boundedList(c.entries, c.shown), c.text) << c.entries.size() << " / " << c.shown;
}

// A microphone that flaps all night gives a summary of a few lines, not of every change.
TEST(SessionSummaryText, RouteChangesOfAFlappingDeviceStayBounded) {
    const auto many = changes(400);
    const std::string text = SessionSummaryText::routeChanges(many);
    EXPECT_EQ(text.rfind("Route changes: " + many[0] + "; ", 0), 0u) << text;
    EXPECT_NE(text.find("\u2026 and 395 more"), std::string::npos) << text;
    EXPECT_LT(text.size(), 400u) << text;
    EXPECT_EQ(SessionSummaryText::routeChanges({}), "");
    EXPECT_EQ(SessionSummaryText::routeChanges(changes(2)), "Route changes: " + changes(2)[0] + "; " + changes(2)[1]);
}

TEST(SessionSummaryText, MissingSoundSaysHowMuchAndWhen) {
    using S = SessionSummaryText::MissingStretch;
    struct Case {
        std::vector<S> stretches;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{"05:12:01", 10.04, ""}}, "Sound missing: 10.0 s (10.0 s at 05:12:01)"},
        {{{"05:12:01", 10.0, "held up"}, {"05:20:13", 2.44, "slow disk"}},
         "Sound missing: 12.4 s (10.0 s at 05:12:01, held up; 2.4 s at 05:20:13, slow disk)"},
        {std::vector<S>(7, S{"06:00:00", 1.0, ""}),
         "Sound missing: 7.0 s (1.0 s at 06:00:00; 1.0 s at 06:00:00; 1.0 s at 06:00:00; 1.0 s at 06:00:00; "
         "1.0 s at 06:00:00 \u2026 and 2 more)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionSummaryText::missingSound(c.stretches), c.text);
}

// The end line and the headless summary read "Barks: 5. Route changes: ...", never the parts run
// together.
TEST(SessionSummaryText, PartsAreSetApartFromWhatComesBefore) {
    struct Case {
        std::string summary;
        std::string part;
        std::string result;
    } cases[] = {
        {" Barks: 5", "Route changes: 05:00:01 x", " Barks: 5. Route changes: 05:00:01 x"},
        {" Barks: 5 Reprimands: 1 Praise: 0", "Sound missing: 3.0 s (3.0 s at 05:00:01)",
         " Barks: 5 Reprimands: 1 Praise: 0. Sound missing: 3.0 s (3.0 s at 05:00:01)"},
        {"", "Route changes: 05:00:01 x", " Route changes: 05:00:01 x"},
        {" Barks: 5", "", " Barks: 5"},
        {" Barks: 5. Route changes: 05:00:01 x", "Sound missing: 1.0 s (1.0 s at 05:00:02)",
         " Barks: 5. Route changes: 05:00:01 x. Sound missing: 1.0 s (1.0 s at 05:00:02)"},
    };
    for (auto c : cases) {
        std::string s = c.summary;
        SessionSummaryText::appendPart(s, c.part);
        EXPECT_EQ(s, c.result);
    }
}

// A failure's words end with a time, or with their own full stop, or with the blanks the
// writer's message carries: what was lost follows as a sentence of its own.
TEST(SessionSummaryText, WhatWasLostFollowsAFailuresWordsAsASentence) {
    struct Case {
        std::string message;
        std::string sentence;
        std::string result;
    } cases[] = {
        {"The recording could not be written: Input/output error at 10:00:01 AM UTC",
         "Sound missing: 0.4 s (0.4 s at 10:00:01)",
         "The recording could not be written: Input/output error at 10:00:01 AM UTC. Sound missing: 0.4 s (0.4 s at "
         "10:00:01)"},
        {"The disk failed.", "Sound missing: 1.0 s (1.0 s at 05:00:02)",
         "The disk failed. Sound missing: 1.0 s (1.0 s at 05:00:02)"},
        {"The disk failed at 10:00:01  ", "Sound missing: 1.0 s (1.0 s at 05:00:02)",
         "The disk failed at 10:00:01. Sound missing: 1.0 s (1.0 s at 05:00:02)"},
        {"The disk failed.", "", "The disk failed."},
        {"", "Sound missing: 1.0 s (1.0 s at 05:00:02)", "Sound missing: 1.0 s (1.0 s at 05:00:02)"},
    };
    for (auto c : cases) {
        std::string s = c.message;
        SessionSummaryText::appendSentence(s, c.sentence);
        EXPECT_EQ(s, c.result);
    }
}
