// The audio session's events while monitoring runs: interruptions, route changes for each
// reason, media-services losses and resets.

#include "MonitoringFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"

using namespace monitoringtest;

namespace {

class SessionEventsTest : public MonitoringFixture {
protected:
    // Monitoring with a few blocks already analysed.
    void startMonitoring() {
        activateAndMakeEngine();
        ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/events.m4a", 16000));
        primeScripted();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
        ASSERT_TRUE(queueDrained());
    }
    // Whether slices reach the delegate again.
    bool slicesFlow() {
        const std::size_t before = delegate.nodes().size();
        for (int i = 0; i < 3; ++i)
            scripted->deliverSlice(1024);
        return queueDrained() && delegate.nodes().size() > before;
    }
    void stopMonitoring() {
        manager->ceaseMonitoringAudio();
        EXPECT_TRUE(completed());
    }
    static std::int64_t storedSecondary() {
        return platform::UserDefaults::standard().integerForKey(
            std::string(settings_keys::kActivityInProgressRozeSecondaryState));
    }
};

} // namespace

// Began: the feed is lost, the state saved, the file kept open. Ended with the resume hint on
// the same route: the saved state comes back, the engine plays again, the lost time is counted
// and the next packet is marked as the first after an interruption.
TEST_F(SessionEventsTest, InterruptionWithTheResumeHintResumesMonitoring) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage});
    startMonitoring();
    scripted->raiseInterruption(pa::InterruptionType::Began);
    EXPECT_EQ(manager->secondaryState(), RozeManager::audioInterrupted);
    EXPECT_EQ(storedSecondary(), RozeManager::audioInterrupted);
    EXPECT_EQ(manager->stateWhenInterrupted(), RozeManager::secondaryIdle);
    EXPECT_TRUE(manager->fileWriter()->bSuppressAudioFileDispose());
    EXPECT_FALSE(manager->novocaineAudioController()->playing());
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage],
              std::vector<std::string>{platform::localizedString("AUDIO_INTERRUPT_FEED_LOST")});

    platform::dispatch::RunLoop::runFor(3.0);
    scripted->raiseInterruption(pa::InterruptionType::Ended, true);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_FALSE(manager->fileWriter()->bSuppressAudioFileDispose());
    EXPECT_GE(manager->timeLostToInteruptionsWhileMonitoring(), 3.0);
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage].back(), "");
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return manager->novocaineAudioController()->playing(); }, kPatience));
    const std::size_t before = delegate.nodes().size();
    primeScripted();
    ASSERT_TRUE(slicesFlow());
    EXPECT_EQ(delegate.nodes()[before].hillState, 7);
    stopMonitoring();
}

// Ended without the hint: the session cannot go on and the screens are told so. An
// interruption while idle changes nothing, also when monitoring starts before it ends.
TEST_F(SessionEventsTest, InterruptionWithoutTheHintOrWhileIdle) {
    Posted posted({notifications::kAudioNotificationCannotContinueAfterInteruption});
    activateAndMakeEngine();
    scripted->raiseInterruption(pa::InterruptionType::Began);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/idle.m4a", 16000));
    platform::dispatch::RunLoop::runFor(1.0);
    scripted->raiseInterruption(pa::InterruptionType::Ended, true);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_EQ(manager->timeLostToInteruptionsWhileMonitoring(), 0.0);
    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(completed());

    delegate.reset();
    freshScripted();
    startMonitoring();
    scripted->raiseInterruption(pa::InterruptionType::Began);
    scripted->raiseInterruption(pa::InterruptionType::Ended, false);
    EXPECT_EQ(manager->secondaryState(), RozeManager::audioCannotResume);
    EXPECT_FALSE(RozeAudioSession::sharedInstance().isActive());
    EXPECT_EQ(posted[notifications::kAudioNotificationCannotContinueAfterInteruption].size(), 1u);
    // The stop of an interrupted run closes the recording all the same.
    stopMonitoring();
    EXPECT_EQ(manager->fileWriter(), nullptr);
}

