#pragma once
// Names of the notifications that cross subsystems, spelled exactly as posted. A name used by
// one class only may live in that class's header instead.

#include <string_view>

namespace notifications {

inline constexpr std::string_view kAudioNotificationFatalInteruption = "kAudioNotificationFatalInteruption";

inline constexpr std::string_view kAudioModelNotificationFatalErrorMessage = "kAudioModelNotificationFatalErrorMessage";

inline constexpr std::string_view kAudioModelNotificationStatusMessage = "kAudioModelNotificationStatusMessage";

// The audio session wrapper and the I/O engine.
inline constexpr std::string_view kAudioNotificationCategoryChange = "kAudioNotificationCategoryChange";
inline constexpr std::string_view kAudioNotificationFinaliseRecordingWithMessage = "kAudioNotificationFinaliseRecordingWithMessage";
inline constexpr std::string_view kAudioModelNotificationBlockSize4096Change = "kAudioModelNotificationBlockSize4096Change";
inline constexpr std::string_view kAudioModelNotificationMicrophoneHasChanged = "kAudioModelNotificationMicrophoneHasChanged";

// The cloud: its file list was refreshed; its key-value store was changed elsewhere.
inline constexpr std::string_view kiCloudNotificationURLsUpdated = "kiCloudNotificationURLsUpdated";
inline constexpr std::string_view kiCloudNotificationKeyValueStoreHasChanged = "kiCloudNotificationKeyValueStoreHasChanged";

// Location monitoring: an accepted fix (object: session::AdxLocationMonitoringObject); a
// failure of the location service (no object).
inline constexpr std::string_view kLocationMonitoringUpdate = "kLocationMonitoringUpdate";
inline constexpr std::string_view kLocationMonitoringUpdateFailed = "kLocationMonitoringUpdateFailed";

// The application delegate: resident memory is above its limit at a memory warning (object: the
// resident size in whole megabytes, std::int64_t).
inline constexpr std::string_view kDelegateNotificationMaxMemoryExceeded = "kDelegateNotificationMaxMemoryExceeded";
// The application delegate: a memory warning, for the open screens to act on (no object).
inline constexpr std::string_view kApplicationDidReceiveMemoryWarning = "kApplicationDidReceiveMemoryWarning";

// The audio engine: an interruption ended without the hint that the audio may resume.
inline constexpr std::string_view kAudioNotificationCannotContinueAfterInteruption = "kAudioNotificationCannotContinueAfterInteruption";

} // namespace notifications
