// The facade's states and small services.

#include "MonitoringFixture.h"

using namespace monitoringtest;

namespace {

class EngineFacadeTest : public MonitoringFixture {};

// A delegate that answers none of the optional operations.
class PlainDelegate : public audio::RozeManagerDelegate {
public:
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>&) override {}
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>&) override {}
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {}
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
};

} // namespace

// Every state change is in the settings store as soon as the setter returns; a new engine
// starts idle.
TEST_F(EngineFacadeTest, StatesAreWrittenThroughToTheStore) {
    auto& store = platform::UserDefaults::standard();
    const std::string primaryKey(settings_keys::kActivityInProgressRozePrimaryState);
    const std::string secondaryKey(settings_keys::kActivityInProgressRozeSecondaryState);
    store.setInteger(primaryKey, 4);
    store.setInteger(secondaryKey, 8);
    activateAndMakeEngine();
    EXPECT_EQ(store.integerForKey(primaryKey), 1);
    EXPECT_EQ(store.integerForKey(secondaryKey), 1);
    for (std::int64_t state = 1; state <= 6; ++state) {
        manager->setPrimaryState(state);
        EXPECT_EQ(store.integerForKey(primaryKey), state);
    }
    for (std::int64_t state = 1; state <= 8; ++state) {
        manager->setSecondaryState(state);
        EXPECT_EQ(store.integerForKey(secondaryKey), state);
    }
}

TEST_F(EngineFacadeTest, ServicesWithoutRecordingOrPlayback) {
    activateAndMakeEngine();
    EXPECT_EQ(manager->durationOfRecordingFile(), 0.0);
    EXPECT_EQ(manager->durationOfPlaybackFile(), 0.0);
    EXPECT_EQ(manager->playbackCurrentTime(), 0.0);
    EXPECT_EQ(manager->backgroundQueue()->label(), "orlwick.roze.bgqueue");
    EXPECT_EQ(manager->currentRouteOutputPortName(), std::optional<std::string>("Speaker"));
    EXPECT_EQ(RozeManager::getErrorText(pa::makeSessionError(-50)),
              "Audio initioalisation failed as an illegal value was used for a property. (-50)");
    EXPECT_EQ(RozeManager::getErrorText(pa::makeSessionError(pa::fourCharCode("what"))),
              "An unspecified audio error has occurred. (2003329396)");
    const std::error_code unknown(12345, std::generic_category());
    EXPECT_EQ(RozeManager::getErrorText(unknown), "generic 12345");
}

// A fatal error of the I/O engine: forwarded to a delegate that handles it; a delegate that
// does not leaves everything as it is; with no delegate the monitoring stops.
TEST_F(EngineFacadeTest, FatalErrorOfTheIOEngine) {
    PlainDelegate plain;
    activateAndMakeEngine();
    manager->setDelegate(&plain);
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/fatal.m4a", 16000));
    primeScripted();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(queueDrained());
    manager->fatalErrorOccurrence("Title", "Message");
    EXPECT_EQ(manager->monitorState(), RozeManager::monitorRunning);

    manager->setDelegate(nullptr);
    manager->fatalErrorOccurrence("Title", "Message");
    EXPECT_EQ(manager->monitorState(), RozeManager::monitorStopRequested);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return manager->primaryState() == RozeManager::monitorIdle; }, kPatience));
}

// Linux asks no one: the microphone may be used when the audio layer allows it and a capture
// device is there. A refusal shows an alert; the delegate hears the answer either way.
TEST_F(EngineFacadeTest, RecordingPermissionFollowsTheCaptureDevice) {
    struct Case {
        const char* name;
        long permission;
        bool hasMicrophone;
        bool granted;
    };
    const Case cases[] = {
        {"granted", pa::kRecordPermissionGranted, true, true},
        {"refused", pa::kRecordPermissionDenied, true, false},
        {"no capture device", pa::kRecordPermissionGranted, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto alerts = std::make_shared<Alerts>();
        frame::AlertService::install(alerts);
        scripted = pa::ScriptedAudioDevice::make();
        scripted->setRecordPermission(c.permission);
        if (!c.hasMicrophone)
            scripted->setInputPorts({});
        installDevice(scripted);
        delegate.reset();
        manager = std::make_unique<RozeManager>();
        manager->setDelegate(&delegate);
        manager->requestRecordingPermission();
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !delegate.permissions().empty(); }, kPatience));
        EXPECT_EQ(delegate.permissions(), std::vector<bool>{c.granted});
        EXPECT_EQ(manager->recordingPermissionGranted(), c.granted);
        // The refusal's alert is shown from the main queue, after the answer.
        platform::dispatch::RunLoop::runUntil([&] { return alerts->all().size() == (c.granted ? 0u : 1u); }, kPatience);
        EXPECT_EQ(alerts->all().size(), c.granted ? 0u : 1u);
    }
}
