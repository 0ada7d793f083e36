#pragma once
// What the monitoring screen, and the program without a window, say when a session's sound
// does not start: the owner's words for what stands in the way and what to try, and the ways
// on the screen offers as buttons (try again, back to the title screen, quit). No error code
// is ever the message: the technical account goes to the log.
// Pure functions over the string tables; the caller's thread.

#include "platform/audio/CaptureStartProblem.h"

#include <optional>
#include <string>
#include <vector>

namespace screens::sound_start {

using platform::audio::CaptureStartProblem;

// The exit status of the program the owner quits from here: it did not do what it was
// started for, as a run without a window fails for the same reason.
inline constexpr int kQuitExitStatus = 1;

enum class Way { Back, TryAgain, Quit };

// The alert: its title, its message's key, and its buttons in the alert's order. The first is
// the cancel button (Esc presses it); `defaultWay` is where the focus starts and what Return
// presses.
struct Notice {
    std::string titleKey;
    std::string messageKey;
    std::vector<Way> buttons;
    Way defaultWay = Way::TryAgain;
};

// A start whose sound did not come: the problem the device named, if it could name one.
struct Failure {
    std::optional<CaptureStartProblem> problem;
};

Notice notice(std::optional<CaptureStartProblem> problem);
std::string buttonTitleKey(Way way);
// The alert's index of `way`'s button, -1 when it has none.
int buttonIndex(const Notice& notice, Way way);
// The way the alert's button `index` stands for; none for -1 (the alert dismissed by code).
std::optional<Way> wayAt(const Notice& notice, int index);

// The message in the window: it ends by pointing at the Try Again button.
std::string windowWords(std::optional<CaptureStartProblem> problem);
// The same words for the terminal of the program without a window, where the way on is to
// start the program again.
std::string terminalWords(std::optional<CaptureStartProblem> problem);
// For the log: the problem's name ("server silent" ...).
const char* problemName(std::optional<CaptureStartProblem> problem);

} // namespace screens::sound_start
