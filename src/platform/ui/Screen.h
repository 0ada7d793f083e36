#pragma once
// The current screen description (main thread writes, any thread reads) and the rule that
// turns a window size into one: a pad's layout when the shorter side is at least
// kPadMinimumShortSide points, a phone's otherwise, unless the launcher chose a profile.

#include "platform/ui/ScreenDescription.h"

#include <optional>
#include <string>

class QWidget;

namespace platform::ui {

enum class Profile { Automatic, Pad, Phone };

class Screen {
public:
    static constexpr double kPadMinimumShortSide = 600.0;
    // The smallest window the layout is computed for; a smaller window lays out at this size.
    static constexpr double kMinimumLongSide = 480.0;
    static constexpr double kMinimumShortSide = 320.0;

    static ScreenDescription current();
    static void setCurrent(const ScreenDescription& description);

    static Profile profile();
    static void setProfile(Profile profile);
    // "pad", "phone" or "auto" (the launcher's option); nullopt for anything else.
    static std::optional<Profile> profileFromOption(const std::string& option);

    static Idiom idiomFor(Size size, Profile profile);
    // The description of a desktop window of this size: no insets, no status bar, the
    // orientation that the shape implies.
    static ScreenDescription describeWindow(Size size, double scale = 1.0);

    // Makes `window` stand for the screen: its size now and after every resize (main thread).
    static void followWindow(QWidget* window);
    static QWidget* followedWindow();
};

} // namespace platform::ui
