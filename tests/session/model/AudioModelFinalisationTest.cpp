// The session model's finalisation of a monitoring session: a kept session renamed with its
// companion files, the files that could not be written named, a long session's segments under its
// duration name, a short session discarded; and the duration suffix of the names.

#include "ModelTestSupport.h"
#include "MonitoringFixture.h"

#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/PropertyList.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxLocationMonitoringObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel_history.h"
#include "session/AudioModel_text.h"
#include "session/CompanionTimes.h"
#include "support/DueWork.h"

#include <chrono>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace model_test;
using session::AudioModel;
namespace fs = std::filesystem;

TEST_F(MonitoringTest, KeptSessionIsRenamedWithItsCompanionFiles) {
    RecordingDelegate d;
    d.snapshot = std::string("\xff\xd8jpeg", 6);
    model().setDelegate(&d);
    start();
    const std::string oldPath = engine().lastRecordingPath;
    feed(0.0, 31 * 5 + 7);
    engine().recordingDuration.store(3900.0);
    // A location failure after a fix is only noted: the fix stays in the session's status file.
    session::AdxLocationMonitoringObject fix;
    fix.location.latitude = 51.5;
    fix.location.longitude = -0.12;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(std::string(notifications::kLocationMonitoringUpdate), fix);
    center.post(std::string(notifications::kLocationMonitoringUpdateFailed));
    model().finaliseMonitoringSession(std::string("stopped"));
    EXPECT_EQ(model().audioState(), AudioModel::kFinalising);
    model().audioActionCompleteFor("monitoring");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] {
        std::lock_guard lock(d.mx);
        return !d.finalised.empty();
    }, 30.0));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == 1; }, 30.0));

    const std::string base = fs::path(oldPath).stem().string() + " (1-05)";
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(session_test::exists(hub.appDirSessionRecordings(), base + ".m4a"));
    EXPECT_TRUE(session_test::exists(hub.appDirSessionRecordings(), base + ".jpg"));
    ASSERT_TRUE(statuses.restoreArrayFromLocation(hub.appDirSessionSummaries() + "/" + base + ".sob"));
    auto fixes = statuses.filterArrayFor(session::AdxStatusObject::kGPSCoordinates);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_DOUBLE_EQ(fixes[0].valueObjects[0].toDouble(), 51.5);
    EXPECT_EQ(statuses.filterArrayFor(session::AdxStatusObject::kAnalysisFrequencyRange).size(), 1u);
    auto lines = platform::readStringArray(hub.appDirSessionSummaries() + "/" + base + ".his");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 6u) << "five whole entries and the one being filled";
    for (std::size_t i = 0; i < lines->size(); ++i)
        EXPECT_TRUE(session::AdxHistoryObject::deserialise((*lines)[i], static_cast<std::int32_t>(i)));
    // The picture tells when it was taken, within its session: what proves it the session's if it
    // is ever set aside.
    {
        std::ifstream in(hub.appDirSessionRecordings() + "/" + base + ".jpg", std::ios::binary);
        const std::string picture((std::istreambuf_iterator<char>(in)), {});
        const auto taken = session::pictureTime(picture);
        const auto first = session::AdxHistoryObject::deserialise(lines->front(), 0);
        ASSERT_TRUE(taken && first && first->startTimeStamp) << "the picture tells no moment it was taken";
        EXPECT_GE(*taken + 1.0, first->startTimeStamp->secondsSince1970);
        EXPECT_LE(*taken, platform::Date::now().secondsSince1970 + 1.0);
    }
    auto results = platform::readStringArray(hub.appDirSessionSummaries() + "/" + base + "[000].arl");
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), 31u * 5 + 7);
    for (const auto& line : *results) EXPECT_TRUE(session::AdxAnalysisResultsObject::deserialise(line));
    ASSERT_EQ(d.finalised.size(), 1u);
    EXPECT_EQ(d.finalised[0], std::optional<std::string>("stopped"));
    EXPECT_EQ(model().audioState(), AudioModel::kIdle);
}

