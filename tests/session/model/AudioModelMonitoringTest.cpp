// The session model during monitoring, driven with synthetic packets on the manual clock.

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

// While no screen is visible, graph points reach the main thread with the update of each whole
// second of the recording (one wake-up of the main thread for both), or a second's worth at a
// time if that comes first, instead of waking it for each one. They keep their order, a bark's
// marks (which the live graph puts on the points it holds) still come after the points made
// before the bark, and a screen coming into view gets the waiting points at once, then each
// new one as it is made.
TEST_F(MonitoringTest, GraphPointsReachTheMainThreadASecondAtATimeWhileNoScreenIsVisible) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::string> seen; // on the main thread
    std::vector<double> pointTimes;
    platform::ObserverToken points(center.addObserver(std::string(session::kAudioModelNotificationNewAudioDataPoint),
                                                      [&](const platform::Notification& n) {
                                                          seen.push_back("point");
                                                          if (const auto* p = n.objectAs<session::AdxDataPoint>())
                                                              pointTimes.push_back(p->startTimeIntoRecording);
                                                      }));
    // As the live graph does: the mark, posted on the packet queue, is moved to the main thread.
    platform::ObserverToken marks(center.addObserver(std::string(session::kAudioNotificationMonitorTargettedData),
                                                     [&](const platform::Notification&) {
                                                         platform::dispatch::asyncMain([&] { seen.push_back("mark"); });
                                                     }));
    start();
    model().setIsBackground(true);
    double t = feed(0.5, 8); // 0.5 ... 0.948 s: the rest of the recording's first second
    session_test::drainMain();
    EXPECT_TRUE(seen.empty()) << "the points of a second wait for its end";
    t = feed(t, 1); // the next second begins: the points before it go
    session_test::drainMain();
    EXPECT_EQ(seen.size(), 8u);

    // Points that do not reach the next second's update in time (packets closer together than
    // a graph's interval) go once a hand-over's worth waits.
    const std::size_t batch = AudioModel::kGraphPointsPerHandOverInBackground;
    const double step = 0.5 / static_cast<double>(batch);
    for (std::size_t i = 2; i < batch; ++i) model().plotAudioNode(*makePacket(t += step)); // with the one of 1.012 s
    session_test::drainMain();
    EXPECT_EQ(seen.size(), 8u) << "fewer than a hand-over's worth wait";
    model().plotAudioNode(*makePacket(t += step));
    session_test::drainMain();
    EXPECT_EQ(seen.size(), 8u + batch);
    seen.clear();
    pointTimes.clear();

    t = feed(t, 2);
    auto bark = makePacket(t);
    audio::RozeHillPeaks hill;
    hill.numberOfPeaks = 1.0f;
    hill.peakData.resize(1);
    bark->setTfrHillPeaks(hill);
    bark->setTfrHillTotalDuration(0.25);
    model().analyseAudioHill(*bark);
    session_test::drainMain();
    const std::vector<std::string> barkOrder{"point", "point", "mark"};
    EXPECT_EQ(seen, barkOrder);

    t = feed(t, 2);
    model().setIsBackground(false);
    session_test::drainMain();
    EXPECT_EQ(seen.size(), 5u) << "a screen coming into view gets the waiting points";
    feed(t, 1);
    session_test::drainMain();
    EXPECT_EQ(seen.size(), 6u) << "in the foreground each point goes at once";
    ASSERT_EQ(pointTimes.size(), 5u);
    for (std::size_t i = 1; i < pointTimes.size(); ++i) EXPECT_LT(pointTimes[i - 1], pointTimes[i]) << i;
}

