// Bark scoring, the bark window and the reprimand and praise states.

#include "session/AdxReprimandManager.h"

#include "SessionTestSupport.h"
#include "frame/SettingsKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace session;
using session_test::ManualClock;

namespace {

// Packet length and hill duration are exact in binary (and on the clock's grid), so quiet gaps
// and ages add up exactly.
constexpr double kTick = 0.125;

void writeDefaultSettings() {
    auto& s = session_test::store();
    using namespace settings_keys;
    s.setFloat(std::string(kSetting_ReprimandInitialInterval), 30.0f);
    s.setFloat(std::string(kSetting_ReprimandMinimumIntervalBetweenReprimands), 60.0f);
    s.setInteger(std::string(kSetting_ReprimandNumberOfBarks), 15);
    s.setFloat(std::string(kSetting_ReprimandIntervalForBarks), 20.0f);
    s.setFloat(std::string(kSetting_ReprimandRequiredQuietGap), 0.5f);
    s.setFloat(std::string(kSetting_PraiseIfSilentForInterval), 5.0f);
    s.setFloat(std::string(kSetting_PraiseIfSilentWithinElapsedSinceReprimand), 20.0f);
    s.setFloat(std::string(kSetting_audiorangestart), 300.0f);
    s.setFloat(std::string(kSetting_audiorangeend), 2000.0f);
}

audio::RozeHillPeak peak(float freq, float ascent = 5, float descent = 4, float ascentRatio = 10,
                         float descentRatio = 2) {
    audio::RozeHillPeak p;
    p.priorValleyIndex = 10;
    p.peakIndex = 10 + ascent;
    p.postValleyIndex = 10 + ascent + descent;
    p.peakMeanFreq = freq;
    p.peakMag = 1.0f;
    p.peakAscentRatio = ascentRatio;
    p.peakDescentRatio = descentRatio;
    return p;
}

// A packet at the current time; a hill ends in it when `peaks` is given.
audio::RozeSamplePacket packet(std::int64_t hillState = 0, std::vector<audio::RozeHillPeak> peaks = {},
                               double hillDuration = 0.25) {
    audio::RozeSamplePacket p(48000.0, 1024);
    p.setTimestamp(platform::Date::now());
    p.setInterval(kTick);
    p.setFrequencyPerBin(48000.0 / 1024.0);
    p.setTfrHillState(hillState);
    if (!peaks.empty()) {
        audio::RozeHillPeaks hill;
        hill.numberOfPeaks = static_cast<float>(peaks.size());
        hill.peakData = std::move(peaks);
        p.setTfrHillPeaks(hill);
        p.setTfrHillTotalDuration(hillDuration);
    }
    return p;
}

// A hill whose rise over the baseline shows single-bin spikes at `bins`.
audio::RozeSamplePacket scoredHill(std::vector<audio::RozeHillPeak> peaks, std::vector<int> bins) {
    audio::RozeSamplePacket p = packet(0, std::move(peaks));
    for (int b : bins)
        p.hillAscentMagMeanOfBins()[b] = 1.0f;
    return p;
}

// Records the reporters' requests in the order they arrive.
struct Reporter : ReprimandNotifier {
    explicit Reporter(std::vector<std::string>& log) : log(log) {}
    void saveSnapshotNow() override { log.push_back("snapshot"); }
    void sendSnapshotNow() override { log.push_back("email"); }
    void updateLocationWhenNoiseOccurs() override { log.push_back("location"); }
    std::vector<std::string>& log;
};

class ReprimandManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeDefaultSettings();
        manager = std::make_unique<AdxReprimandManager>();
        auto reporter = std::make_shared<Reporter>(requests);
        manager->setRemoteMonitoringNotifier(reporter);
        manager->setEmailAlertNotifier(reporter);
        manager->setLocationMonitoringNotifier(reporter);
    }
    void TearDown() override { session_test::drainMain(); }

    // `count` single-peak barks one second apart, after the initial interval.
    void barks(int count, int peaksEach = 1) {
        for (int i = 0; i < count; ++i) {
            std::vector<audio::RozeHillPeak> peaks(static_cast<std::size_t>(peaksEach), peak(600));
            EXPECT_TRUE(manager->audioHillDetected(packet(0, peaks)));
            clock.advance(1.0);
        }
    }
    void quiet(int packets) {
        for (int i = 0; i < packets; ++i)
            manager->audioPacketReceived(packet());
    }
    // Into state 5 as the correction player leaves it: reprimand finished now.
    void reprimandPlayedAndFinished() {
        clock.advance(31.0);
        barks(15);
        quiet(5);
        ASSERT_EQ(manager->state(), AdxReprimandManager::kReprimandRequired);
        manager->setState(AdxReprimandManager::kReprimandPlaying);
        manager->setState(AdxReprimandManager::kReprimandDone);
        manager->setReprimandCompletedTimestamp(platform::Date::now());
    }

    ManualClock clock;
    std::unique_ptr<AdxReprimandManager> manager;
    std::vector<std::string> requests;
};

} // namespace

