// Replay of a stored session: opening it and the cache of analysis results around the replay
// position.

#include "ModelTestSupport.h"

#include "frame/Notifications.h"
#include "platform/DateFormatter.h"
#include "platform/PropertyList.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel_history.h"
#include "session/AudioModel_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace model_test;
using session::AudioModel;
namespace fs = std::filesystem;

namespace {

constexpr double kStep = 0.064;
constexpr int kPerSegment = 2500;
constexpr int kSegments = 4;
constexpr int kNoiseResult = 3 * kPerSegment;

class ReplayTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    ModelWithEngine m;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    session::AdxSessionRecordingFileInfo info;
    double duration = kStep * kPerSegment * kSegments;

    void SetUp() override {
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
        session_test::touch(hub.appDirSessionRecordings(), "S.m4a");
        std::vector<std::string> history;
        for (int i = 0; i < 40; ++i) {
            session::AdxHistoryObject h;
            h.startTimeStamp = platform::Date::fromSecondsSince1970(1.7e9 + i * 16.0);
            h.startTimeIntoRecording = i * 16.0;
            h.interval = 16.0;
            h.maxDecibels = (i == 30) ? 90.0 : 40.0;
            h.state = 2;
            history.push_back(h.serialise());
        }
        ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/S.his", history));
        std::vector<std::string> names;
        for (int s = 0; s < kSegments; ++s) {
            std::vector<std::string> lines;
            for (int i = 0; i < kPerSegment; ++i) {
                session::AdxAnalysisResultsObject r;
                r.actualTime = platform::Date::fromSecondsSince1970(1.7e9);
                r.startTimeIntoRecording = (s * kPerSegment + i) * kStep;
                r.state = 2;
                // Loud results open the last segment, under the loud history entry 30 (480 s).
                const int index = s * kPerSegment + i;
                r.decibels = index >= kNoiseResult && index < kNoiseResult + 16 ? 900 : 400;
                lines.push_back(r.serialise());
            }
            names.push_back(session::model_text::segmentFileName("S.m4a", static_cast<std::size_t>(s)));
            ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/" + names.back(), lines));
        }
        info.baseFilenameSansExt = "S";
        info.recordingPath = hub.appDirSessionRecordings();
        info.summaryPath = hub.appDirSessionSummaries();
        info.analysisResultsFileSet = names;
    }
    void TearDown() override {
        m.model->analysisBackgroundQueue()->sync([] {});
        session_test::drainMain();
    }

    AudioModel& model() { return *m.model; }
    void open() {
        m.engine->playbackDuration.store(duration);
        auto outcome = model().playbackMonitoringSessionWithInfo(info);
        ASSERT_TRUE(outcome.isOK) << outcome.message.value_or("");
        ASSERT_EQ(model().audioState(), AudioModel::kPlaying);
    }
    // The result at t, after the maintenance it queued has run.
    std::optional<session::AdxAnalysisResultsObject> at(double t) {
        auto r = model().getAnalysisResultsObjectContainingTime(t);
        model().analysisBackgroundQueue()->sync([] {});
        return r;
    }
};

} // namespace

