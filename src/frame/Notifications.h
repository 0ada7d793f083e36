#pragma once
// Names of the notifications that cross subsystems, spelled exactly as posted. A name used by
// one class only may live in that class's header instead.

#include <string_view>

namespace notifications {

inline constexpr std::string_view kAudioNotificationFatalInteruption = "kAudioNotificationFatalInteruption";

} // namespace notifications
