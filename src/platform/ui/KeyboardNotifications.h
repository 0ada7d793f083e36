#pragma once
// The on-screen keyboard's notifications, posted on the main thread through the default
// notification centre by the application object when the input method reports its keyboard
// (a touch screen's virtual keyboard); a desktop with a hardware keyboard posts none. The
// object of each is a KeyboardFrameChange.

#include "platform/ui/Geometry.h"

#include <string_view>

namespace platform::ui {

inline constexpr std::string_view kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr std::string_view kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr std::string_view kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";

struct KeyboardFrameChange {
    Rect beginFrame; // in window coordinates
    Rect endFrame;
    double animationDuration = 0.25;
    int animationCurve = 7; // the keyboard's own curve, as the design numbers it
};

} // namespace platform::ui