TEST(ReprimandScores, RangeAndMeanAndSpread) {
    struct Case {
        float value, from, to;
        float expected;
    };
    for (const Case& c : std::vector<Case>{{5, 0, 10, 1},
                                           {0, 0, 10, 1},
                                           {10, 0, 10, 1},
                                           {-2.5f, 0, 10, 0.5f},
                                           {12, 0, 10, 0.6f},
                                           {-5, 0, 10, 0},
                                           {-50, 0, 10, 0},
                                           {16, 0, 10, 0}})
        EXPECT_FLOAT_EQ(AdxReprimandManager::scoreForValue(c.value, c.from, c.to), c.expected)
            << c.value << " in " << c.from << ".." << c.to;

    struct MeanCase {
        float mean, deviation, from, to, maxDeviation;
        float expected;
    };
    for (const MeanCase& c : std::vector<MeanCase>{{5, 1, 0, 10, 2, 1},
                                                   {5, 2.5f, 0, 10, 2, 0.5f},
                                                   {5, 4, 0, 10, 2, 0},
                                                   {-2.5f, 0, 0, 10, 2, 0.5f},
                                                   {-2.5f, 3, 0, 10, 2, 0},
                                                   {-10, 0, 0, 10, 2, 0}})
        EXPECT_FLOAT_EQ(AdxReprimandManager::scoreForMean(c.mean, c.deviation, c.from, c.to, c.maxDeviation),
                        c.expected)
            << c.mean << "+-" << c.deviation;
}

TEST(ReprimandScores, HillShapeDecidesTheBark) {
    // Three clear rises in the range of interest; two like peaks: a bark.
    const auto bark = AdxReprimandManager::scoreHill(scoredHill({peak(600), peak(650)}, {10, 20, 30}), 300, 2000);
    ASSERT_TRUE(bark);
    EXPECT_FLOAT_EQ(bark->s[0], 1.0f); // three difference peaks in range
    EXPECT_FLOAT_EQ(bark->s[1], 1.0f); // all their magnitude in range
    EXPECT_FLOAT_EQ(bark->s[2], 1.0f - 25.0f / 625.0f);
    EXPECT_TRUE(bark->isBark()) << bark->total;

    // A one-peak hill has no spread: S3 is 1.
    const auto single = AdxReprimandManager::scoreHill(scoredHill({peak(600)}, {10, 20, 30}), 300, 2000);
    EXPECT_FLOAT_EQ(single->s[2], 1.0f);

    // The same spectrum with peaks of the wrong shape: not a bark.
    const auto shapeless = AdxReprimandManager::scoreHill(
        scoredHill({peak(600, 5, 4, 100, 10), peak(650, 5, 4, 100, 10)}, {10, 20, 30}), 300, 2000);
    EXPECT_FALSE(shapeless->isBark()) << shapeless->total;

    // No rise over the baseline at all: the score is undefined, and no bark.
    const auto flat = AdxReprimandManager::scoreHill(scoredHill({peak(600), peak(650)}, {}), 300, 2000);
    EXPECT_FALSE(flat->isBark());

    EXPECT_FALSE(AdxReprimandManager::scoreHill(packet(), 300, 2000));
}

TEST_F(ReprimandManagerTest, HillsAreScoredOnlyWithAutomaticSensitivity) {
    EXPECT_FALSE(manager->audioHillDetected(packet())); // no peaks
    EXPECT_EQ(manager->numberOfBarksDetected(), 0.0);

    const auto shapeless = scoredHill({peak(600, 5, 4, 100, 10), peak(650, 5, 4, 100, 10)}, {10, 20, 30});
    EXPECT_TRUE(manager->audioHillDetected(shapeless)); // every hill with peaks counts
    manager->setIsMicrophoneAutoSensitivityOn(true);
    EXPECT_FALSE(manager->audioHillDetected(shapeless));
    EXPECT_TRUE(manager->audioHillDetected(scoredHill({peak(600), peak(650)}, {10, 20, 30})));
    EXPECT_DOUBLE_EQ(manager->numberOfBarksDetected(), 2.8);
    EXPECT_DOUBLE_EQ(manager->elapsedTimeForHills(), 0.5);
}

TEST_F(ReprimandManagerTest, EnoughBarksInTheWindowQueueAReprimand) {
    struct Case {
        int barks;
        int peaksEach;
        double sampleRate;
        bool queued;
    };
    for (const Case& c : std::vector<Case>{{14, 1, 48000, false},
                                           {15, 1, 48000, true},
                                           {10, 2, 48000, false},
                                           {11, 2, 48000, true},
                                           {4, 1, 16000, false},
                                           {5, 1, 16000, true}}) {
        manager->reset();
        manager->setMonitoringSampleRate(c.sampleRate);
        clock.advance(31.0);
        barks(c.barks, c.peaksEach);
        EXPECT_EQ(manager->state() == AdxReprimandManager::kReprimandQueued, c.queued)
            << c.barks << " barks of " << c.peaksEach << " peaks at " << c.sampleRate;
    }
}

