/*
 * Pure decisions that turn the audio state, the resources and the settings into button roles,
 * localisation keys and slider positions. The audio state and the stop flag are first reduced to a
 * phase, and the monitor button's role and title are both read from that phase, so they cannot
 * disagree. Starting is gated by one battery and storage limit, which also picks the idle title.
 * Nothing is kept between calls, so callers pass in everything that can change.
 */
#include "screens/monitor/MonitorSessionRules.h"

#include "frame/SettingsKeys.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "session/AudioModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace screens::session_rules {

SessionParameters sessionParameters(const platform::UserDefaults& store) {
    SessionParameters p;
    // The flag only accumulates: one enabled sound is enough, and once it is true the remaining
    // keys are not read.
    for (auto k : {settings_keys::kSetting_BeforeWhistleEnabled, settings_keys::kSetting_BeforeTritoneWhistleEnabled,
                   settings_keys::kSetting_ReprimandEnabled, settings_keys::kSetting_AfterWhistleEnabled,
                   settings_keys::kSetting_AfterTritoneWhistleEnabled})
        p.reprimandEnabled = p.reprimandEnabled || store.boolForKey(std::string(k));
    p.bluetooth = store.boolForKey(std::string(settings_keys::kPreferBluetoothMonitoring));
    p.outputEnabled = p.reprimandEnabled || p.bluetooth;
    // Exactly one of the two options is set, and it depends on Bluetooth alone; enabling a
    // correction sound does not change it.
    p.categoryOptions = p.bluetooth ? kCategoryOptionAllowBluetooth : kCategoryOptionDefaultToSpeaker;
    return p;
}

std::string stopTitleKey(bool pad) {
    return pad ? "STOP_MONITORING_BUTTON_LABEL" : "IPHONE_STOP_MONITORING_BUTTON_LABEL";
}

// The stop flag matters only in state 1; state 2 is already stopping whatever the flag says. Every
// value outside 0 to 2, negative ones included, counts as replaying.
SessionPhase sessionPhase(int audioState, bool stopAsked) {
    switch (audioState) {
    case 0:
        return SessionPhase::Idle;
    case 1:
        return stopAsked ? SessionPhase::Stopping : SessionPhase::Monitoring;
    case 2:
        return SessionPhase::Stopping;
    default:
        return SessionPhase::Replaying;
    }
}

MonitorButtonRole monitorButtonRole(SessionPhase phase, bool resourcesAllowStart) {
    switch (phase) {
    case SessionPhase::Idle:
        return resourcesAllowStart ? MonitorButtonRole::Start : MonitorButtonRole::Nothing;
    case SessionPhase::Monitoring:
        return MonitorButtonRole::Stop;
    case SessionPhase::Stopping:
    case SessionPhase::Replaying:
        break;
    }
    // Stopping and replaying end here, so a second press during a stop does nothing.
    return MonitorButtonRole::Nothing;
}

std::string monitorButtonTitleKey(SessionPhase phase, bool pad, const std::string& idleTitleKey) {
    switch (phase) {
    case SessionPhase::Monitoring:
        return stopTitleKey(pad);
    case SessionPhase::Stopping:
        return "WAIT_MONITOR_END_BUTTON_LABEL";
    case SessionPhase::Idle:
    case SessionPhase::Replaying:
        break;
    }
    return idleTitleKey;
}

// Both comparisons are strict: exactly 12 hours of either is not enough, and a NaN estimate
// refuses the start.
bool resourcesAllowMonitoring(double batteryHours, double storageHours) {
    return batteryHours > kResourceHoursNeeded && storageHours > kResourceHoursNeeded;
}

std::string monitorTitleForResources(double batteryHours, double storageHours) {
    // Written as a negated "greater than" so that NaN is refused here just as in
    // resourcesAllowMonitoring. Battery is tested first, so it is the one named when both fall
    // short.
    if (!(batteryHours > kResourceHoursNeeded))
        return "INADEQUATE_BATTERY_TO_MONITOR";
    if (!(storageHours > kResourceHoursNeeded))
        return "INADEQUATE_STORAGE_TO_MONITOR";
    return "START_MONITORING_BUTTON_LABEL";
}

std::string stopAnswerKey(bool sessionWouldBeKept) {
    return sessionWouldBeKept ? "OK_BUTTON_TITLE" : "STOP_AND_DISCARD_BUTTON_TITLE";
}