// While monitoring, the captured blocks of one graph point reach the packet queue together,
// waking it once per point instead of once per block: the block whose spectrum covers the
// graph's interval takes those before it along. A hill's packet goes at once with those before
// it, and the last blocks of an input that ended go as soon as the engine holds no more.
TEST_F(MonitoringTest, BlocksOfOneGraphPointReachThePacketQueueTogether) {
    start();
    const auto block = [](double t, float accumulated) {
        auto p = makePacket(t, 0.0213);
        p->setMagMeanOfFrequencyBinsAccumulationInterval(accumulated);
        return p;
    };
    const auto plotted = [this] {
        model().backgroundQueue()->sync([] {});
        return model().timeIntoRecording();
    };
    model().packetForAudioNode(block(0.0213, 0.0213f));
    model().packetForAudioNode(block(0.0427, 0.0427f));
    EXPECT_EQ(plotted(), 0.0) << "two blocks wait for the third of their point";
    EXPECT_EQ(model().audioNodeThreadQueueCount(), 2);
    model().packetForAudioNode(block(0.064, 0.064f));
    EXPECT_DOUBLE_EQ(plotted(), 0.064);
    EXPECT_EQ(model().audioNodeThreadQueueCount(), 0);

    model().packetForAudioNode(block(0.0853, 0.0213f));
    model().packetForAudioHill(block(0.0853, 0.0213f));
    EXPECT_DOUBLE_EQ(plotted(), 0.0853) << "a hill's packet takes the blocks before it along";
    EXPECT_EQ(model().audioHillThreadQueueCount(), 0);

    model().packetForAudioNode(block(0.1067, 0.0427f));
    EXPECT_EQ(plotted(), 0.0853);
    // The input ended: nothing more comes from the engine, which holds nothing. The look hands
    // the waiting block over; whether the queue has taken it by the time the count is read is
    // the queue's affair.
    EXPECT_LE(model().blocksInProgress(), 1);
    EXPECT_DOUBLE_EQ(plotted(), 0.1067);
    EXPECT_EQ(model().blocksInProgress(), 0);
}

TEST_F(MonitoringTest, HistoryEntriesGraphPointsAndCompaction) {
    NotificationCounter points(session::kAudioModelNotificationNewAudioDataPoint);
    NotificationCounter capacities(session::kAudioModelNotificationHistoryArrayCapacityChanged);
    start(16); // capacity 4, then 8, 12, 16; compaction at 16 entries
    double t = feed(0.0, 31 * 3);
    session_test::drainMain();
    EXPECT_EQ(points.count(), 93u) << "one graph point per 0.064 s";
    auto history = model().historySummaryArray();
    ASSERT_EQ(history.size(), 3u);
    for (const auto& h : history) EXPECT_NEAR(h.interval, 1.984, 1e-3);
    EXPECT_NEAR(history[1].startTimeIntoRecording, 1.984, 1e-3);

    // 16 entries fill the graph: the history is halved and the interval doubles.
    feed(t, 31 * 13);
    history = model().historySummaryArray();
    EXPECT_EQ(history.size(), 8u);
    EXPECT_NEAR(model().historySummaryMonitoringEntryInterval(), 3.968, 1e-3);
    for (const auto& h : history) EXPECT_NEAR(h.interval, 3.968, 2e-3);
    EXPECT_EQ(model().historySummaryArrayCurrentCapacity(), 12);
    std::vector<long> steps;
    for (const auto& o : capacities.objects()) steps.push_back(std::any_cast<long>(o));
    EXPECT_EQ(steps, (std::vector<long>{8, 12, 16, 12}));
}

TEST_F(MonitoringTest, CompactionMergesNeighboursByState) {
    std::vector<session::AdxHistoryObject> h(6);
    const std::int64_t states[] = {2, 4, 3, 3, 6, 5};
    for (int i = 0; i < 6; ++i) {
        h[static_cast<std::size_t>(i)].state = states[i];
        h[static_cast<std::size_t>(i)].interval = 1.984;
        h[static_cast<std::size_t>(i)].maxDecibels = i;
        h[static_cast<std::size_t>(i)].startTimeIntoRecording = 1.984 * i;
    }
    auto out = model().compactHistorySummaryArray(h);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].state, 4);
    EXPECT_EQ(out[1].state, 3);
    EXPECT_EQ(out[2].state, 6);
    EXPECT_DOUBLE_EQ(out[1].startTimeIntoRecording, h[2].startTimeIntoRecording);
    EXPECT_DOUBLE_EQ(out[2].maxDecibels, 5.0);
    EXPECT_NEAR(out[0].interval, 3.968, 1e-9);
}

