// What a problem report says it is about: the session the screen that asked for it shows, or
// that none was under way; the crash-recovery notes are this run's own, never "the previous run"'s.
#include "frame/ProblemReport.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

TEST(ProblemReportText, NamesWhatItIsAbout) {
    struct Case {
        const char* name;
        std::optional<std::string> about;
        std::string line;
    };
    const std::vector<Case> cases{
        {"a session under way", std::string("the monitoring session under way (20261214-112350.m4a)"),
         "About: the monitoring session under way (20261214-112350.m4a)\n"},
        {"a replay", std::string("the replay of the recording (a.m4a)"), "About: the replay of the recording (a.m4a)\n"},
        {"no session", std::nullopt, "About: no session was under way\n"},
        {"an empty subject is none", std::string(), "About: no session was under way\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = frame::ProblemReport::text(c.about);
        EXPECT_NE(text.find(c.line), std::string::npos) << text.substr(0, 300);
        EXPECT_EQ(text.find("previous run"), std::string::npos);
        EXPECT_NE(text.find("What this run has noted so far:"), std::string::npos);
    }
}
