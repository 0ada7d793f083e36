// The session model during monitoring, driven with synthetic packets on the manual clock.

#include "ModelTestSupport.h"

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

namespace {

class MonitoringTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    session_test::ManualClock clock;
    // Made before the model, so that they outlive whatever the model still does as it goes.
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    ModelWithEngine m;

    void SetUp() override {
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
    }
    void TearDown() override {
        m.model->setDelegate(nullptr);
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
    }

    AudioModel& model() { return *m.model; }
    // Finalisations run to their end (the engine is reset last).
    int finalisationsDone() {
        int n = 0;
        for (const auto& c : engine().callList()) n += c == "resetNovocaine";
        return n;
    }
    ScriptedEngine& engine() { return *m.engine; }

    void start(std::int64_t maxCapacity = 800) {
        model().setHistorySummaryArrayMaximumCapacity(maxCapacity);
        ASSERT_TRUE(model().startMonitoringSession());
    }
    // Plots `n` packets of 0.064 s from time `t` (in place, on this thread).
    double feed(double t, int n, double peakHz = 0.0) {
        for (int i = 0; i < n; ++i, t += 0.064) model().plotAudioNode(*makePacket(t, 0.064, peakHz));
        return t;
    }
};

class RecordingDelegate : public session::AudioModelDelegate {
public:
    std::atomic<int> reprimands{0}, praises{0};
    bool reprimandEnabled = true, praiseEnabled = true;
    std::mutex mx;
    std::vector<std::optional<std::string>> finalised;
    std::vector<std::string> errors;
    std::optional<std::string> snapshot;
    AudioModel* model = nullptr;
    bool wireCorrection = false;

    bool isReprimandEnabled() override { return reprimandEnabled; }
    bool isPraiseEnabled() override { return praiseEnabled; }
    void playReprimandSequence() override {
        reprimands++;
        if (wireCorrection) model->playReprimandSequence();
    }
    void playPraiseRecording() override {
        praises++;
        if (wireCorrection) model->playPraiseRecordingCommand();
    }
    void audioActionCompleteFor(const std::string& action) override {
        if (wireCorrection) model->correctionActionCompleteFor(action);
    }
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& text) override {
        std::lock_guard lock(mx);
        finalised.push_back(text);
    }
    void infoTextShowError(const std::string& text) override {
        std::lock_guard lock(mx);
        errors.push_back(text);
    }
    std::optional<std::string> getScreenSnapshot() override { return snapshot; }
};

} // namespace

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
