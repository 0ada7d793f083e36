/*
 * Checks the decision functions behind the monitoring screen by feeding them plain values, with no
 * window, session model or sound card. The tests share nothing, and only the session-parameter
 * test needs a store, which it makes in a temporary folder. The audio states are the bare numbers
 * the screen reports: 0 idle, 1 monitoring, 2 stopping, 3 replaying and 5 a paused replay.
 */
#include "screens/monitor/MonitorSessionRules.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sr = screens::session_rules;

TEST(MonitorSessionRules, SessionOpensAnOutputOnlyForCorrectionOrBluetooth) {
    platform::UserDefaults store(testsupport::makeTempDir("rules") + "/s.db");
    auto p = sr::sessionParameters(store);
    EXPECT_FALSE(p.outputEnabled);
    EXPECT_EQ(p.categoryOptions, sr::kCategoryOptionDefaultToSpeaker);
    store.setBool("PreferBluetoothMonitoring", true);
    p = sr::sessionParameters(store);
    EXPECT_TRUE(p.outputEnabled);
    EXPECT_FALSE(p.reprimandEnabled);
    EXPECT_EQ(p.categoryOptions, sr::kCategoryOptionAllowBluetooth);
    // Bluetooth goes off again first, so that the output expected below can come only from the
    // correction switch. That one whistle switch is enough: ReprimandEnabled is never set here.
    store.setBool("PreferBluetoothMonitoring", false);
    store.setBool("orlwick.setting.AfterTritoneWhistleEnabled", true);
    p = sr::sessionParameters(store);
    EXPECT_TRUE(p.reprimandEnabled);
    EXPECT_TRUE(p.outputEnabled);
}

// The monitor button's role and title follow what the screen is doing; the title also follows
// the window's kind at the moment it is shown, the role never does.
TEST(MonitorSessionRules, MonitorButtonRoleAndTitleFollowTheSessionNotTheWindow) {
    using Phase = sr::SessionPhase;
    using Role = sr::MonitorButtonRole;
    struct Case {
        int audioState;
        bool stopAsked;
        bool resourcesAllowStart;
        Phase phase;
        Role role;
        const char* padTitle;
        const char* phoneTitle;
    };
    // The caller supplies the idle title, and it comes back unchanged while idle or replaying. It
    // names a shortage even in rows where resources allow a start, which shows that the title is
    // not checked against them.
    const char* idle = "INADEQUATE_STORAGE_TO_MONITOR";
    // A stop already asked for turns state 1 into Stopping, the same phase as state 2, so a second
    // press does nothing. Resources count only when idle: the two Monitoring rows differ in
    // nothing else, and both still offer Stop.
    const Case cases[] = {
        {0, false, true, Phase::Idle, Role::Start, idle, idle},
        {0, false, false, Phase::Idle, Role::Nothing, idle, idle},
        {1, false, true, Phase::Monitoring, Role::Stop, "STOP_MONITORING_BUTTON_LABEL", "IPHONE_STOP_MONITORING_BUTTON_LABEL"},
        {1, false, false, Phase::Monitoring, Role::Stop, "STOP_MONITORING_BUTTON_LABEL", "IPHONE_STOP_MONITORING_BUTTON_LABEL"},
        {1, true, true, Phase::Stopping, Role::Nothing, "WAIT_MONITOR_END_BUTTON_LABEL", "WAIT_MONITOR_END_BUTTON_LABEL"},
        {2, false, true, Phase::Stopping, Role::Nothing, "WAIT_MONITOR_END_BUTTON_LABEL", "WAIT_MONITOR_END_BUTTON_LABEL"},
        {3, false, true, Phase::Replaying, Role::Nothing, idle, idle},
        {5, false, true, Phase::Replaying, Role::Nothing, idle, idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << c.audioState << (c.stopAsked ? ", stop asked" : ""));
        const Phase phase = sr::sessionPhase(c.audioState, c.stopAsked);
        EXPECT_EQ(phase, c.phase);
        EXPECT_EQ(sr::monitorButtonRole(phase, c.resourcesAllowStart), c.role);
        EXPECT_EQ(sr::monitorButtonTitleKey(phase, true, idle), c.padTitle);
        EXPECT_EQ(sr::monitorButtonTitleKey(phase, false, idle), c.phoneTitle);
    }
    // Both figures, battery first and storage second, must exceed 12; each refused call has one of
    // them at exactly 12.0.
    EXPECT_FALSE(sr::resourcesAllowMonitoring(12.0, 20.0));
    EXPECT_FALSE(sr::resourcesAllowMonitoring(12.1, 12.0));
    EXPECT_TRUE(sr::resourcesAllowMonitoring(12.1, 12.1));
    // Exactly 12 hours is not enough.
    EXPECT_EQ(sr::monitorTitleForResources(12.0, 20.0), "INADEQUATE_BATTERY_TO_MONITOR");
    EXPECT_EQ(sr::monitorTitleForResources(12.1, 12.0), "INADEQUATE_STORAGE_TO_MONITOR");
    EXPECT_EQ(sr::monitorTitleForResources(12.1, 12.1), "START_MONITORING_BUTTON_LABEL");
    // Unlike the monitor button's role, this one is read from the title key, so renaming a key can
    // change what a press does.
    EXPECT_EQ(sr::replayButtonRole("BUTTON_PENDING_ACTION"), sr::ReplayButtonRole::Nothing);
    EXPECT_EQ(sr::replayButtonRole("IPHONE_STOP_MONITORING_BUTTON_LABEL"), sr::ReplayButtonRole::Stop);
}