TEST_F(ReplayTest, OpeningReadsHistoryAndFirstSegment) {
    open();
    EXPECT_EQ(model().historySummaryArrayCurrentCount(), 40);
    EXPECT_NEAR(model().historySummaryMonitoringEntryInterval(), 16.0, 1e-9);
    EXPECT_GT(model().replayAverageMaxStandardDeviation(), 0.0);
    EXPECT_FALSE(model().isVersionOneStyleHistory());
    EXPECT_EQ(model().cachedSegmentsLoaded(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(model().cachedAnalysisResultsCount(), static_cast<std::size_t>(kPerSegment));
}

// A session of the old layout replays from its ".caf" recording, with its history and results.
TEST_F(ReplayTest, AnOldLayoutSessionReplaysItsCafRecording) {
    fs::rename(hub.appDirSessionRecordings() + "/S.m4a", hub.appDirSessionRecordings() + "/S.caf");
    info.recordingExtension = session::AdxSessionRecordingFileInfo::kOldLayoutRecordingExtension;
    open();
    EXPECT_EQ(m.engine->lastPlaybackPath, hub.appDirSessionRecordings() + "/S.caf");
    EXPECT_EQ(model().historySummaryArrayCurrentCount(), 40);
    EXPECT_TRUE(at(10.0).has_value());
}

TEST_F(ReplayTest, CacheLoadsAheadAndDropsBehind) {
    open();
    bool sawNextLoaded = false;
    // Walk at normal speed from the start into the second segment and beyond 1.5 segments.
    for (int i = 0; i < kPerSegment * 8 / 5; ++i) {
        const double t = i * kStep + kStep / 2;
        auto r = at(t);
        ASSERT_TRUE(r) << t;
        ASSERT_LE(r->startTimeIntoRecording, t);
        ASSERT_GT(r->startTimeIntoRecording, t - kStep);
        auto loaded = model().cachedSegmentsLoaded();
        if (loaded[1] && loaded[0]) {
            sawNextLoaded = true;
            // Loaded ahead: fewer than 30 s of results remained beyond the position.
            EXPECT_GT(t, (kPerSegment - 30.0 / kStep - 2) * kStep);
        }
    }
    EXPECT_TRUE(sawNextLoaded);
    EXPECT_EQ(model().cachedSegmentsLoaded(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(model().cachedAnalysisResultsCount(), static_cast<std::size_t>(kPerSegment));
}

TEST_F(ReplayTest, SeekIntoALaterSegmentReplacesTheCache) {
    open();
    const double t = (3 * kPerSegment + 100) * kStep + 0.01;
    auto r = at(t);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startTimeIntoRecording, (3 * kPerSegment + 100) * kStep, 1e-6);
    EXPECT_EQ(model().cachedSegmentsLoaded(), (std::vector<bool>{false, false, false, true}));
    // Past the last result: the last result, and no further load.
    r = at(duration + 5.0);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startTimeIntoRecording, (kSegments * kPerSegment - 1) * kStep, 1e-6);
}

TEST_F(ReplayTest, MissingOrEmptySegmentsAreSegmentsWithoutResults) {
    fs::remove(hub.appDirSessionSummaries() + "/" + (*info.analysisResultsFileSet)[1]);
    ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/" + (*info.analysisResultsFileSet)[2],
                                           {"not|a|result"}));
    open();
    for (double t : {10.0, 170.0, 330.0, 200.0, 500.0, 600.0}) {
        auto r = at(t);
        ASSERT_TRUE(r) << t;
        EXPECT_LE(r->startTimeIntoRecording, t);
    }
    auto r = at(500.0);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startTimeIntoRecording, 500.0, kStep);
}

TEST_F(ReplayTest, FatalInterruptionAbandonsTheReplayOnce) {
    class Delegate : public session::AudioModelDelegate {
    public:
        std::vector<std::string> actions;
        void audioActionCompleteFor(const std::string& a) override { actions.push_back(a); }
    } d;
    open();
    model().setDelegate(&d);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(std::string(notifications::kAudioNotificationFatalInteruption), std::string("device lost"));
    center.post(std::string(notifications::kAudioNotificationFatalInteruption), std::string("again"));
    EXPECT_EQ(d.actions, (std::vector<std::string>{"PlaybackAbort:device lost"}));
    EXPECT_EQ(model().audioState(), AudioModel::kIdle);
    model().setDelegate(nullptr);
}

TEST_F(ReplayTest, MissingHistoryGivesTwoPlaceholderEntries) {
    fs::remove(hub.appDirSessionSummaries() + "/S.his");
    info.analysisResultsFileSet.reset();
    open();
    auto history = model().historySummaryArray();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_DOUBLE_EQ(history[1].startTimeIntoRecording, 2.0);
    EXPECT_TRUE(model().isVersionOneStyleHistory());
}