// A history or picture that cannot be written is said in the finalisation's report, not passed
// over as a complete session; the picture is written whole or not at all.
TEST_F(MonitoringTest, KeptSessionReportsFilesThatCouldNotBeWritten) {
    RecordingDelegate d;
    d.snapshot = std::string("\xff\xd8jpeg", 6);
    model().setDelegate(&d);
    start();
    const std::string oldPath = engine().lastRecordingPath;
    feed(0.0, 31 * 5 + 7);
    engine().recordingDuration.store(3900.0);
    const std::string base = fs::path(oldPath).stem().string() + " (1-05)";
    // Folders where the history and the picture would go: neither file can be made.
    fs::create_directories(hub.appDirSessionSummaries() + "/" + base + ".his/x");
    fs::create_directories(hub.appDirSessionRecordings() + "/" + base + ".jpg/x");
    model().finaliseMonitoringSession(std::string("stopped"));
    model().audioActionCompleteFor("monitoring");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] {
        std::lock_guard lock(d.mx);
        return !d.finalised.empty();
    }, 30.0));
    std::lock_guard lock(d.mx);
    ASSERT_TRUE(d.finalised[0]);
    EXPECT_NE(d.finalised[0]->find("history file could not be written"), std::string::npos) << *d.finalised[0];
    EXPECT_NE(d.finalised[0]->find("picture could not be written"), std::string::npos) << *d.finalised[0];
    // No half-written temporary file is left beside the recording.
    for (const auto& e : fs::directory_iterator(hub.appDirSessionRecordings()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(MonitoringTest, LongSessionKeepsEverySegmentUnderItsDurationName) {
    RecordingDelegate d;
    model().setDelegate(&d);
    start();
    const std::string oldPath = engine().lastRecordingPath;
    // One full segment is handed off while the session runs; the rest is written at the end.
    const int packets = static_cast<int>(AudioModel::kAnalysisResultsPerSegment) + 150;
    double t = 0.0;
    for (int done = 0; done < packets; done += 50) {
        engine().recordingDuration.store(t); // the recording keeps pace
        t = feed(t, std::min(50, packets - done));
    }
    engine().recordingDuration.store(t);
    // The full segment is written in slices with pauses between them, on the platform clock:
    // the clock moves on a little at each look, and each slice gets real time to run (a
    // loaded machine may take several looks per slice).
    const auto segmentWritten = [&] {
        return model().analysisResultsFilenames().size() == 1 && !model().isStagedAnalysisResultsMigrationInProgress();
    };
    const auto realStart = std::chrono::steady_clock::now();
    while (!segmentWritten() && std::chrono::steady_clock::now() - realStart < std::chrono::seconds(120)) {
        clock.advance(2.0);
        platform::dispatch::RunLoop::runFor(0.02);
    }
    ASSERT_TRUE(segmentWritten());
    model().finaliseMonitoringSession(std::nullopt);
    model().audioActionCompleteFor("monitoring");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == 1; }, 30.0));
    session_test::drainMain();

    const std::string base = fs::path(session::model_text::recordingPathWithDuration(oldPath, t)).stem().string();
    std::size_t total = 0;
    double previous = -1.0;
    for (std::size_t segment = 0; segment < 2; ++segment) {
        auto lines = platform::readStringArray(hub.appDirSessionSummaries() + "/" +
                                               session::model_text::segmentFileName(base + ".m4a", segment));
        ASSERT_TRUE(lines) << "segment " << segment;
        for (const auto& line : *lines) {
            auto r = session::AdxAnalysisResultsObject::deserialise(line);
            ASSERT_TRUE(r);
            EXPECT_GT(r->startTimeIntoRecording, previous) << "results in order across the segments";
            previous = r->startTimeIntoRecording;
        }
        total += lines->size();
    }
    EXPECT_EQ(total, static_cast<std::size_t>(packets));
    const std::string oldBase = fs::path(oldPath).stem().string();
    for (const auto& entry : fs::directory_iterator(hub.appDirSessionSummaries()))
        EXPECT_EQ(entry.path().filename().string().rfind(oldBase + "[", 0), std::string::npos)
            << "a segment left under the old name: " << entry.path();
}

TEST_F(MonitoringTest, ShortSessionIsDiscardedAndAQueuedRestartDoesNotOutliveIt) {
    RecordingDelegate d;
    model().setDelegate(&d);
    model().setIsRepeatTestingInProgress(true);
    NotificationCounter abortRequired(session::kAudioModelNotificationMonitoringSavedButAbortRequired);
    start();
    const std::string path = engine().lastRecordingPath;
    feed(0.0, 31 * 3);
    engine().recordingDuration.store(30.0); // not above 30 s
    model().queueMonitoringSessionTerminationAndRestartWithErrorMessage("restart please");
    model().audioActionCompleteFor("monitoring");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] {
        std::lock_guard lock(d.mx);
        return d.finalised.size() >= 2;
    }, 30.0));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(d.finalised[0].has_value());
    EXPECT_FALSE(d.finalised[1].has_value()) << "then nil once the segments are gone";
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == 1; }, 30.0));

    // The next session is kept and reports to the delegate, not as a restart.
    d.finalised.clear();
    start();
    feed(0.0, 31 * 2 + 1);
    engine().recordingDuration.store(600.0);
    model().finaliseMonitoringSession(std::nullopt);
    model().audioActionCompleteFor("monitoring");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] {
        std::lock_guard lock(d.mx);
        return !d.finalised.empty();
    }, 30.0));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == 2; }, 30.0));
    session_test::drainMain();
    EXPECT_EQ(abortRequired.count(), 0u);
}

TEST(AudioModelNames, DurationSuffix) {
    struct Case {
        double seconds;
        const char* expected;
    };
    for (auto c : {Case{3900, "/r/20260101-010203.456 (1-05).m4a"}, Case{2700, "/r/20260101-010203.456 (0-45).m4a"},
                   Case{43200, "/r/20260101-010203.456 (12-00).m4a"}, Case{540, "/r/20260101-010203.456 (0-09).m4a"},
                   Case{3540, "/r/20260101-010203.456 (0-59).m4a"}})
        EXPECT_EQ(session::model_text::recordingPathWithDuration("/r/20260101-010203.456.m4a", c.seconds), c.expected);
    EXPECT_EQ(session::model_text::segmentFileName("/r/B (1-05).m4a", 1), "B (1-05)[001].arl");
}
