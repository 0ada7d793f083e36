#include "VoiceFixture.h"

using namespace voicetest;

namespace {

class ToneTest : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        makeEngine();
    }

    // Starts a tone alone and keeps the first channel of `slices` output blocks.
    std::vector<float> toneOutput(double hertz, double volume, bool square, int slices = 20) {
        EXPECT_TRUE(manager->playFrequency(hertz, 10.0, volume, square));
        std::vector<float> out;
        for (int i = 0; i < slices; ++i) {
            EXPECT_TRUE(scripted->deliverSlice(1024));
            appendFirstChannel(out);
        }
        return out;
    }
};

} // namespace

// Each form sounds at the frequency asked for, the companion at 0.9 of it; loud whistles (the
// default volumes) are held within full scale and keep their pitch.
TEST_F(ToneTest, EachFormSoundsAtItsFrequencyWithinFullScale) {
    struct Case {
        double hertz;
        double volume;
        bool square;
        bool measureCompanion;
    };
    const Case cases[] = {
        {3000, 0.25, false, true}, // advances its phase by exactly 1/16 per frame
        {1000, 0.25, false, true},
        {2500, 0.25, true, true},
        {1250, 0.2, true, false},
        // The default whistles: 4.5, 5.0, 3.5 and 7.5 would reach 14 to 30 times full scale.
        {3000, 4.5, false, false},
        {2500, 5.0, false, false},
        {1000, 3.5, false, false},
        {2000, 7.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hertz << " Hz, volume " << c.volume << (c.square ? " square" : " sine"));
        const std::vector<float> out = toneOutput(c.hertz, c.volume, c.square);
        // A square form at half the frequency, or a phase that loses its overshoot, would put
        // the strongest peak elsewhere in this band.
        EXPECT_NEAR(peakFrequency(out, kRate, 0.3 * c.hertz, 1.2 * c.hertz), c.hertz, 0.01 * c.hertz);
        if (c.measureCompanion) {
            EXPECT_NEAR(peakFrequency(out, kRate, 0.8 * c.hertz, 0.95 * c.hertz), 0.9 * c.hertz, 0.009 * c.hertz);
        }
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.15f);
        manager->finalisePlayFrequency();
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    }
    EXPECT_EQ(voice.completions().size(), std::size(cases));
}

// A half-second tone ends after the first block that starts more than 0.5 s after its first
// block (block 24 at 48,000 Hz), once, and leaves the engine idle.
TEST_F(ToneTest, DurationEndsWithOneCompletion) {
    ASSERT_TRUE(manager->playFrequency(2000, 0.5, 0.2, false));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorTone);
    EXPECT_TRUE(manager->isFrequencyCurrentlyPlaying());
    for (int block = 0; block < 24; ++block)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    platform::dispatch::RunLoop::runFor(0.5);
    EXPECT_TRUE(voice.completions().empty());
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(completedWith("playFrequency"));
    platform::dispatch::RunLoop::runFor(0.5);
    EXPECT_EQ(voice.completions(), std::vector<std::string>{"playFrequency"});
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_FALSE(manager->isFrequencyCurrentlyPlaying());
}

// Only an idle or monitoring engine plays a tone; any other activity keeps its state.
TEST_F(ToneTest, ToneIsRefusedWhileAnotherActivityRuns) {
    for (std::int64_t state : {RozeManager::monitorReplaying, RozeManager::monitorAborting, RozeManager::monitorTone,
                               RozeManager::monitorRecordingCommand}) {
        manager->setPrimaryState(state);
        EXPECT_FALSE(manager->playFrequency(3000, 0.5, 0.2, false)) << state;
        EXPECT_EQ(manager->primaryState(), state);
        EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
        EXPECT_FALSE(manager->isFrequencyCurrentlyPlaying());
    }
    manager->setPrimaryState(RozeManager::monitorIdle);
    ASSERT_TRUE(manager->pretendMonitoring());
    EXPECT_FALSE(manager->pretendMonitoring()); // already on
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_TRUE(manager->bPretendMonitoring());
    manager->endPretendMonitoring();
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_FALSE(manager->bPretendMonitoring());
    EXPECT_TRUE(voice.completions().empty());
}

// A tone beside (pretend) monitoring leaves the monitoring state alone and ends with the
// second state idle again.
TEST_F(ToneTest, ToneBesidePretendMonitoringKeepsMonitoring) {
    ASSERT_TRUE(manager->pretendMonitoring());
    ASSERT_TRUE(manager->playFrequency(1500, 0.1, 0.25, true));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_EQ(manager->secondaryState(), RozeManager::tonePlaying);
    const std::vector<float> out = playUntil("playFrequency");
    EXPECT_GE(out.size(), 5u * 1024);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_TRUE(scripted->hasRunningUnit()); // the pretend session goes on
    manager->endPretendMonitoring();
    EXPECT_FALSE(scripted->hasRunningUnit());
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

// A tone or pretend monitoring that cannot start says so and leaves the engine idle, so the
// next request is served.
TEST_F(ToneTest, FailedStartsLeaveTheEngineIdle) {
    for (Op refused : {Op::Activate, Op::UnitStart}) {
        SCOPED_TRACE(refused == Op::Activate ? "activation refused" : "unit start refused");
        scripted->failOperation(refused, -50, -1);
        EXPECT_FALSE(manager->playFrequency(3000, 0.5, 0.2, false));
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_FALSE(manager->isFrequencyCurrentlyPlaying());
        EXPECT_FALSE(manager->pretendMonitoring());
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_FALSE(manager->bPretendMonitoring());
        scripted->clearFailures();
        RozeAudioSession::sharedInstance().setAudioSessionInactive();
    }
    ASSERT_TRUE(manager->playFrequency(3000, 0.05, 0.2, false));
    playUntil("playFrequency");
    EXPECT_EQ(voice.completions(), std::vector<std::string>{"playFrequency"});
}