TEST_F(MonitoringTest, ActivityStateOnlyRises) {
    struct Case {
        std::int64_t entry, activity, expected;
    };
    for (auto c : {Case{2, 6, 6}, Case{2, 3, 3}, Case{3, 2, 3}, Case{3, 5, 5}, Case{4, 3, 4}, Case{4, 6, 6},
                   Case{5, 4, 5}, Case{5, 6, 6}, Case{6, 2, 6}, Case{9, 3, 2}})
        EXPECT_EQ(session::model_history::maintainEntryActivityState(c.entry, c.activity), c.expected)
            << c.entry << " with " << c.activity;
}

TEST_F(MonitoringTest, ReprimandAndPraiseAreDispatchedToTheDelegate) {
    RecordingDelegate d;
    model().setDelegate(&d);
    start();
    double t = feed(0.0, 3);

    reprimands.setState(session::AdxReprimandManager::kReprimandRequired);
    t = feed(t, 1);
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kReprimandPlaying);
    // While the sequence plays the results stay in the correction state whatever the packets hold.
    t = feed(t, 3, 900.0);
    reprimands.setState(session::AdxReprimandManager::kPraiseRequired);
    t = feed(t, 1);
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kPraisePlaying);

    // Reprimands disabled: the rules move on without a sound.
    d.reprimandEnabled = false;
    reprimands.setState(session::AdxReprimandManager::kReprimandRequired);
    feed(t, 1);
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kReprimandDone);
    // This delegate plays nothing: the counts follow the sounds, not the decisions.
    EXPECT_EQ(model().countOfReprimandsIssued(), 0);
    EXPECT_EQ(model().countOfPraiseIssued(), 0);

    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return d.reprimands == 1 && d.praises == 1; }, 30.0));
}

TEST_F(MonitoringTest, CorrectionSequencePlaysItsStepsInOrder) {
    auto& s = session_test::store();
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_ReprimandEnabled,
                   settings_keys::kSetting_AfterTritoneWhistleEnabled})
        s.setBool(std::string(k), true);
    s.setInteger(std::string(settings_keys::kWhistleFrequency), 2000);
    s.setInteger(std::string(settings_keys::kTriWhistleFrequency1), 1000);
    s.setInteger(std::string(settings_keys::kTriWhistleFrequency2), 1500);
    s.setInteger(std::string(settings_keys::kTriWhistleFrequency3), 1800);
    s.setBool(std::string(settings_keys::kSetting_boostVolumeOfReprimandAndPraiseCommands), true);
    s.setFloat("orlwick.setting.LevelAdjustmentForReprimand", 0.4f);
    session_test::touch(hub.appDirRecordedCommands(), "ReprimandRecording.m4a");

    RecordingDelegate d;
    d.model = &model();
    d.wireCorrection = true;
    model().setDelegate(&d);
    reprimands.setState(session::AdxReprimandManager::kReprimandPlaying);

    model().playReprimandSequence();
    EXPECT_TRUE(engine().isRecordedCommandPlaying());
    const char* completions[] = {"playFrequency", "playbackOfVoiceCommand", "playFrequency", "playFrequency",
                                 "playFrequency"};
    for (const char* c : completions) {
        model().audioActionCompleteFor(c);
        clock.advance(0.05);
        testsupport::runDue();
    }
    EXPECT_EQ(engine().callList(), (std::vector<std::string>{"tone 2000", "command ReprimandRecording.m4a 0.40",
                                                             "tone 1000", "tone 1500", "tone 1800"}));
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kReprimandDone);
    EXPECT_TRUE(reprimands.reprimandCompletedTimestamp().has_value());
    EXPECT_FALSE(engine().isRecordedCommandPlaying());
    EXPECT_FALSE(model().recordingPlaybackSequenceControl().has_value());
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_ReprimandEnabled,
                   settings_keys::kSetting_AfterTritoneWhistleEnabled,
                   settings_keys::kSetting_boostVolumeOfReprimandAndPraiseCommands})
        s.removeObject(std::string(k));
    s.removeObject("orlwick.setting.LevelAdjustmentForReprimand");
}

