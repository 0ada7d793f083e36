#pragma once
// A launch error shown to the person who started the program from the desktop, who has no
// terminal to read it on: a dialog with the error's line and an OK button, on the toolkit's
// application (which must exist).
//
// Windowed tests find it by its object name, kObjectName.
//
// Thread: main.

#include <string>

namespace app {

class LaunchErrorDialog {
public:
    static constexpr const char* kObjectName = "launchErrorDialog";
    // Until the person closes it.
    static void show(const std::string& line);
    // The text of the dialog for `line`: the line without the program's prefix, and what to do.
    static std::string text(const std::string& line);
    // The same as the dialog shows it: each option ("--data-dir") kept whole on one line,
    // everything else wrapped where it fits.
    static std::string html(const std::string& line);
};

} // namespace app