TEST_F(ReplayTest, PauseResumeAndSeek) {
    NotificationCounter times(session::kAudioModelNotificationCurrentTimeChange);
    NotificationCounter skips(session::kAudioModelNotificationGraphSkipSection);
    open();
    session_test::drainMain();
    model().pausePlayback();
    EXPECT_EQ(model().audioState(), AudioModel::kPaused);
    model().resumePlaying();
    EXPECT_EQ(model().audioState(), AudioModel::kPlaying);

    model().seekToReplayPosition(400.0);
    model().analysisBackgroundQueue()->sync([] {});
    session_test::drainMain();
    EXPECT_DOUBLE_EQ(m.engine->playbackTime.load(), 400.0);
    EXPECT_EQ(m.engine->callList(), (std::vector<std::string>{"pause", "resume", "seek"}));
    EXPECT_EQ(std::any_cast<double>(times.objects().back()), 400.0);
    EXPECT_EQ(skips.count(), 1u);
    // The seek loaded the segment that holds the new position.
    EXPECT_TRUE(model().cachedSegmentsLoaded()[2]);
    EXPECT_EQ(model().audioState(), AudioModel::kPlaying);
}

// A replay that ends while a slider seek is still settling leaves no seek pending: its end and
// the next replay's start clear it (the next monitoring session's start is checked through the
// screen, which drives a whole session).
TEST_F(ReplayTest, AReplayEndedDuringASeekLeavesNoSeekPending) {
    open();
    model().setBAudioPositionChangeInProgress(true);
    model().finalisePlaying();
    EXPECT_FALSE(model().bAudioPositionChangeInProgress()) << "after the replay's end";

    model().setBAudioPositionChangeInProgress(true);
    open();
    EXPECT_FALSE(model().bAudioPositionChangeInProgress()) << "at a replay's start";
    model().finalisePlaying();

    session_test::drainMain();
}

TEST_F(ReplayTest, RewindGoesBackToTheQuietBeforeTheLastNoise) {
    open();
    // From the first entry there is nowhere to go.
    m.engine->playbackTime.store(5.0);
    model().rewindWithFactor(2.0);
    EXPECT_TRUE(m.engine->callList().empty());

    // From entry 38 back past the loud entry 30: the rewind settles on the eleventh quiet
    // entry before it (entry 19, at 304 s), and keeps the state it found.
    m.engine->playbackTime.store(610.0);
    model().rewindWithFactor(2.0);
    EXPECT_EQ(m.engine->callList(), (std::vector<std::string>{"pause", "seek", "resume"}));
    EXPECT_DOUBLE_EQ(m.engine->playbackTime.load(), 304.0);
    EXPECT_DOUBLE_EQ(model().playLevelScanningLatestPosition(), 304.0);
    EXPECT_EQ(model().audioState(), AudioModel::kPlaying);

    // A threshold above every level finds no noise: nothing moves.
    m.engine->playbackTime.store(610.0);
    model().rewindWithThreshold(1000.0, 1);
    EXPECT_DOUBLE_EQ(m.engine->playbackTime.load(), 610.0);
}