// Every reason stops the I/O engine, checks the session and, with rate and route kept, plays
// on: the recording goes on, also after waking from sleep (6) and a configuration change (8).
TEST_F(SessionEventsTest, RouteChangeThatKeepsTheSessionPlaysOn) {
    for (auto reason : {pa::RouteChangeReason::Unknown, pa::RouteChangeReason::NewDeviceAvailable,
                        pa::RouteChangeReason::OldDeviceUnavailable, pa::RouteChangeReason::CategoryChange,
                        pa::RouteChangeReason::Override, pa::RouteChangeReason::WakeFromSleep,
                        pa::RouteChangeReason::NoSuitableRouteForCategory,
                        pa::RouteChangeReason::RouteConfigurationChange}) {
        SCOPED_TRACE(RozeManager::routeChangeReasonName(long(reason)).value_or("?"));
        Posted posted({notifications::kAudioModelNotificationStatusMessage,
                       notifications::kAudioNotificationFinaliseRecordingWithMessage});
        delegate.reset();
        freshScripted();
        startMonitoring();
        // Well past the echo of the activation's own category change.
        platform::dispatch::RunLoop::runFor(1.0);
        scripted->raiseRouteChange(reason);
        EXPECT_TRUE(manager->novocaineAudioController()->playing());
        EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage].size(), 1u);
        primeScripted();
        EXPECT_TRUE(slicesFlow());
        EXPECT_TRUE(posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty());
        stopMonitoring();
    }
}

// After a good rate check every running activity plays on (a replay, a tone, the recording of
// a voice command), except a paused replay.
TEST_F(SessionEventsTest, RouteChangeRestartsEveryRunningActivityButAPausedReplay) {
    struct Case {
        std::int64_t primary;
        std::int64_t secondary;
        bool plays;
    };
    for (const Case c : {Case{RozeManager::monitorReplaying, RozeManager::secondaryIdle, true},
                         Case{RozeManager::monitorTone, RozeManager::secondaryIdle, true},
                         Case{RozeManager::monitorRecordingCommand, RozeManager::secondaryIdle, true},
                         Case{RozeManager::monitorReplaying, RozeManager::monitorReplayPaused, false}}) {
        SCOPED_TRACE(testing::Message() << "primary " << c.primary << ", secondary " << c.secondary);
        delegate.reset();
        freshScripted();
        startMonitoring();
        platform::dispatch::RunLoop::runFor(1.0);
        manager->setPrimaryState(c.primary);
        manager->setSecondaryState(c.secondary);
        scripted->raiseRouteChange(pa::RouteChangeReason::NewDeviceAvailable);
        EXPECT_EQ(manager->novocaineAudioController()->playing(), c.plays);
        manager->setPrimaryState(RozeManager::monitorListening);
        manager->setSecondaryState(RozeManager::secondaryIdle);
        stopMonitoring();
    }
}

// The capture moved on the sound server and went on: the owner reads what it now hears, the
// session model keeps it for the summary, and the recording goes on. While idle nothing is said.
TEST_F(SessionEventsTest, CaptureMovedWhileItGoesOnIsToldWithoutARestart) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage});
    activateAndMakeEngine();
    scripted->raiseCaptureRouteChange(pa::RouteChangeReason::NewDeviceAvailable, "said while idle");
    startMonitoring();
    platform::dispatch::RunLoop::runFor(1.0);
    const std::string note = "Microphone changed from 'Room' to 'Hall'";
    scripted->raiseCaptureRouteChange(pa::RouteChangeReason::NewDeviceAvailable, note);
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage], std::vector<std::string>{note});
    EXPECT_EQ(delegate.routeChanges(), std::vector<std::string>{note});
    EXPECT_TRUE(manager->novocaineAudioController()->playing());
    EXPECT_TRUE(slicesFlow());
    stopMonitoring();
}

// A route change right after the session wrapper changed the category itself is its echo: the
// engine is not stopped and, for a category change, nothing else happens.
TEST_F(SessionEventsTest, RouteChangeEchoingOurOwnCategoryChangeIsIgnored) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage});
    startMonitoring();
    // Real time here: the echo window is half a second of it, whatever the machine's load.
    platform::Clock::setSpeed(1);
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationCategoryChange),
                                                       platform::Date::now());
    scripted->raiseRouteChange(pa::RouteChangeReason::CategoryChange);
    EXPECT_TRUE(manager->novocaineAudioController()->playing());
    EXPECT_TRUE(posted[notifications::kAudioModelNotificationStatusMessage].empty());
    EXPECT_TRUE(slicesFlow());
    stopMonitoring();
}