TEST_F(MonitoringTest, SoundsTheEngineRefusesStillStepTheSequenceToItsEnd) {
    // With no speaker the engine refuses every sound and no completion comes from it: the chain
    // must still reach its end, or the correction rules would wait for the rest of the session.
    auto& s = session_test::store();
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_ReprimandEnabled})
        s.setBool(std::string(k), true);
    s.setInteger(std::string(settings_keys::kWhistleFrequency), 2000);
    session_test::touch(hub.appDirRecordedCommands(), "ReprimandRecording.m4a");
    engine().soundsPlay = false;

    RecordingDelegate d;
    d.model = &model();
    d.wireCorrection = true;
    model().setDelegate(&d);
    reprimands.setState(session::AdxReprimandManager::kReprimandPlaying);
    model().playReprimandSequence();
    for (int i = 0; i < 60 && reprimands.state() != session::AdxReprimandManager::kReprimandDone; ++i) {
        clock.advance(0.1);
        testsupport::runDue();
    }
    EXPECT_EQ(engine().callList(), (std::vector<std::string>{"tone 2000", "command ReprimandRecording.m4a 1.00"}));
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kReprimandDone);
    EXPECT_FALSE(engine().isRecordedCommandPlaying());
    EXPECT_EQ(d.errors.size(), 1u);
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_ReprimandEnabled})
        s.removeObject(std::string(k));
    model().setDelegate(nullptr);
}

TEST_F(MonitoringTest, DecisionsFromThePacketsPlayOnTheEngine) {
    auto& s = session_test::store();
    s.setBool(std::string(settings_keys::kSetting_BeforeWhistleEnabled), true);
    s.setInteger(std::string(settings_keys::kWhistleFrequency), 2000);
    session_test::touch(hub.appDirRecordedCommands(), "PraiseRecording.m4a");
    RecordingDelegate d;
    d.model = &model();
    d.wireCorrection = true;
    model().setDelegate(&d);
    start();
    double t = feed(0.0, 3);
    const auto played = [&](std::size_t n) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                std::size_t sounds = 0;
                for (const auto& c : engine().callList()) sounds += c.rfind("tone", 0) == 0 || c.rfind("command", 0) == 0;
                return sounds >= n;
            },
            30.0);
    };

    // A reprimand decision: the whistle, then the chain finishes and the rules move on.
    reprimands.setState(session::AdxReprimandManager::kReprimandRequired);
    t = feed(t, 1);
    ASSERT_TRUE(played(1));
    model().audioActionCompleteFor("playFrequency");
    clock.advance(0.05);
    testsupport::runDue();
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kReprimandDone);

    // A praise decision: the recorded praise, and idle when it has played.
    reprimands.setState(session::AdxReprimandManager::kPraiseRequired);
    feed(t, 1);
    ASSERT_TRUE(played(2));
    EXPECT_TRUE(engine().isRecordedCommandPlaying());
    model().audioActionCompleteFor("playbackOfVoiceCommand");
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kIdle);
    EXPECT_FALSE(engine().isRecordedCommandPlaying());

    std::vector<std::string> sounds;
    for (const auto& c : engine().callList())
        if (c.rfind("tone", 0) == 0 || c.rfind("command", 0) == 0) sounds.push_back(c);
    EXPECT_EQ(sounds, (std::vector<std::string>{"tone 2000", "command PraiseRecording.m4a 1.00"}));
    EXPECT_EQ(model().countOfReprimandsIssued(), 1);
    EXPECT_EQ(model().countOfPraiseIssued(), 1);
    s.removeObject(std::string(settings_keys::kSetting_BeforeWhistleEnabled));
    model().setDelegate(nullptr);
}