// States 4 and 7 both hold a stop back. The wait itself and its five-second limit are tested on
// the screen, not here.
TEST(MonitorSessionRules, StopWaitsOnlyForAPlayingCorrection) {
    EXPECT_TRUE(sr::correctionIsPlaying(4));
    EXPECT_TRUE(sr::correctionIsPlaying(7));
    EXPECT_FALSE(sr::correctionIsPlaying(1));
}

// The argument is the state from before the drag; the result names the action to take and also
// carries that state.
TEST(MonitorSessionRules, SliderRestoresTheStateItInterrupted) {
    EXPECT_EQ(sr::sliderResume(5).action, sr::SliderResume::Action::Pause);
    EXPECT_EQ(sr::sliderResume(4).action, sr::SliderResume::Action::FastForward);
    EXPECT_EQ(sr::sliderResume(3).action, sr::SliderResume::Action::Play);
    EXPECT_EQ(sr::sliderResume(3).state, 3);
    // Positions are safe for an empty file or graph.
    EXPECT_DOUBLE_EQ(sr::sliderValueForTime(30, 600, 0), 0);
    EXPECT_DOUBLE_EQ(sr::timeForSliderValue(300, 0, 60), 0);
    // 30 s of a 60 s file is half way, so 300 on a slider of 600, and the inverse gives 30 s back.
    EXPECT_DOUBLE_EQ(sr::sliderValueForTime(30, 600, 60), 300);
    EXPECT_DOUBLE_EQ(sr::timeForSliderValue(300, 600, 60), 30);
}

// The arguments are whether a sample was already taken, the position and the duration. Exactly 80
// of 100 is still too early. A zero duration must be refused explicitly, since any position would
// count as past 80% of nothing.
TEST(MonitorSessionRules, ReviewVolumeIsSampledOnceAfter80Percent) {
    EXPECT_FALSE(sr::shouldSampleReviewVolume(false, 80, 100));
    EXPECT_TRUE(sr::shouldSampleReviewVolume(false, 80.1, 100));
    EXPECT_FALSE(sr::shouldSampleReviewVolume(true, 90, 100));
    EXPECT_FALSE(sr::shouldSampleReviewVolume(false, 90, 0));
}

// A text ending in a full stop loses it when the template supplies one straight after the
// placeholder, so "closed." does not become "closed..". With "%@" alone nothing follows, and the
// text keeps its own. A template without a placeholder gets the text appended after a space, so it
// is not lost.
TEST(MonitorSessionRules, AMessageInItsTemplateEndsOneSentenceOnce) {
    const std::string saved = "Monitoring had to stop: %@. What was recorded has been saved.";
    struct Case {
        const char* templ;
        const char* text;
        const char* body;
    } cases[] = {
        {saved.c_str(), "Memory Overload (180Mb), Recording closed.",
         "Monitoring had to stop: Memory Overload (180Mb), Recording closed. What was recorded has been saved."},
        {saved.c_str(), "the sound server was lost",
         "Monitoring had to stop: the sound server was lost. What was recorded has been saved."},
        {saved.c_str(), "", "Monitoring had to stop: . What was recorded has been saved."},
        {"No place for the text.", "Said after it.", "No place for the text. Said after it."},
        {"%@", "Alone.", "Alone."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sr::fillMessageTemplate(c.templ, c.text), c.body) << c.text;
}