// A route change that leaves the session at another rate ends the recording with a message;
// after an interruption the same change only shows a status text.
TEST_F(SessionEventsTest, RouteChangeThatBreaksTheSessionFinalisesTheRecording) {
    for (bool afterInterruption : {false, true}) {
        SCOPED_TRACE(afterInterruption ? "after an interruption" : "no interruption");
        Posted posted({notifications::kAudioModelNotificationStatusMessage,
                       notifications::kAudioNotificationFinaliseRecordingWithMessage});
        delegate.reset();
        freshScripted();
        startMonitoring();
        if (afterInterruption) {
            scripted->raiseInterruption(pa::InterruptionType::Began);
            scripted->raiseInterruption(pa::InterruptionType::Ended, true);
            ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
                [&] { return manager->novocaineAudioController()->playing(); }, kPatience));
        }
        platform::dispatch::RunLoop::runFor(1.0);
        scripted->setSupportedSampleRates({44100});
        scripted->setSampleRate(44100);
        scripted->raiseRouteChange(pa::RouteChangeReason::OldDeviceUnavailable);
        // The route's report reaches the main queue: a status after an interruption, else the end.
        const std::string interruptEvent = platform::localizedString("AUDIO_INTERRUPT_EVENT") + " ";
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] {
                if (!afterInterruption)
                    return !posted[notifications::kAudioNotificationFinaliseRecordingWithMessage].empty();
                const auto status = posted[notifications::kAudioModelNotificationStatusMessage];
                return !status.empty() && status.back().rfind(interruptEvent, 0) == 0;
            },
            kPatience));
        const auto finalised = posted[notifications::kAudioNotificationFinaliseRecordingWithMessage];
        if (afterInterruption) {
            EXPECT_TRUE(finalised.empty());
            const auto status = posted[notifications::kAudioModelNotificationStatusMessage];
            ASSERT_FALSE(status.empty());
            EXPECT_EQ(status.back().rfind(platform::localizedString("AUDIO_INTERRUPT_EVENT") + " ", 0), 0u);
        } else {
            ASSERT_EQ(finalised.size(), 1u);
            EXPECT_EQ(finalised[0].rfind(platform::localizedString("AUDIO_ROUTE_CHANGE_EVENT") + " ", 0), 0u);
        }
        stopMonitoring();
    }
}

// Media services lost or reset: fatal for a running activity; while idle only an alert. Either
// way the owner reads what happened to the sound, and when, in plain words.
TEST_F(SessionEventsTest, MediaServicesLossIsFatalWhileMonitoringAndAnAlertWhileIdle) {
    auto alerts = std::make_shared<Alerts>();
    frame::AlertService::install(alerts);
    Posted posted({notifications::kAudioNotificationFatalInteruption});
    const std::vector<std::string> said{"The sound server went away at ",
                                        "The microphone stopped giving sound, and by ",
                                        "The sound device stopped working at ", "The sound server started again at "};
    const auto raiseAll = [this] {
        scripted->raiseMediaServicesLost(pa::MediaServicesLoss::ServerGone);
        scripted->raiseMediaServicesLost(pa::MediaServicesLoss::InputSilent);
        scripted->raiseMediaServicesLost(pa::MediaServicesLoss::DeviceGone);
        scripted->raiseMediaServicesReset();
    };
    activateAndMakeEngine();
    raiseAll();
    const auto shown = alerts->all();
    ASSERT_EQ(shown.size(), said.size());
    for (std::size_t i = 0; i < said.size(); ++i)
        EXPECT_EQ(shown[i].rfind("Sound | " + said[i], 0), 0u) << shown[i];
    EXPECT_TRUE(posted[notifications::kAudioNotificationFatalInteruption].empty());

    delegate.reset();
    freshScripted();
    startMonitoring();
    raiseAll();
    const auto fatal = posted[notifications::kAudioNotificationFatalInteruption];
    ASSERT_EQ(fatal.size(), said.size());
    for (std::size_t i = 0; i < said.size(); ++i) {
        EXPECT_EQ(fatal[i].rfind(said[i], 0), 0u) << fatal[i];
        EXPECT_EQ(fatal[i].find("Media Services"), std::string::npos) << fatal[i];
        EXPECT_EQ(fatal[i].find("%@"), std::string::npos) << fatal[i];
    }
    EXPECT_EQ(alerts->all().size(), said.size());
    stopMonitoring();
}
