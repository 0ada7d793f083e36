// The summary's words on the snapshot feed and on a session that ended badly, and the exit
// status that goes with them.

#include "app/MainJob.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "session/SessionSummaryReporter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class FakeFeed : public session::SessionSummaryReporter {
public:
    FakeFeed(bool reported, std::string why, std::string missed = {})
        : reported_(reported), why_(std::move(why)), missed_(std::move(missed)) {}
    bool wasReportingDuringSession() const override { return reported_; }
    std::int64_t numberOfReportsDuringSession() const override { return reported_ ? 3 : 0; }
    std::string whyNotReportingDuringSession() const override { return why_; }
    std::string whyReportsMissedDuringSession() const override { return missed_; }

private:
    bool reported_;
    std::string why_;
    std::string missed_;
};

void switchFeed(bool on) {
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), on);
}

// The feed was said to be "on, through DIR" while the log said no cloud folder was available
// and nothing was fed: a feed that is not fed says so, and why.
TEST(SessionSummary, FeedWithoutCloudFolderIsSaidNotFed) {
    const std::string there = testsupport::makeTempDir("cloud");
    const std::string missing = there + "/missing";
    const FakeFeed fed(true, ""), refused(false, "No cloud folder is available"), neverAsked(false, "");
    const std::string gone = "the cloud folder " + there + " was gone, and 2 snapshots were not written";
    const FakeFeed missedBack(true, "", gone + "; the feed went on when the folder was back"),
        missedStillGone(true, "", gone + "; the folder is still gone");
    struct Row {
        bool on;
        std::optional<std::string> cloudDir;
        const FakeFeed* feed;
        std::string expected; // the beginning of the words
    } rows[] = {
        {false, missing, nullptr, "off (switch it on"},
        {true, missing, nullptr, "on, but not fed: the cloud folder " + missing + " does not exist"},
        {true, missing, &refused, "on, but not fed: the cloud folder " + missing + " does not exist"},
        {true, there, &refused, "on, but not fed: No cloud folder is available"},
        {true, std::nullopt, &refused, "on, but not fed: No cloud folder is available"},
        {true, there, nullptr, "on, through " + there},
        {true, there, &fed, "on, through " + there},
        // A session whose feed was never asked to start has no reason to give.
        {true, there, &neverAsked, "on, through " + there},
        // The cloud folder went away mid-session: the feed did not reach it, and that is said,
        // whether the folder came back before the end or not.
        {true, there, &missedBack,
         "on, but the feed did not reach its folder: " + gone + "; the feed went on when the folder was back"},
        {true, missing, &missedStillGone, "on, but the feed did not reach its folder: " + gone},
    };
    for (const auto& row : rows) {
        switchFeed(row.on);
        const std::string said = app::MainJob::feedState(row.cloudDir, row.feed);
        EXPECT_EQ(said.rfind(row.expected, 0), 0u) << said << "\nexpected: " << row.expected;
    }
}

// A session the memory guard ended, one the sound failed under, or one whose corrections or
// files could not be written, was reported as a success: its summary says so and the program
// fails.
TEST(SessionSummary, LossesAndGuardEndingsAreSaidAndFail) {
    struct Row {
        const char* what;
        void (*set)(app::MainJob::Summary&);
        const char* line; // "" for none
        int status;
    } rows[] = {
        {"nothing", [](app::MainJob::Summary&) {}, "", 0},
        {"disk", [](app::MainJob::Summary& s) { s.diskFull = true; }, "  disk:        full", 1},
        {"memory", [](app::MainJob::Summary& s) { s.memoryExceeded = true; }, "  memory:      over the limit", 1},
        {"output", [](app::MainJob::Summary& s) { s.playbackLost = "/o.wav could not be written (No space)"; },
         "  output:      /o.wav could not be written (No space)", 1},
        {"files", [](app::MainJob::Summary& s) { s.filesLost = true; }, "", 1},
        {"sound lost, kept",
         [](app::MainJob::Summary& s) {
             s.recordingPath = "/r.m4a";
             s.endedEarly = "The sound server went away at 22:40.";
         },
         "  sound:       lost: monitoring ended early; what was recorded up to then is kept", 1},
        {"sound lost, too short",
         [](app::MainJob::Summary& s) { s.endedEarly = "The sound server went away at 22:40."; },
         "  sound:       lost: monitoring ended early; nothing was kept", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        app::MainJob::Summary s;
        row.set(s);
        const std::string text = app::MainJob::formatSummary(s);
        if (*row.line) {
            EXPECT_NE(text.find(row.line), std::string::npos) << text;
        }
        EXPECT_EQ(app::MainJob::exitStatus(s), row.status);
    }
}

} // namespace