// The rules asked for a reprimand and a praise, but nothing could sound (no speaker, nothing
// recorded): the owner is told in words of theirs, and neither is counted.
TEST_F(MonitoringTest, CorrectionsThatCouldNotSoundAreNotCounted) {
    auto& s = session_test::store();
    s.setBool(std::string(settings_keys::kSetting_BeforeWhistleEnabled), true);
    s.setBool(std::string(settings_keys::kSetting_ReprimandEnabled), true);
    s.setBool(std::string(settings_keys::kSetting_PraiseEnabled), true);
    s.setInteger(std::string(settings_keys::kWhistleFrequency), 2000);
    engine().soundsPlay = false;
    RecordingDelegate d;
    d.model = &model();
    d.wireCorrection = true;
    model().setDelegate(&d);
    const auto errorsShown = [&d](std::size_t n) {
        return platform::dispatch::RunLoop::runUntilRealTime(
            [&d, n] {
                std::lock_guard lock(d.mx);
                return d.errors.size() >= n;
            },
            30.0);
    };
    // Each refused sound steps the sequence on after a while of the clock.
    const auto settle = [this](std::int64_t state) {
        for (int i = 0; i < 100 && reprimands.state() != state; ++i) {
            clock.advance(0.1);
            testsupport::runDue();
        }
        return reprimands.state() == state;
    };
    start();
    double t = feed(0.0, 3);
    reprimands.setState(session::AdxReprimandManager::kReprimandRequired);
    t = feed(t, 1);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntilRealTime(
        [this] {
            const auto calls = engine().callList();
            return std::find(calls.begin(), calls.end(), "tone 2000") != calls.end();
        },
        30.0));
    ASSERT_TRUE(settle(session::AdxReprimandManager::kReprimandDone));
    ASSERT_TRUE(errorsShown(1));
    reprimands.setState(session::AdxReprimandManager::kPraiseRequired);
    feed(t, 1);
    ASSERT_TRUE(errorsShown(2));
    EXPECT_TRUE(settle(session::AdxReprimandManager::kIdle));
    EXPECT_EQ(model().countOfReprimandsIssued(), 0);
    EXPECT_EQ(model().countOfPraiseIssued(), 0);
    ASSERT_EQ(d.errors.size(), 2u);
    EXPECT_EQ(d.errors[0], "The reprimand has not been recorded: record it in Settings.");
    EXPECT_EQ(d.errors[1], "The praise has not been recorded: record it in Settings.");
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_ReprimandEnabled,
                   settings_keys::kSetting_PraiseEnabled, settings_keys::kWhistleFrequency})
        s.removeObject(std::string(k));
    model().setDelegate(nullptr);
}

TEST_F(MonitoringTest, MissingPraiseRecordingShowsAnErrorAndReturnsToIdle) {
    RecordingDelegate d;
    d.model = &model();
    d.wireCorrection = true;
    model().setDelegate(&d);
    reprimands.setState(session::AdxReprimandManager::kPraisePlaying);
    model().playPraiseRecordingCommand();
    EXPECT_EQ(d.errors.size(), 1u);
    clock.advance(2.0);
    testsupport::runDue();
    EXPECT_EQ(reprimands.state(), session::AdxReprimandManager::kIdle);
}

TEST_F(MonitoringTest, AutomaticSensitivityProposesAndTheNextIntervalApplies) {
    model().setIsMicrophoneAutoSensitivityOn(true);
    model().setAudioSensitivityFactor(1.0);
    // A quiet, steady background asks for a factor below 1.0; the first call only starts the clock.
    model().autoAdjustMicrophoneSensitivity(10.0, 0.0001, 0.0001);
    EXPECT_FALSE(model().pendingMicrophoneSensitivitySettingChange());
    clock.advance(1.5);
    for (int i = 1; i <= 5; ++i) model().autoAdjustMicrophoneSensitivity(10.0 + 0.064 * i, 0.0001, 0.0001);
    auto pending = model().pendingMicrophoneSensitivitySettingChange();
    ASSERT_TRUE(pending);
    EXPECT_LT(*pending, 0.98);
    EXPECT_TRUE(engine().autoOn.load());

    // The engine takes it with the first packet that completes a graph interval.
    auto partial = makePacket(11.0, 0.021);
    model().packetForAudioNode(partial);
    EXPECT_TRUE(model().pendingMicrophoneSensitivitySettingChange());
    model().packetForAudioNode(makePacket(11.1));
    EXPECT_FALSE(model().pendingMicrophoneSensitivitySettingChange());
    EXPECT_NEAR(engine().sensitivity.load(), std::exp(2.0 * (*pending - 1.0)), 1e-9);
    EXPECT_NEAR(model().autoAudioSensitivityFactor(), *pending, 1e-12);
}

