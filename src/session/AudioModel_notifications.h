#pragma once
// The names of the notifications only the session model posts, for the model and for the
// screens that observe them.

#include "platform/Device.h"

#include <string_view>

namespace session {

// Names of the notifications only the session model posts (the shared ones are in
// frame/Notifications.h).
inline constexpr std::string_view kAudioModelNotificationAudioSecondsUpdate = "kAudioModelNotificationAudioSecondsUpdate";
inline constexpr std::string_view kAudioModelNotificationNewAudioDataPoint = "kAudioModelNotificationNewAudioDataPoint";
inline constexpr std::string_view kAudioModelNotificationHistoryArrayUpdate = "kAudioModelNotificationHistoryArrayUpdate";
inline constexpr std::string_view kAudioModelNotificationHistoryArrayCapacityChanged =
    "kAudioModelNotificationHistoryArrayCapacityChanged";
inline constexpr std::string_view kAudioNotificationMonitorTargettedData = "kAudioNotificationMonitorTargettedData";
inline constexpr std::string_view kAudioModelNotificationGraphSkipSection = "kAudioModelNotificationGraphSkipSection";
inline constexpr std::string_view kAudioModelNotificationCurrentTimeChange = "kAudioModelNotificationCurrentTimeChange";
inline constexpr std::string_view kAudioModelNotificationMonitorTerminationCountChanged =
    "kAudioModelNotificationMonitorTerminationCountChanged";
inline constexpr std::string_view kAudioModelNotificationMonitoringSavedButAbortRequired =
    "kAudioModelNotificationMonitoringSavedButAbortRequired";
inline constexpr std::string_view kAudioModelNotificationBatteryStateChanged = "kAudioModelNotificationBatteryStateChanged";
// The device's battery level and state changed (observed while monitoring; the platform
// device posts them while its battery monitoring is on, which a session turns on).
inline constexpr std::string_view kDeviceBatteryLevelDidChange = platform::Device::kBatteryLevelDidChangeNotification;
inline constexpr std::string_view kDeviceBatteryStateDidChange = platform::Device::kBatteryStateDidChangeNotification;

} // namespace session
