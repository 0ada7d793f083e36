#pragma once
// Keys of the settings store, spelled exactly as the store holds them. One constant per key;
// a key that several classes read lives here, once.

#include <string_view>

namespace settings_keys {

inline constexpr std::string_view kSettingPrefix = "orlwick.setting.";

// Crash-recovery bookkeeping: risky work records its step before it runs.
inline constexpr std::string_view kActivityInProgressTransientState = "kActivityInProgressTransientState";
inline constexpr std::string_view kActivityInProgressRozePrimaryState = "kActivityInProgressRozePrimaryState";

} // namespace settings_keys