std::string stopQuestionKey(bool sessionWouldBeKept) {
    return sessionWouldBeKept ? "MONITORING_FINISH_ALERT_QUESTION" : "MONITORING_FINISH_ALERT_QUESTION_TOO_SHORT";
}

// The order of the tests decides which reason is given: an interruption outranks a short
// recording, and a short recording outranks too little history.
std::string stopQuestion(const SessionSoFar& session) {
    if (session.kept)
        return platform::localizedString("MONITORING_FINISH_ALERT_QUESTION");
    if (session.interrupted)
        return platform::localizedString("MONITORING_FINISH_ALERT_QUESTION_INTERRUPTED");
    if (!session.hasRecording || !(session.recordingSeconds > session::AudioModel::kLongestRecordingNotKept)) {
        char seconds[32];
        // Rounded down before printing, because "%.0f" alone would show 29.7 as 30. Negative and
        // non-finite lengths print as 0.
        std::snprintf(seconds, sizeof seconds, "%.0f",
                      std::floor(std::max(0.0, std::isfinite(session.recordingSeconds) ? session.recordingSeconds : 0.0)));
        return platform::fillPlaceholders(platform::localizedString("MONITORING_FINISH_ALERT_QUESTION_TOO_SHORT"),
                                          {seconds});
    }
    if (session.historyCount < 2)
        return platform::localizedString("MONITORING_FINISH_ALERT_QUESTION_NOT_ANALYSED");
    return platform::localizedString("MONITORING_FINISH_ALERT_QUESTION_NOT_KEPT");
}

bool correctionIsPlaying(std::int64_t state) {
    return state == 4 || state == 7;
}

// The role is read back from the title key, so a renamed key must be changed here too, or the
// button falls through to Nothing.
ReplayButtonRole replayButtonRole(const std::string& titleKey) {
    if (titleKey == "REPLAY_SESSION_BUTTON_LABEL")
        return ReplayButtonRole::Open;
    if (titleKey == "STOP_REPLAY_BUTTON_LABEL" || titleKey == "IPHONE_STOP_MONITORING_BUTTON_LABEL")
        return ReplayButtonRole::Stop;
    return ReplayButtonRole::Nothing;
}

SliderResume sliderResume(int saved) {
    switch (saved) {
    case 5:
        return {5, SliderResume::Action::Pause};
    case 4:
        return {4, SliderResume::Action::FastForward};
    case 3:
        return {3, SliderResume::Action::Play};
    default:
        return {saved, SliderResume::Action::None};
    }
}

// Strictly past the mark: in a 100 s file, 80 s does not sample yet and 81 s does. An unknown
// (zero) duration never samples.
bool shouldSampleReviewVolume(bool alreadyTaken, double seconds, double fileDuration) {
    return !alreadyTaken && fileDuration > 0 && seconds > kReviewVolumeFraction * fileDuration;
}

// Rounded to a whole slider unit: 125 s of a 600 s file on a 300 wide graph is 62.5, giving 63.
// The result is not clamped, so a time past the end lands beyond the width.
double sliderValueForTime(double seconds, double graphWidth, double fileDuration) {
    if (!(fileDuration > 0) || !(graphWidth > 0))
        return 0.0;
    return std::round(graphWidth * seconds / fileDuration);
}

// Not rounded, so a round trip can shift the time by up to half a slider unit: 63 of 300 in a 600
// s file gives 126 s, not the 125 s it came from.
double timeForSliderValue(double value, double graphWidth, double fileDuration) {
    if (!(graphWidth > 0) || !(fileDuration > 0))
        return 0.0;
    return value / graphWidth * fileDuration;
}

// Only the first "%@" is replaced. "Error: %@." with "It closed." gives "Error: It closed.", the
// template's own full stop being skipped.
std::string fillMessageTemplate(const std::string& templ, const std::string& text) {
    const auto at = templ.find("%@");
    if (at == std::string::npos)
        return templ + " " + text;
    std::size_t rest = at + 2;
    // The emptiness test must come first, since back() on an empty string is undefined.
    const bool textEndsASentence = !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
    if (textEndsASentence && rest < templ.size() && templ[rest] == '.')
        ++rest;
    return templ.substr(0, at) + text + templ.substr(rest);
}

} // namespace screens::session_rules
