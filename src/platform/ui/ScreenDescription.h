#pragma once
// What the layout knows of "the screen". On a desktop the program's main window stands for
// the screen: its size is the screen's bounds, it has no safe-area insets and no status bar.
// The interface idiom (a pad's or a phone's layout) follows the size or the launcher's choice.

#include "platform/ui/Geometry.h"

namespace platform::ui {

// Numbered as the design numbers its interface idioms.
enum class Idiom { Phone = 0, Pad = 1 };

// Interface orientations, numbered as the design numbers them.
inline constexpr int kOrientationUnknown = 0;
inline constexpr int kOrientationPortrait = 1;
inline constexpr int kOrientationPortraitUpsideDown = 2;
inline constexpr int kOrientationLandscapeRight = 3;
inline constexpr int kOrientationLandscapeLeft = 4;

inline constexpr bool isLandscapeOrientation(int orientation) {
    return orientation == kOrientationLandscapeRight || orientation == kOrientationLandscapeLeft;
}

// Orientation masks: one bit per orientation (1 << orientation).
inline constexpr unsigned kMaskPortrait = 1u << kOrientationPortrait;                          // 2
inline constexpr unsigned kMaskPortraitUpsideDown = 1u << kOrientationPortraitUpsideDown;      // 4
inline constexpr unsigned kMaskLandscapeRight = 1u << kOrientationLandscapeRight;              // 8
inline constexpr unsigned kMaskLandscapeLeft = 1u << kOrientationLandscapeLeft;                // 16
inline constexpr unsigned kMaskLandscape = kMaskLandscapeLeft | kMaskLandscapeRight;           // 24
inline constexpr unsigned kMaskAll = kMaskLandscape | kMaskPortrait | kMaskPortraitUpsideDown; // 30

struct ScreenDescription {
    Size bounds{1024.0, 768.0};
    Idiom idiom = Idiom::Pad;
    EdgeInsets safeAreaInsets;
    int statusBarOrientation = kOrientationLandscapeLeft;
    Rect statusBarFrame; // the zero rectangle: no status bar
    bool statusBarHidden = true;
    double scale = 1.0; // device pixels per point

    bool operator==(const ScreenDescription&) const = default;
};

} // namespace platform::ui