TEST_F(ReplayTest, ForwardScanJumpsToTheNextNoiseThenToTheEnd) {
    open();
    model().pausePlayback();
    model().fastForwardWithFactor(2.0);
    EXPECT_EQ(model().audioState(), AudioModel::kScanning);
    EXPECT_EQ(m.engine->callList().back(), "resume") << "a paused replay resumes to scan";

    // The scan runs on the packet thread and waits for the main queue to seek.
    auto scanFrom = [&](double now) {
        m.engine->playbackTime.store(now);
        std::atomic<bool> done{false};
        std::thread scanner([&] {
            model().seekNoiseInAudioReplay();
            done = true;
        });
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return done.load(); }, 30.0));
        scanner.join();
        session_test::drainMain(); // the seek the scan queued
        EXPECT_FALSE(model().bAudioPositionChangeInProgress());
    };
    // The history finds the loud entry at 480 s; the results put the noise at 480 s, and the
    // jump lands a second before it.
    scanFrom(10.0);
    EXPECT_NEAR(m.engine->playbackTime.load(), 479.0, 1e-6);
    EXPECT_EQ(model().audioState(), AudioModel::kScanning);
    // Within 1.5 s of the last jump the scan waits.
    m.engine->note("mark");
    scanFrom(479.5);
    EXPECT_EQ(m.engine->callList().back(), "mark");
    // Past the last noise the scan runs to the end and the replay plays on from there.
    scanFrom(500.0);
    EXPECT_NEAR(m.engine->playbackTime.load(), duration - 0.2, 1e-9);
    EXPECT_EQ(model().audioState(), AudioModel::kPlaying);
}

namespace session {
std::mutex& finalisationToken();
}

// The scan runs on the packet queue under the finalisation lock; ending the replay on the main
// thread takes that lock. The scan must finish without the main thread's help, or the two wait
// for each other for ever.
TEST_F(ReplayTest, ForwardScanNeverWaitsForTheMainThreadUnderTheFinalisationLock) {
    open();
    model().fastForwardWithFactor(2.0);
    m.engine->playbackTime.store(10.0);
    auto scan = std::async(std::launch::async, [&] {
        std::lock_guard token(session::finalisationToken());
        model().seekNoiseInAudioReplay();
    });
    // The main thread does not run its queue here, as when it waits for the lock.
    const bool finished = scan.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished)
        platform::dispatch::RunLoop::runUntil([&] { return scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60.0);
    EXPECT_TRUE(finished);
    scan.get();
    // Ending the replay now takes the lock at once; the seek queued by the scan is dropped.
    model().finalisePlaying();
    session_test::drainMain();
    EXPECT_EQ(model().audioState(), AudioModel::kIdle);
    EXPECT_NEAR(m.engine->playbackTime.load(), 10.0, 1e-9);
}

// A compacted history entry can span minutes: noise inside the entry being played is found in
// the results and the scan lands a second before it.
TEST_F(ReplayTest, ForwardScanFindsNoiseInsideTheEntryBeingPlayed) {
    std::vector<std::string> history;
    for (int i = 0; i < 2; ++i) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(1.7e9 + i * 600.0);
        h.startTimeIntoRecording = i * 600.0;
        h.interval = i == 0 ? 600.0 : duration - 600.0;
        h.maxDecibels = i == 0 ? 90.0 : 40.0;
        h.state = 2;
        history.push_back(h.serialise());
    }
    ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/S.his", history));
    open();
    // The threshold sits between the two entries' levels (their mean plus a tenth of the spread).
    model().fastForwardWithFactor(0.1);
    // Ten seconds before the noise, in the same (600 s) entry.
    m.engine->playbackTime.store(470.0);
    std::thread scanner([&] { model().seekNoiseInAudioReplay(); });
    scanner.join();
    session_test::drainMain();
    EXPECT_NEAR(m.engine->playbackTime.load(), 479.0, 1e-6);
}

