#pragma once
// The monitoring screen's session rules, free of widgets: what a session opens (output channel,
// Bluetooth), what a press on the monitor button does and the title it shows, the title the
// battery and storage allow, what the stop question says, when the stop waits for a playing
// correction sound, and the replay transport's states.
// Pure functions over the settings store; the caller's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace screens::session_rules {

inline constexpr std::string_view kPreferredAudioInputPort = "PreferredAudioInputPort";
inline constexpr std::string_view kPreferredAudioInputDataSource = "PreferredAudioInputDataSource";
inline constexpr std::string_view kPreferredAudioInputPolarPattern = "PreferredAudioInputPolarPattern";
inline constexpr std::string_view kPreferredAudioOutputPort = "PreferredAudioOutputPort";

inline constexpr double kSecondsFrom1970To2001 = 978307200.0;
inline constexpr double kCorrectionGraceSeconds = 5.0; // the stop waits this long for a correction sound
inline constexpr double kStopRetrySeconds = 1.0;
// Real seconds the stop after a recording's end waits for the blocks it left to be analysed
// (a recording read faster than the machine analyses it leaves a backlog).
inline constexpr double kRecordingBacklogLimitSeconds = 120.0;
inline constexpr double kRecordingBacklogLookSeconds = 0.05;
inline constexpr double kResourceHoursNeeded = 12.0;
inline constexpr double kMemoryLimitMegabytes = 150.0;
inline constexpr double kSliderSettleSeconds = 0.5;
inline constexpr double kReviewVolumeFraction = 0.8;
inline constexpr std::uint64_t kCategoryOptionAllowBluetooth = 4;
inline constexpr std::uint64_t kCategoryOptionDefaultToSpeaker = 8;

struct SessionParameters {
    bool reprimandEnabled = false; // any of the five correction sounds
    bool bluetooth = false;        // "PreferBluetoothMonitoring"
    bool outputEnabled = false;    // a correction sound or Bluetooth
    std::uint64_t categoryOptions = kCategoryOptionDefaultToSpeaker;
};
SessionParameters sessionParameters(const platform::UserDefaults& store);

// What the screen is doing, as the monitor button sees it. A window changes size at any
// moment, so the button's role and title follow from this, never from the title it shows.
enum class SessionPhase { Idle, Monitoring, Stopping, Replaying };
// `audioState`: 0 idle, 1 monitoring, 2 finalising, 3 to 5 replaying; `stopAsked`: the stop
// question is up or has been answered OK for the running session.
SessionPhase sessionPhase(int audioState, bool stopAsked);

enum class MonitorButtonRole { Start, Stop, Nothing };
// The stop title: "STOP_MONITORING_BUTTON_LABEL" on a pad, "IPHONE_STOP_MONITORING_BUTTON_LABEL" on a phone.
std::string stopTitleKey(bool pad);
// Idle, a press starts a session when the battery and storage allow one.
MonitorButtonRole monitorButtonRole(SessionPhase phase, bool resourcesAllowStart);
// The title for the phase in a window of this kind now; idle, the battery and storage title.
std::string monitorButtonTitleKey(SessionPhase phase, bool pad, const std::string& idleTitleKey);
// A session needs more than 12 hours of battery and of storage.
bool resourcesAllowMonitoring(double batteryHours, double storageHours);
// "START_MONITORING_BUTTON_LABEL", or why a session cannot start.
std::string monitorTitleForResources(double batteryHours, double storageHours);
// The stop question: it says the session will be kept only when stopping now keeps it.
std::string stopQuestionKey(bool sessionWouldBeKept);
// What the running session holds now, as the keep rule (session::AudioModel::wouldKeepSession)
// judges it.
struct SessionSoFar {
    bool kept = false; // stopped now, it is kept
    std::int64_t historyCount = 0;
    bool hasRecording = false;
    double recordingSeconds = 0;
    bool interrupted = false;
};
// The stop question's words, from the same rule that keeps or discards the session: kept, it
// asks; not kept, it says why (the recording is still 30 s or shorter, saying how long it is
// now; it is longer but not yet analysed enough; it was interrupted).
std::string stopQuestion(const SessionSoFar& session);
// The stop question's button that stops: a stop that discards the session says so.
std::string stopAnswerKey(bool sessionWouldBeKept);

// A reprimand (state 4) or praise (state 7) is playing.
bool correctionIsPlaying(std::int64_t reprimandState);

// Replay button role by its title.
enum class ReplayButtonRole { Open, Stop, Nothing };
ReplayButtonRole replayButtonRole(const std::string& titleKey);

// The state a drag of the playback slider returns to once it settles (5, 4 or 3), from the
// state saved when the drag began.
struct SliderResume {
    int state = 0;
    enum class Action { Pause, FastForward, Play, None } action = Action::None;
};
SliderResume sliderResume(int savedState);

// The first time in a replay that the review volume is sampled: past 80 % of the file.
bool shouldSampleReviewVolume(bool alreadyTaken, double seconds, double fileDuration);

// Slider value for a time and back (the slider spans the live graph's width); both safe for
// a zero duration or width.
double sliderValueForTime(double seconds, double graphWidth, double fileDuration);
double timeForSliderValue(double value, double graphWidth, double fileDuration);

// An alert's template with `text` in place of its "%@" (after it, one space between, when it
// has none). A text that ends its own sentence is not given the template's full stop after it
// as well ("closed.. What" read as a slip).
std::string fillMessageTemplate(const std::string& templ, const std::string& text);

} // namespace screens::session_rules