TEST_F(ReprimandManagerTest, BarksBeforeTheInitialIntervalEmptyTheWindow) {
    barks(20); // all within 30 s of the reset
    EXPECT_EQ(manager->state(), AdxReprimandManager::kIdle);
    EXPECT_DOUBLE_EQ(manager->numberOfBarksDetected(), 20.0);
    EXPECT_TRUE(manager->barkRecordArray().empty());
    clock.advance(11.0);
    barks(1);
    EXPECT_EQ(manager->barkRecordArray().size(), 1u);
}

TEST_F(ReprimandManagerTest, WindowKeepsBarksExactlyItsLengthOld) {
    clock.advance(31.0);
    barks(1); // a hill that began 0.25 s before its packet
    clock.advance(20.0 - 0.25 - 1.0);
    barks(1);
    EXPECT_EQ(manager->barkRecordArray().size(), 2u); // the first is exactly 20 s old
    clock.advance(0.001);
    barks(1);
    EXPECT_EQ(manager->barkRecordArray().size(), 2u);
}

TEST_F(ReprimandManagerTest, QueuedReprimandWaitsForAQuietGap) {
    clock.advance(31.0);
    barks(15);
    ASSERT_EQ(manager->state(), AdxReprimandManager::kReprimandQueued);
    quiet(3);
    manager->audioPacketReceived(packet(1)); // still in a hill: the gap starts again
    quiet(4);                                // 0.5 s: not more than the gap
    EXPECT_EQ(manager->state(), AdxReprimandManager::kReprimandQueued);
    quiet(1);
    EXPECT_EQ(manager->state(), AdxReprimandManager::kReprimandRequired);
    // Barks meanwhile raise the counters but stay out of the window.
    const auto window = manager->barkRecordArray().size();
    barks(2);
    EXPECT_EQ(manager->barkRecordArray().size(), window);
    EXPECT_DOUBLE_EQ(manager->numberOfBarksDetected(), 17.0);
}

TEST_F(ReprimandManagerTest, SilenceEarnsPraiseThenOneRequestOfEachKind) {
    reprimandPlayedAndFinished();
    quiet(40); // 5.0 s
    EXPECT_EQ(manager->state(), AdxReprimandManager::kReprimandDone);
    session_test::drainMain();
    EXPECT_TRUE(requests.empty());
    quiet(1);
    EXPECT_EQ(manager->state(), AdxReprimandManager::kPraiseRequired);

    // The session model plays the praise; the player returns to idle.
    manager->setState(AdxReprimandManager::kPraisePlaying);
    quiet(3);
    session_test::drainMain();
    EXPECT_TRUE(requests.empty());
    manager->setState(AdxReprimandManager::kIdle);
    quiet(3);
    session_test::drainMain();
    EXPECT_EQ(requests, (std::vector<std::string>{"snapshot", "email", "location"}));

    // The pause between reprimands: barks are ignored for 60 s after the cycle closed.
    barks(20);
    EXPECT_EQ(manager->state(), AdxReprimandManager::kIdle);
    EXPECT_TRUE(manager->barkRecordArray().empty());
}

TEST_F(ReprimandManagerTest, BarkingAfterTheReprimandLetsThePraiseLapse) {
    reprimandPlayedAndFinished();
    for (int i = 0; i < 200; ++i) { // 25 s of barking holds the state
        manager->audioPacketReceived(packet(1));
        clock.advance(kTick);
    }
    EXPECT_EQ(manager->state(), AdxReprimandManager::kReprimandDone);
    quiet(1); // the first quiet packet finds the reprimand too long ago
    EXPECT_EQ(manager->state(), AdxReprimandManager::kIdle);
    EXPECT_TRUE(manager->isLocationUpdateRequired());
}

TEST_F(ReprimandManagerTest, WaitingForSilenceIsMeasuredFromItsStartWhenNoReprimandPlayed) {
    // An earlier cycle's reprimand ended long ago; this cycle played none (no correction
    // enabled), so the session model moved straight from 3 to 5.
    manager->setReprimandCompletedTimestamp(platform::Date::now());
    clock.advance(100.0);
    manager->setState(AdxReprimandManager::kReprimandRequired);
    manager->setState(AdxReprimandManager::kReprimandDone);
    quiet(1);
    EXPECT_EQ(manager->state(), AdxReprimandManager::kReprimandDone);
    clock.advance(21.0);
    quiet(1);
    EXPECT_EQ(manager->state(), AdxReprimandManager::kIdle);
}

TEST_F(ReprimandManagerTest, ResetKeepsAPendingLocationRequest) {
    reprimandPlayedAndFinished();
    quiet(41);
    ASSERT_EQ(manager->state(), AdxReprimandManager::kPraiseRequired);
    manager->reset();
    EXPECT_FALSE(manager->isRemoteMonitorSnapshotRequired());
    EXPECT_TRUE(manager->isLocationUpdateRequired());
    quiet(1);
    session_test::drainMain();
    EXPECT_EQ(requests, (std::vector<std::string>{"location"}));
}