// What is missing is said in seconds, as the list's row says it: the scan's account where it has
// one (the same figure as the row), else the recording's length against its history's.
TEST_F(ReplayTest, TruncatedRecordingSaysTheSecondsMissing) {
    struct Case {
        const char* name;
        double recordingSeconds;
        bool withSegments;
        std::optional<double> listed; // the seconds missing the list's scan found
        std::optional<std::string> message;
    } cases[] = {
        {"an eighth missing", 560.0, true, std::nullopt,
         "This session's recording holds 80 seconds less than its history tells."},
        {"the list's account", 560.0, true, 21.0,
         "This session's recording holds 21 seconds less than its history tells."},
        {"the list's account, one second", 639.0, false, 1.0,
         "This session's recording holds 1 second less than its history tells."},
        {"within two percent", 628.0, true, std::nullopt, std::nullopt},
        {"whole", 640.0, true, std::nullopt, std::nullopt},
        {"longer than its history", 700.0, true, std::nullopt, std::nullopt},
        {"no segments to judge by", 560.0, false, std::nullopt, std::nullopt},
    };
    const auto names = info.analysisResultsFileSet;
    for (const auto& c : cases) {
        NotificationCounter status(notifications::kAudioModelNotificationStatusMessage);
        duration = c.recordingSeconds;
        info.secondsMissing = c.listed;
        if (c.withSegments)
            info.analysisResultsFileSet = names;
        else
            info.analysisResultsFileSet.reset();
        open();
        if (c.message) {
            ASSERT_EQ(status.count(), 1u) << c.name;
            EXPECT_EQ(std::any_cast<std::string>(status.objects()[0]), *c.message) << c.name;
        } else {
            EXPECT_EQ(status.count(), 0u) << c.name;
        }
        model().finalisePlaying();
        model().analysisBackgroundQueue()->sync([] {});
    }
    info.secondsMissing.reset();
}

TEST(HistoryLookUp, MissesAreAnswersNotFailures) {
    auto history = [](std::initializer_list<double> starts) {
        std::vector<session::AdxHistoryObject> h;
        for (double s : starts) {
            session::AdxHistoryObject o;
            o.startTimeIntoRecording = s;
            o.interval = 2.0;
            h.push_back(o);
        }
        return h;
    };
    struct Case {
        std::vector<session::AdxHistoryObject> history;
        double t;
        std::int32_t expected;
    } cases[] = {
        {history({0.0, 2.0, 4.0, 6.0}), 4.5, 2},
        {history({0.0, 2.0, 4.0, 6.0}), 100.0, 3},
        {history({0.0, 2.0, 4.0, 6.0}), 0.0, 0},
        {history({1.0, 3.0, 5.0}), 0.5, 0},  // before the first entry of several: the first
        {history({1.0}), 7.0, 0},
        {history({1.0}), 0.5, -1},           // before the only entry
        {history({}), 1.0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::model_history::indexOfHistoryArray(c.history, c.t), c.expected)
            << c.history.size() << " entries at " << c.t;
}

// A session cut off before its history was written (its recording alone, named after its start)
// replays from its own start, never from the moment its replay began, and says it lacks its
// history; one with its history does not.
TEST_F(ReplayTest, ASessionCutOffReplaysFromItsOwnStartAndSaysItLacksItsHistory) {
    const std::string cut = "20240103-093015.250";
    session_test::touch(hub.appDirSessionRecordings(), cut + ".m4a");
    const auto named = platform::parseDate(cut, "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale);
    ASSERT_TRUE(named);
    struct Row {
        const char* name;
        std::string base;
        bool withHistory;
        double start;
    } rows[] = {
        {"cut off", cut, false, named->secondsSince1970},
        {"whole", "S", true, 1.7e9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session::AdxSessionRecordingFileInfo replayed = info;
        replayed.baseFilenameSansExt = row.base;
        if (!row.withHistory) {
            replayed.analysisResultsFileSet.reset();
            replayed.isUnfinalised = true;
        }
        m.engine->playbackDuration.store(duration);
        auto outcome = model().playbackMonitoringSessionWithInfo(replayed);
        ASSERT_TRUE(outcome.isOK) << outcome.message.value_or("");
        ASSERT_TRUE(model().audioStartDateAndTime());
        EXPECT_NEAR(model().audioStartDateAndTime()->secondsSince1970, row.start, 1e-3);
        EXPECT_EQ(model().replayLacksHistory(), !row.withHistory);
        model().finalisePlaying();
    }
}