TEST_F(MonitoringTest, WatchdogFiresOnceWhenTheRecordingStopsGrowing) {
    NotificationCounter status(notifications::kAudioModelNotificationStatusMessage);
    start();
    feed(0.0, 10);
    // The recording keeps pace for the first check (which takes the start as now minus the
    // time into the recording)...
    engine().recordingDuration.store(model().timeIntoRecording());
    clock.advance(65.0);
    testsupport::runDue();
    EXPECT_FALSE(model().monitoringWatchDogIssuedWarning());
    // ... then stops growing while the clock goes on.
    clock.advance(130.0);
    testsupport::runDue();
    EXPECT_TRUE(model().monitoringWatchDogIssuedWarning());
    clock.advance(130.0);
    testsupport::runDue();
    EXPECT_EQ(status.count(), 1u);
    EXPECT_EQ(model().audioState(), AudioModel::kMonitoring) << "the session goes on";
}

// A stop that waited for a recordings disk that did not answer said so ("Waiting for the
// recordings disk ..."); a minute later the recording-length check replaced those words with
// its own figures ("Monitoring Watch Dog. Elapsed: 108.79 > Duration of Recording: 43.82"),
// which then ended up in the session's end line. While a stop waits the check keeps quiet; when
// it speaks during a session it speaks in the owner's words.
TEST_F(MonitoringTest, StopWaitsAndSaysSoAndTheRecordingLengthCheckNeverSpeaksOverIt) {
    struct Case {
        const char* name;
        bool stopping;
    };
    for (const Case c : {Case{"during the session", false}, Case{"while the stop waits", true}}) {
        SCOPED_TRACE(c.name);
        const int finalised = finalisationsDone();
        NotificationCounter status(notifications::kAudioModelNotificationStatusMessage);
        start();
        feed(0.0, 10);
        engine().recordingDuration.store(model().timeIntoRecording());
        clock.advance(65.0);
        testsupport::runDue();
        if (c.stopping) {
            // The engine is stopping: its recording waits for the disk, and grows no more. It is
            // still recording until its writer has closed the file.
            model().finaliseMonitoringSession(std::nullopt);
            ASSERT_EQ(model().audioState(), AudioModel::kFinalising);
            engine().primary.store(2);
        }
        clock.advance(130.0);
        testsupport::runDue();
        clock.advance(130.0);
        testsupport::runDue();
        if (c.stopping) {
            EXPECT_EQ(status.count(), 0u) << "the stop's words were replaced";
            EXPECT_FALSE(model().monitoringWatchDogIssuedWarning());
            model().audioActionCompleteFor("monitoring");
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() > finalised; }, 30.0));
            continue;
        }
        ASSERT_EQ(status.count(), 1u);
        const auto said = status.objects();
        const auto* text = std::any_cast<std::string>(&said.front());
        ASSERT_NE(text, nullptr);
        for (const char* internal : {"Watch Dog", "Elapsed", "Duration of Recording"})
            EXPECT_EQ(text->find(internal), std::string::npos) << *text;
        EXPECT_NE(text->find("The recording is "), std::string::npos) << *text;
        model().finaliseMonitoringSession(std::nullopt);
        model().audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() > finalised; }, 30.0));
    }
}

TEST_F(MonitoringTest, RecordingLengthCheckRunsAgainInALaterSession) {
    // A second session of the same run checks its first minute, though the first session was
    // longer.
    for (int session = 0; session < 2; ++session) {
        start();
        engine().recordingDuration.store(0.0);
        feed(session == 0 ? 115.0 : 55.0, 100); // crosses minute 2, then minute 1
        session_test::drainMain();
        EXPECT_EQ(model().audioState(), AudioModel::kFinalising) << "session " << session;
        model().audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() == session + 1; }, 30.0));
    }
}

TEST_F(MonitoringTest, HillCountedAsBarkMarksThePastAndTheNextResult) {
    start();
    feed(0.0, 31 * 3);
    model().updatePastStatisticsFrom(2.5);
    auto history = model().historySummaryArray();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].state, 2);
    EXPECT_EQ(history[1].state, 4);
    EXPECT_EQ(history[2].state, 4);
}
