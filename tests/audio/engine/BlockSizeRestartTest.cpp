// The restart after the input unit refused a slice of another size than 1,024 frames.

#include "MonitoringFixture.h"

using namespace monitoringtest;

namespace {

constexpr const char* kEvent = "Block size event";

class BlockSizeRestartTest : public MonitoringFixture {
protected:
    void startMonitoring() {
        activateAndMakeEngine();
        ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/restart.m4a", 16000));
        primeScripted();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
        ASSERT_TRUE(queueDrained());
    }
    static void postEvent() {
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationBlockSize4096Change), std::string(kEvent));
    }
    // Waits for a restart (or a failure report) to end on the main thread.
    bool settled(const Posted& posted, std::size_t statusCount) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                return manager->primaryState() != RozeManager::monitorAborting &&
                       (posted[notifications::kAudioModelNotificationStatusMessage].size() >= statusCount ||
                        !posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty());
            },
            kPatience);
    }
};

} // namespace

// The input unit refuses a 4,096-frame slice: the engine is torn down and brought back with
// 1,024-frame slices, monitoring goes on in the same recording, and the next packet is marked
// as the first after a restart.
TEST_F(BlockSizeRestartTest, RefusedLargeSliceRestartsAndMonitoringGoesOn) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage,
                   notifications::kAudioNotificationFinaliseRecordingWithMessage});
    startMonitoring();
    const std::string recording = manager->monitorFileURL();
    ASSERT_TRUE(scripted->deliverSlice(4096, platform::audio::kParamErr));
    ASSERT_TRUE(settled(posted, 1));
    const auto status = posted[notifications::kAudioModelNotificationStatusMessage];
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find(". Retry #1"), std::string::npos) << status[0];
    EXPECT_TRUE(posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty());
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_EQ(manager->audioUnitRenderBlockSizeChangedTo4096OccurrenceCount(), 1);
    EXPECT_TRUE(manager->novocaineAudioController()->playing());

    const std::size_t before = delegate.nodes().size();
    primeScripted();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());
    const auto nodes = delegate.nodes();
    ASSERT_EQ(nodes.size(), before + 3);
    EXPECT_EQ(nodes[before].hillState, 7);
    EXPECT_EQ(manager->monitorFileURL(), recording);
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}

// Five restarts at most per monitoring session; each success says which retry it was, and a
// failure says how many were made. While idle nothing restarts.
TEST_F(BlockSizeRestartTest, RestartsAreCountedAndTheSixthFinalisesTheRecording) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage,
                   notifications::kAudioNotificationFinaliseRecordingWithMessage});
    activateAndMakeEngine();
    postEvent();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return !posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty(); }, kPatience));
    EXPECT_EQ(posted[notifications::kAudioNotificationFinaliseRecordingWithMessage],
              std::vector<std::string>{std::string(kEvent) + ". 0 Retries."});
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    // The first failure of the run is kept for the next start.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(std::string(settings_keys::kActivityInProgressLastState)),
              std::string(kEvent));

    Posted run({notifications::kAudioModelNotificationStatusMessage,
                notifications::kAudioNotificationFinaliseRecordingWithMessage});
    freshScripted();
    startMonitoring();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        postEvent();
        ASSERT_TRUE(settled(run, std::size_t(attempt))) << attempt;
        EXPECT_EQ(run[notifications::kAudioModelNotificationStatusMessage].back(),
                  std::string(kEvent) + ". Retry #" + std::to_string(attempt));
    }
    EXPECT_TRUE(run[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty());
    postEvent();
    ASSERT_TRUE(settled(run, 99));
    EXPECT_EQ(run[notifications::kAudioNotificationFinaliseRecordingWithMessage],
              std::vector<std::string>{std::string(kEvent) + ". 5 Retries."});
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());
}

// A restart that cannot be made (the session refuses to activate, the units cannot be made, a
// voice command keeps playing past ten seconds) finalises the recording with what happened.
TEST_F(BlockSizeRestartTest, RestartThatCannotBeMadeFinalisesTheRecording) {
    using Op = pa::ScriptedAudioDevice::Operation;
    struct Case {
        const char* name;
        std::optional<Op> refused;
        bool commandPlaying;
        std::string expected;
    };
    const Case cases[] = {
        {"activation refused", Op::Activate, false, std::string(kEvent) + ". 1 Retries."},
        {"units refused", Op::UnitInitialize, false, std::string(kEvent) + " + Reset AudioUnits failed"},
        {"command keeps playing", std::nullopt, true, std::string(kEvent) + ". 0 Retries."},
    };
    platform::Log::setQuiet(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Posted posted({notifications::kAudioModelNotificationStatusMessage,
                       notifications::kAudioNotificationFinaliseRecordingWithMessage});
        delegate.reset();
        freshScripted();
        startMonitoring();
        if (c.refused)
            scripted->failOperation(*c.refused, pa::kSessionErrorUnspecified, -1);
        if (c.commandPlaying)
            manager->setSecondaryState(RozeManager::commandPlaying);
        const double posted_at = platform::Clock::mediaTime();
        postEvent();
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] { return !posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty(); }, kPatience));
        const auto finalised = posted[notifications::kAudioNotificationFinaliseRecordingWithMessage];
        ASSERT_EQ(finalised.size(), 1u);
        EXPECT_EQ(finalised[0].rfind(c.expected, 0), 0u) << finalised[0];
        if (c.commandPlaying) {
            EXPECT_GE(platform::Clock::mediaTime() - posted_at, 9.5);
            manager->setSecondaryState(RozeManager::secondaryIdle);
        }
        scripted->clearFailures();
        manager->ceaseMonitoringAudio();
        ASSERT_TRUE(completed());
    }
    platform::Log::setQuiet(false);
}
