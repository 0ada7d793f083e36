#pragma once
// The toolkit application of the windowed test program: a private X server (Xvfb) is started
// for the program, the application is made on it (the real xcb platform, real windows), and
// both go away after the last test. Tests click with QTest and save what they see under the
// build folder's screenshots/ folder, for a person to look at.

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QSlider;
class QSize;
class QString;
class QWidget;
namespace platform::ui {
class ViewController;
}

namespace guisupport {

// Starts the X server and the application once; false (and a reason) when no X server could
// be started, so the caller skips.
bool ensureXvfbApplication(std::string* whyNot = nullptr);

// The private X server's process id, or -1 while none runs.
int xServerProcess();

// Saves a picture of `window` (its frame as the X server shows it) as screenshots/NAME.png;
// the path written, or empty on failure.
std::string saveScreenshot(QWidget* window, const std::string& name);

// Lets the event loop run for `ms` milliseconds of real time. Only for checking that something
// does NOT happen: a busy machine may do less in that time, never more.
void settle(int ms = 200);

// Runs the event loop until `done` holds, for at most `realSeconds` of real time whatever the
// platform clock's speed; whether it came to hold.
bool waitFor(const std::function<bool()>& done, double realSeconds);

// The longest a test waits for what a working program does at once: only a hung one gets there,
// however busy the machine.
constexpr double kPatience = 60;

// Whether no graph in any window has a frame asked for and not yet drawn.
bool graphsDrawn();

// Runs the event loop until `window` (when given) is shown on the X server, every graph has
// drawn the frame asked of it and the events that follow are handled; whether it came to that.
bool settleDrawn(QWidget* window = nullptr);

// Whether the alert on top has finished coming up (false when there is none).
bool alertShown();

// Resizes the window and waits until it has the size (or the nearest its limits allow) and has
// laid out and drawn; whether it came to that.
bool resizeWindow(QWidget* window, int width, int height);
bool resizeWindow(QWidget* window, QSize size);

// The shown push button of any window whose text is `text`, or nullptr.
QPushButton* shownButtonWithText(const QString& text);
// The stop question's button that stops: "OK" for a session that will be kept, the discarding
// button's own words for one still too short to keep; nullptr while neither is shown.
QPushButton* shownStopAnswer();

// A left click in the middle of `w`, and the events it leads to handled.
void click(QWidget* w);

// Drags the slider's handle to `value` with the mouse and lets go, as a finger would.
void dragSlider(QSlider* slider, int value);

// Whether `label` shows its text whole in its frame: on one line within its width, or, with
// word wrap on, within its width and height.
bool showsItsTextWhole(const QLabel* label);

// The screen shown over `controller`: the last of the chain of screens presented over it.
platform::ui::ViewController* presentedOver(platform::ui::ViewController* controller);

} // namespace guisupport

#define GUI_REQUIRE_XVFB()                                                                       \
    do {                                                                                         \
        std::string whyNot_;                                                                     \
        if (!guisupport::ensureXvfbApplication(&whyNot_))                                       \
            GTEST_SKIP() << whyNot_;                                                             \
    } while (0)
